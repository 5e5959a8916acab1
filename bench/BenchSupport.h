#pragma once

#include <benchmark/benchmark.h>

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// Remembers the mean real time of every benchmark run, so main can print ratios:
// by the function's name and by the full name with arguments ("BM_Load/1000").
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override;
    double seconds(const std::string &name) const;

private:
    std::map<std::string, double> m_seconds;
};

// Peak resident memory of this process so far, in megabytes.
double PeakMemoryMegabytes();

// A folder of public keys of the kinds people have, in turn: ed25519, ecdsa
// nistp256, rsa 3072, ecdsa nistp384, rsa 4096; every third key has a
// (dummy) private-key file beside it. The ed25519 and ecdsa keys are real keys
// from libcrypto; an RSA modulus is random of its full size (a real one takes
// a second to make, and no tool here tests it for primes). Comments are
// "user<N>@bench", one per key.
bool MakeKeyFolder(const QString &folder, int count, QString &error);

struct ProcessRun;

// Wall-clock milliseconds of whole processes, one value per run.
struct Timings
{
    std::vector<double> ms;
    std::vector<double> cpuMs; // processor time (user and system) of the same runs, where known

    double median() const;
    double min() const;
    double max() const;
    // "123.4 ms (min 120.1, max 130.0)", and the median processor time where known
    std::string text() const;
    void add(const ProcessRun &run);
};

// One run of a program, started in a session of its own with empty input and
// its output and error read through one pipe.
struct ProcessRun
{
    double ms = 0;        // from the start to the exit, or to the line below
    double cpuMs = 0;     // processor time of the program and what it waited for (user and system)
    int exitCode = -1;    // -1: killed, or it could not start
    std::string output;   // what it wrote
    bool sawLine = false; // the line was seen
};

// Runs argv to its end. With untilLine, the clock stops at the first output
// line for which it holds, and the program (its whole session) is ended there.
ProcessRun RunProcess(const std::vector<std::string> &argv,
                      const std::function<bool(const std::string &line)> &untilLine = {});

// Ratios taken run by run of alternating pairs (a drifting machine moves both).
double MedianRatio(const Timings &a, const Timings &b);
// The same of the processor times.
double MedianCpuRatio(const Timings &a, const Timings &b);

// What a goal is set on: the time from start to end, or the processor time
// (user and system), which another program busy on the machine moves less
// and which counts every core a program keeps busy.
enum class GoalOn
{
    WallTime,
    ProcessorTime,
};

// Prints one row of the report: the work, Vantrel's figure, the anchor's,
// both ratios and whether the one the goal is set on meets it.
void PrintRatioRow(const std::string &work, const Timings &vantrel, const std::string &anchor,
                   const Timings &anchorTimings, double goal, GoalOn goalOn = GoalOn::WallTime);

// The machine's load average over the last minute, for the report's head.
double LoadAverage();

} // namespace benchsupport
