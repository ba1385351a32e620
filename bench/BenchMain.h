#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

// The main of a benchmark program: runs the benchmarks named on the command line, then `report`
// (the comparisons printed after the table), then `cleanUp`. 1 when the arguments or a run failed.
inline int runBenchmarkMain(int argc, char** argv, const std::string& name, const std::function<void()>& report,
                            const std::function<void()>& cleanUp)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int result = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
        report();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        result = 1;
    }
    cleanUp();
    benchmark::Shutdown();
    return result;
}
