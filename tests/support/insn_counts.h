// Instruction counts of a benchmark's sides, which do not depend on the
// machine's load: with --insn-counts as its first argument a benchmark runs
// each side a fixed number of times inside insn_region, and
// tests/support/insn_counts.sh runs it under callgrind, which zeroes its
// counters before each call of insn_region and reads them after it. Each call
// prints one line (side, divisor, unit) that the script pairs with the count.
// A side that is another program (a public tool) is named by its command,
// which the script counts after the benchmark ends.
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <type_traits>

// Not inlined, cloned or merged, so that callgrind sees each call.
extern "C" __attribute__((noipa)) inline void insn_region(void (*body)(void *), void *arg) { body(arg); }

namespace insn_counts {

inline bool Wanted(int argc, char **argv) { return argc > 1 && strcmp(argv[1], "--insn-counts") == 0; }

// Counts body(): its instructions divided by per, reported per unit.
template <class F>
void Count(const char *side, double per, const char *unit, F &&body)
{
    using Body = std::remove_reference_t<F>;
    insn_region([](void *f) { (*static_cast<Body *>(f))(); }, &body);
    printf("insn-region|%s|%.17g|%s\n", side, per, unit);
    fflush(stdout);
}

// Counts the program run by command (its words split at blanks) less the
// same program run by start (its start and end alone), divided by per.
inline void CountCommand(const char *side, double per, const char *unit, const std::string &start,
                         const std::string &command)
{
    printf("insn-command|%s|%.17g|%s|%s|%s\n", side, per, unit, start.c_str(), command.c_str());
    fflush(stdout);
}

// A folder for the files of the counted commands, removed by the script.
inline std::string ScratchDir()
{
    const char *d = getenv("INSN_COUNTS_DIR");
    return d ? d : "/tmp";
}

// A benchmark's main: with --insn-counts the counts (count() returns the
// status), otherwise the benchmarks registered.
inline int Main(int argc, char **argv, int (*count)())
{
    if (Wanted(argc, argv))
        return count();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace insn_counts
