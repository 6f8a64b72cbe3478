// The name match of a per-office send at the largest list size: the index
// against the plain nested loop, on the same data, with their ratio.
#include "dispatch/NameIndex.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

constexpr int kCount = 32767;

struct Data {
    QStringList codes;
    QStringList names;
};

// Codes "A0000".."D2766"; every 20th office has no file, its place taken by a name holding no code.
const Data& TheData()
{
    // Built once, at the first call, and shared afterwards. main makes that call before the
    // benchmarks start, so building the data is not timed.
    static const Data data = [] {
        Data d;
        for (int i = 0; i < kCount; ++i) {
            const QString code = QStringLiteral("%1%2").arg(QChar(u'A' + i / 10000)).arg(i % 10000, 4, 10, QChar(u'0'));
            d.codes << code;
            // For i = 20 the name is "altro_20_2026.pdf", which has no capital letter and so holds
            // no code. With 32,767 offices that leaves 1,639 codes without a file, and for those
            // the nested loop has to walk through all names.
            d.names << (i % 20 == 0 ? QStringLiteral("altro_%1_2026.pdf").arg(i) : "modello_" + code + "_2026.pdf");
        }
        // A fixed seed repeats the same order on the next run. Names and codes are shuffled
        // separately, so a code's position says nothing about where its name is.
        std::mt19937 random(2026);
        std::shuffle(d.names.begin(), d.names.end(), random);
        std::shuffle(d.codes.begin(), d.codes.end(), random);
        return d;
    }();
    return data;
}

std::vector<int> ByIndex(const Data& d)
{
    // The index is built here, inside the measured work, so its cost is part of the time.
    const dispatch::NameIndex index(d.names, d.codes);
    std::vector<int> found;
    found.reserve(static_cast<size_t>(d.codes.size()));
    for (const QString& code : d.codes)
        found.push_back(index.FirstMatch(code));
    return found;
}

std::vector<int> ByNestedLoop(const Data& d)
{
    std::vector<int> found;
    found.reserve(static_cast<size_t>(d.codes.size()));
    for (const QString& code : d.codes) {
        // The first name in list order wins and -1 means none. FirstMatch must give the same
        // answers, as main compares the two results in full.
        int first = -1;
        for (qsizetype i = 0; i < d.names.size(); ++i) {
            if (d.names.at(i).contains(code, Qt::CaseSensitive)) {
                first = static_cast<int>(i);
                break;
            }
        }
        found.push_back(first);
    }
    return found;
}

void BM_NameIndex(benchmark::State& state)
{
    const Data& d = TheData();
    // DoNotOptimize makes the result count as used; otherwise the compiler could drop the work.
    for (auto _ : state)
        benchmark::DoNotOptimize(ByIndex(d));
    state.counters["codes"] = static_cast<double>(d.codes.size());
}
BENCHMARK(BM_NameIndex)->Unit(benchmark::kMillisecond);

void BM_NestedLoop(benchmark::State& state)
{
    const Data& d = TheData();
    for (auto _ : state)
        benchmark::DoNotOptimize(ByNestedLoop(d));
    state.counters["codes"] = static_cast<double>(d.codes.size());
}
// Iterations(1) also adds "/iterations:1" to the benchmark's name, and main looks it up under that
// name.
BENCHMARK(BM_NestedLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps each benchmark's time per iteration so that main can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Summary rows such as means are left out. The accumulated time covers all iterations:
            // 0.5 s over 100 of them is 5 ms each. With repetitions the last one stays.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        // The base class does the printing; without this call the table would not appear.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    const Data& d = TheData();
    const std::vector<int> expected = ByNestedLoop(d);
    const std::vector<int> found = ByIndex(d);
    // The answers are checked before any timing, since a ratio between two different results would
    // say nothing.
    if (found != expected) {
        std::fprintf(stderr, "the index and the nested loop disagree\n");
        return 1;
    }
    const auto misses = std::count(found.begin(), found.end(), -1);
    std::printf("%d codes against %d names, %td without a file\n", kCount, kCount, misses);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto index = reporter.seconds.find("BM_NameIndex");
    const auto loop = reporter.seconds.find("BM_NestedLoop/iterations:1");
    // A filter on the command line can leave one of the two out, and then there is no ratio to
    // print.
    if (index != reporter.seconds.end() && loop != reporter.seconds.end()) {
        std::printf("index %.1f ms, nested loop %.1f ms, ratio %.0fx\n", index->second * 1e3, loop->second * 1e3,
                    loop->second / index->second);
    }
    return 0;
}
