#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

// The command line with Google Benchmark's random interleaving switched on in front: the runs of
// a client's measure and of its yardstick are shuffled together, so both meet the same load on a
// shared machine (a later argument still decides). Give the benchmarks repetitions.
inline std::vector<char*> interleavedArguments(int argc, char** argv)
{
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
    return args;
}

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
