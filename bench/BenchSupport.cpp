/*
 * Runs whole programs and times them, makes folders of SSH public keys to feed them, and turns the
 * timings into report rows judged against a goal. RunProcess returns a ProcessRun, Timings::add
 * files its wall and processor times at the same index, and the ratio functions pair two Timings
 * by that index, so callers add both sides by turns. PrintRatioRow comes last and chooses which of
 * the two ratios the goal is held to. RecordingReporter stands apart from that path: it prints
 * what Google Benchmark measured in this process and keeps the times for lookup afterwards.
 */
#include "BenchSupport.h"

#include "keys/KeyParsing.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace benchsupport {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// count must be a multiple of 4, since fillRange writes whole 32-bit words: an RSA modulus of 3072
// bits is 384 bytes, or 96 words. A remainder would stay zero.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

bool ed25519Blob(QByteArray &blob)
{
    const PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    QByteArray raw(32, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written.
    std::size_t size = std::size_t(raw.size());
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size) != 1)
        return false;
    blob = SshWireString("ssh-ed25519") + SshWireString(raw.left(qsizetype(size)));
    return true;
}

bool ecdsaBlob(const char *curve, const QByteArray &sshCurve, QByteArray &blob)
{
    const PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), EVP_PKEY_free);
    // 133 bytes hold an uncompressed point of a curve up to P-521 (1 + 2 * 66). P-256 fills 65 of
    // them and P-384 97, so the blob takes only the size reported back.
    QByteArray point(133, '\0');
    std::size_t size = 0;
    if (!key || EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                                reinterpret_cast<unsigned char *>(point.data()),
                                                std::size_t(point.size()), &size) != 1)
        return false;
    const QByteArray type = "ecdsa-sha2-" + sshCurve;
    blob = SshWireString(type) + SshWireString(sshCurve) + SshWireString(point.left(qsizetype(size)));
    return true;
}

QByteArray rsaBlob(int bits)
{
    QByteArray modulus = randomBytes(bits / 8);
    modulus[0] = char(modulus[0] | 0x80); // the full size
    // A product of two odd primes is odd, so the lowest bit is set as well.
    modulus[modulus.size() - 1] = char(modulus[modulus.size() - 1] | 0x01);
    // A leading zero keeps the big-endian integer positive, as OpenSSH writes it.
    return SshWireString("ssh-rsa") + SshWireString(QByteArray("\x01\x00\x01", 3)) + SshWireString('\0' + modulus);
}

} // namespace

void RecordingReporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        if (run.iterations > 0) {
            // The adjusted time is in the run's own unit, and the multiplier is how many of those
            // make a second: 150 ms / 1000 = 0.15.
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // By the function's name, and with its arguments ("BM_Load/1000") for one that takes some.
            m_seconds[run.run_name.function_name] = seconds;
            // With several arguments the plain function name holds the run reported last, so a
            // particular size has to be asked for by its full name.
            m_seconds[run.benchmark_name()] = seconds;
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

double RecordingReporter::seconds(const std::string &name) const
{
    const auto found = m_seconds.find(name);
    // A benchmark that did not run, for instance because a filter left it out, reads as 0.
    return found == m_seconds.end() ? 0.0 : found->second;
}

double PeakMemoryMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes.
    return double(usage.ru_maxrss) / 1024.0;
}

bool MakeKeyFolder(const QString &folder, int count, QString &error)
{
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot make ") + folder;
        return false;
    }
    for (int i = 0; i < count; ++i) {
        QByteArray blob;
        bool made = true;
        // The kind repeats every 5 keys and the private file every 3, so over 15 keys each kind
        // gets one private file.
        switch (i % 5) {
        case 0:
            made = ed25519Blob(blob);
            break;
        case 1:
            made = ecdsaBlob("P-256", "nistp256", blob);
            break;
        case 2:
            blob = rsaBlob(3072);
            break;
        case 3:
            made = ecdsaBlob("P-384", "nistp384", blob);
            break;
        default:
            blob = rsaBlob(4096);
            break;
        }
        qsizetype offset = 0;
        QByteArray type;
        // The type that opens the text line is read back from the blob, so the two cannot
        // disagree.
        if (!made || !ReadSshString(blob, offset, type)) {
            error = QStringLiteral("libcrypto made no key");
            return false;
        }
        const QString name = folder + QStringLiteral("/key%1").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(name + QStringLiteral(".pub"));
        const QByteArray line = type + ' ' + blob.toBase64() + " user" + QByteArray::number(i) + "@bench\n";
        if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size()) {
            error = QStringLiteral("cannot write ") + file.fileName();
            return false;
        }
        // Opening for writing is enough to create the file; it stays empty.
        if (i % 3 == 0) {
            QFile privateKey(name);
            if (!privateKey.open(QIODevice::WriteOnly)) {
                error = QStringLiteral("cannot write ") + name;
                return false;
            }
        }
    }
    return true;
}

double Timings::median() const
{
    if (ms.empty())
        return 0;
    // Sorts a copy: ms has to keep the order of the runs, because the ratios pair two Timings by
    // index.
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    // Of 4 sorted values the median is the mean of those at indexes 1 and 2; of 5 it is the one at
    // index 2.
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double Timings::min() const
{
    return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end());
}

double Timings::max() const
{
    return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

std::string Timings::text() const
{
    char text[160];
    const int length = std::snprintf(text, sizeof text, "%7.1f ms (min %.1f, max %.1f)", median(), min(), max());
    if (!cpuMs.empty()) {
        Timings cpu;
        cpu.ms = cpuMs;
        // Continues at the first part's terminating null, borrowing median() through a temporary
        // Timings.
        std::snprintf(text + length, sizeof text - std::size_t(length), ", processor %.1f ms", cpu.median());
    }
    return text;
}

void Timings::add(const ProcessRun &run)
{
    ms.push_back(run.ms);
    cpuMs.push_back(run.cpuMs);
}

// argv[0] must be a path, as posix_spawn does not search PATH. When the pipe or the start fails,
// the result keeps its defaults: exit code -1, no time and no output.
ProcessRun RunProcess(const std::vector<std::string> &argv, const std::function<bool(const std::string &)> &untilLine)
{
    ProcessRun run;
    int channel[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program. The copies that dup2
    // makes at 1 and 2 lack the flag and stay open there.
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel[1], 1);
    posix_spawn_file_actions_adddup2(&actions, channel[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: ending it ends whatever the program started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char *> arguments;
    for (const std::string &argument : argv)
        arguments.push_back(const_cast<char *>(argument.c_str()));
    arguments.push_back(nullptr);

    // Taken before the spawn, so creating the process counts towards its time.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(channel[1]);
    if (spawned != 0) {
        ::close(channel[0]);
        return run;
    }
    std::string pending;
    char buffer[65536];
    // Reading ends once no process holds the write end any more, which is why this process closed
    // its own copy right after the spawn. A descendant that keeps the output open also keeps this
    // loop waiting.
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.output.append(buffer, std::size_t(got));
        if (!untilLine)
            continue;
        pending.append(buffer, std::size_t(got));
        std::size_t end;
        // pending carries an unfinished line over to the next read: "ab" and then "c\nd" give the
        // line "abc" and leave "d". Last words without a newline are never offered to untilLine.
        while (!run.sawLine && (end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (untilLine(line)) {
                run.sawLine = true;
                // The new session made the child leader of a process group numbered by its own
                // pid, so the negative pid below reaches the group and not just the child.
                run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                // SIGKILL: the clock has stopped, and an ssh that took a
                // SIGTERM just before its session loop set up its handlers
                // was seen to take no notice and run on.
                ::kill(-child, SIGKILL);
            }
        }
        if (run.sawLine)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    rusage usage {};
    // Reaps the child and fetches its processor time in one call; a signal arriving meanwhile only
    // restarts the wait.
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto toMs = [](const timeval &time) { return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3; };
    run.cpuMs = toMs(usage.ru_utime) + toMs(usage.ru_stime);
    if (!run.sawLine)
        run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A program ended by a signal, as after a seen line, gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

namespace {

// Divides pair by pair before taking the median: 10, 30, 12 against 10, 20, 10 give 1, 1.5 and
// 1.2, so 1.2. Unpaired runs at the end and pairs with a zero divisor are left out, and with no
// pair the answer is 0.
double medianOfRatios(const std::vector<double> &a, const std::vector<double> &b)
{
    Timings ratios;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (b[i] > 0)
            ratios.ms.push_back(a[i] / b[i]);
    }
    return ratios.median();
}

} // namespace

double MedianRatio(const Timings &a, const Timings &b)
{
    return medianOfRatios(a.ms, b.ms);
}

double MedianCpuRatio(const Timings &a, const Timings &b)
{
    return medianOfRatios(a.cpuMs, b.cpuMs);
}

void PrintRatioRow(const std::string &work, const Timings &vantrel, const std::string &anchor,
                   const Timings &anchorTimings, double goal, GoalOn goalOn)
{
    const double wall = MedianRatio(vantrel, anchorTimings);
    const double processor = MedianCpuRatio(vantrel, anchorTimings);
    const bool onProcessor = goalOn == GoalOn::ProcessorTime;
    // Both ratios are printed, but only this one decides whether the goal is met.
    const double ratio = onProcessor ? processor : wall;
    std::printf("%s\n  Vantrel  %s\n  %-8s %s\n  ratio %.2fx wall, %.2fx processor (medians of %zu alternating pairs), "
                "goal %s <= %.2fx: %s\n",
                work.c_str(), vantrel.text().c_str(), anchor.c_str(), anchorTimings.text().c_str(), wall, processor,
                std::min(vantrel.ms.size(), anchorTimings.ms.size()), onProcessor ? "processor" : "wall", goal,
                ratio <= goal ? "met" : "NOT met");
    std::fflush(stdout);
}

double LoadAverage()
{
    double load[1] = {0};
    // getloadavg returns how many samples it filled in; -1 tells "not known" from an idle
    // machine's 0.
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace benchsupport
