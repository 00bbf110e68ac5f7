// Figures of the benchmarks that set one side against another (a fast path
// against a reference, a throughput against the board link's rate). Both
// sides run in the same process, one right after the other within each
// round, timed by the processor time they take, so the other work of a
// loaded machine counts little and what it still does (caches, memory
// bandwidth) falls on both; each round gives one value per figure, and the
// report is the median over the rounds with its spread (quartiles and
// extremes): one disturbed round moves the median little and shows in the
// spread.
#pragma once

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

class BenchRounds {
public:
    // Processor time of the calling thread, in seconds: what a side costs,
    // without the spells in which the machine ran something else.
    static double ThreadSeconds()
    {
        struct timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }

    // Processor time of the ended children waited for, in seconds.
    static double ChildrenSeconds()
    {
        struct rusage ru;
        getrusage(RUSAGE_CHILDREN, &ru);
        return (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec * 1e-6 + (double)ru.ru_stime.tv_sec +
               (double)ru.ru_stime.tv_usec * 1e-6;
    }

    // One round's value of a figure; figures are reported in the order of
    // their first value.
    void Add(const std::string &name, double value)
    {
        for (auto &s : series_)
            if (s.first == name) {
                s.second.push_back(value);
                return;
            }
        series_.emplace_back(name, std::vector<double>{value});
    }

    // Quantile q (0..1) of sorted values, linear between neighbours.
    static double Quantile(const std::vector<double> &sorted, double q)
    {
        if (sorted.empty())
            return 0.0;
        const double pos = q * (double)(sorted.size() - 1);
        const size_t i = (size_t)pos;
        if (i + 1 >= sorted.size())
            return sorted.back();
        return sorted[i] + (pos - (double)i) * (sorted[i + 1] - sorted[i]);
    }

    // The medians as the benchmark's counters, and a table of every figure
    // with its spread on standard output.
    void Report(benchmark::State &state, const std::string &title) const
    {
        printf("%s: median over %zu rounds [quartiles] (least - most)\n", title.c_str(),
               series_.empty() ? (size_t)0 : series_.front().second.size());
        for (const auto &s : series_) {
            std::vector<double> v = s.second;
            std::sort(v.begin(), v.end());
            const double med = Quantile(v, 0.5);
            state.counters[s.first] = med;
            printf("  %-26s %10.4g  [%.4g - %.4g]  (%.4g - %.4g)\n", s.first.c_str(), med, Quantile(v, 0.25),
                   Quantile(v, 0.75), v.front(), v.back());
        }
        fflush(stdout);
    }

private:
    std::vector<std::pair<std::string, std::vector<double>>> series_;
};
