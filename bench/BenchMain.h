#pragma once

#include <benchmark/benchmark.h>

namespace qvn::bench
{
/** The body of a benchmark program's main: runs the benchmarks the command
    line asks for, then `afterRuns`. The benchmarks that build editors,
    processors or the framework end them there, while the leak counters of
    the objects they made still exist (a static would end after them), and
    some print a comparison of what they measured. */
template <typename AfterRuns>
int runBenchmarks (int argc, char** argv, AfterRuns&& afterRuns)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    afterRuns();
    return 0;
}
} // namespace qvn::bench
