#pragma once

#include <benchmark/benchmark.h>

#include <QString>

#include <map>
#include <string>

namespace benchsupport {

// Remembers the mean real time of every benchmark run, so main can print ratios.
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

} // namespace benchsupport
