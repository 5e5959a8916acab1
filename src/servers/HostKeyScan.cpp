/*
 * Asks a server for its host keys and certificates and turns the answers into known_hosts records.
 * ScanHostKeys runs ssh-keyscan first and falls back on a real ssh connection only when that
 * yields no usable record. Both sources go through CollectRecords and share one set of seen keys.
 * ScanHostCertificates is a separate ssh-keyscan run with no fallback and no error report. Nothing
 * here writes to the trust store: the records are only returned.
 */
#include "HostKeyScan.h"

#include "RemoteRun.h"
#include "SshOptions.h"
#include "TrustStore.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

namespace {

const QString kLineEnd = QStringLiteral("\r\n");
const QString kCertificateSuffix = QStringLiteral("-cert-v01@openssh.com");

// Adds the text's valid records whose key is new. With a pattern, only records
// for exactly that host are taken, with their host field as printed
// (ssh-keyscan prints whatever words follow the first of its host argument);
// with a replacement host field, every record gets that field instead.
void CollectRecords(const QString &text, const QString &pattern, const QString &replacementHost, QSet<QString> &seen,
                    QStringList &records)
{
    // The two modes differ in the host field: ssh-keyscan output must match the pattern, while the
    // file ssh wrote holds just this server and is relabelled. Duplicates are judged by the key
    // alone, without the host.
    for (const QString &line : SplitLines(text)) {
        const auto record = ParseKnownHostsRecord(line);
        if (!record)
            continue;
        if (replacementHost.isEmpty() && record->Host.compare(pattern, Qt::CaseInsensitive) != 0)
            continue;
        const QString key = record->Key();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        records << (replacementHost.isEmpty() ? record->Host : replacementHost) + QLatin1Char(' ') + key;
    }
}

// Picks the encoding by byte order mark, with the local 8-bit encoding as the default. For UTF-16
// the two mark bytes are skipped and the rest is halved into code units: 10 bytes give (10 - 2) /
// 2 = 4 units.
QString DecodeKnownHostsFile(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(StripUtf8Bom(bytes));
    if (bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    return QString::fromLocal8Bit(bytes);
}

// One ssh connection with StrictHostKeyChecking=accept-new into a file of our
// own; the key ssh records there is the server's.
void FallbackScan(const QString &host, int port, QSet<QString> &seen, QStringList &records, QString &message)
{
    message.clear();
    const QString ssh = FindOpenSSHTool(QStringLiteral("ssh"));
    if (ssh.isEmpty()) {
        message = ToolFileName(QStringLiteral("ssh")) + QStringLiteral(" not found");
        return;
    }
    // A private folder (mode 0700): nobody else can plant a link under the
    // predictable file name and have ssh append to a file of theirs choosing.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        message = QStringLiteral("The temporary folder could not be created: ") + folder.errorString();
        return;
    }
    const QString file =
        folder.filePath(QStringLiteral("vantrel_hostkey_%1.txt").arg(QCoreApplication::applicationPid()));
    // OptionPath is given the file through this carrier, which has to live until ssh has finished.
    TSshPathCarrier paths;
    QStringList arguments {QStringLiteral("-F"), NullDevicePath(), QStringLiteral("-T"), QStringLiteral("-p"),
                           QString::number(port)};
    // ssh records the host key before it authenticates, so the login itself may fail. accept-new
    // stores an unknown key without asking, and the null global file keeps keys already known to
    // the machine from getting in the way. HashKnownHosts=no leaves the line readable, and
    // UpdateHostKeys=no keeps out further keys the server might announce.
    arguments << SshOptions(
        {QStringLiteral("BatchMode=yes"), QStringLiteral("ConnectTimeout=8"), QStringLiteral("ConnectionAttempts=1"),
         QStringLiteral("StrictHostKeyChecking=accept-new"),
         QStringLiteral("UserKnownHostsFile=") + paths.OptionPath(file),
         QStringLiteral("GlobalKnownHostsFile=") + NullDevicePath(), QStringLiteral("HashKnownHosts=no"),
         QStringLiteral("UpdateHostKeys=no"), QStringLiteral("PreferredAuthentications=publickey"),
         QStringLiteral("PasswordAuthentication=no"), QStringLiteral("KbdInteractiveAuthentication=no"),
         QStringLiteral("NumberOfPasswordPrompts=0"), QStringLiteral("IdentitiesOnly=no")});
    arguments << QStringLiteral("--") << host << QStringLiteral("exit");
    QString output;
    quint32 exitCode = kNoExitCode;
    bool timedOut = false;
    bool authenticated = false;
    // The result is not looked at: a refused login is an expected end, and success is judged by
    // whether the file exists and holds a key.
    RunToolWithTimeout(ssh, arguments, 15000, false, output, exitCode, timedOut, authenticated);

    QFile recorded(file);
    if (!recorded.exists()) {
        message = QStringLiteral("ssh produced no known_hosts file (exit %1, output: %2)")
                      .arg(exitCode)
                      .arg(output.trimmed());
        return;
    }
    // Compared with the size after reading, this tells whether the file added a record, whatever
    // the list held before.
    const qsizetype before = records.size();
    if (recorded.open(QIODevice::ReadOnly))
        CollectRecords(DecodeKnownHostsFile(recorded.readAll()), QString(), KnownHostsPattern(host, port), seen,
                       records);
    if (records.size() == before)
        message = QStringLiteral("ssh known_hosts had no parsable key (") + file + QLatin1Char(')');
}

} // namespace

bool ScanHostKeys(const QString &AHostName, int APort, QStringList &ARecords, QString &message)
{
    message.clear();
    ARecords.clear();
    if (!CheckHostAndPort(AHostName, APort, message))
        return false;
    const QString host = AHostName.trimmed();
    const QString keyscan = FindOpenSSHTool(QStringLiteral("ssh-keyscan"));
    if (keyscan.isEmpty()) {
        message = QStringLiteral("OpenSSH ssh-keyscan was not found.");
        return false;
    }
    QString output;
    quint32 exitCode = kNoExitCode;
    bool timedOut = false;
    bool authenticated = false;
    // The 5 second limit of ssh-keyscan is shorter than the 8000 ms given to the process, so the
    // tool can normally give up by itself before it is stopped.
    const QStringList arguments {QStringLiteral("-T"),   QStringLiteral("5"),  QStringLiteral("-p"),
                                 QString::number(APort), QStringLiteral("--"), host};
    if (!RunToolWithTimeout(keyscan, arguments, 8000, false, output, exitCode, timedOut, authenticated)) {
        message = QStringLiteral("ssh-keyscan could not be started.");
        return false;
    }
    QSet<QString> seen;
    // The output is parsed even after a timeout or a failing exit code, so keys printed before
    // that still count.
    CollectRecords(output, KnownHostsPattern(host, APort), QString(), seen, ARecords);
    if (!ARecords.isEmpty())
        return true;

    QString fallbackMessage;
    FallbackScan(host, APort, seen, ARecords, fallbackMessage);
    if (!ARecords.isEmpty())
        return true;
    // Reached only when both ways failed. A timeout of ssh-keyscan is reported first; the
    // fallback's reason is shown only together with text that ssh-keyscan printed.
    if (timedOut)
        message = QStringLiteral("The host-key scan timed out.");
    else if (!output.trimmed().isEmpty())
        message = QStringLiteral("OpenSSH ssh-keyscan reported:") + kLineEnd + kLineEnd + output.trimmed() + kLineEnd +
                  kLineEnd + QStringLiteral("Fallback attempt: ") + fallbackMessage;
    else
        message = QStringLiteral("The server did not return a usable SSH host key.");
    return false;
}

// An empty list stands for every failure as well as for a server without certificates; the message
// from the host check is dropped.
QStringList ScanHostCertificates(const QString &AHostName, int APort)
{
    QStringList certificates;
    QString message;
    const QString keyscan = FindOpenSSHTool(QStringLiteral("ssh-keyscan"));
    if (!CheckHostAndPort(AHostName, APort, message) || keyscan.isEmpty())
        return certificates;
    const QString host = AHostName.trimmed();
    QString output;
    quint32 exitCode = kNoExitCode;
    bool timedOut = false;
    bool authenticated = false;
    const QStringList arguments {QStringLiteral("-c"),
                                 QStringLiteral("-T"),
                                 QStringLiteral("5"),
                                 QStringLiteral("-p"),
                                 QString::number(APort),
                                 QStringLiteral("--"),
                                 host};
    if (!RunToolWithTimeout(keyscan, arguments, 8000, false, output, exitCode, timedOut, authenticated))
        return certificates;
    // ssh-keyscan -c prints each certificate as "type data", without the host.
    const QString pattern = KnownHostsPattern(host, APort);
    for (const QString &line : SplitLines(output)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Drops comment and error lines, plain keys, and data that does not fit the type named
        // before it.
        if (fields.size() < 2 || !fields.at(0).endsWith(kCertificateSuffix) ||
            !KeyBlobMatchesType(fields.at(0), fields.at(1)))
            continue;
        // The host is put back in front in the form the trust store uses: for port 2222, "type
        // data" becomes "[host]:2222 type data".
        const QString record = pattern + QLatin1Char(' ') + fields.at(0) + QLatin1Char(' ') + fields.at(1);
        if (!certificates.contains(record))
            certificates << record;
    }
    return certificates;
}
