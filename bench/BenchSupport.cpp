#include "BenchSupport.h"

#include <sys/resource.h>

namespace benchsupport {

void RecordingReporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        if (run.iterations > 0)
            m_seconds[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
}

double RecordingReporter::seconds(const std::string &name) const
{
    const auto found = m_seconds.find(name);
    return found == m_seconds.end() ? 0.0 : found->second;
}

double PeakMemoryMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace benchsupport
