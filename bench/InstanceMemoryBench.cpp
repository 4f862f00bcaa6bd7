// What instances cost a session before anything is measured: one Inst and
// 32 Vocals made, prepared and linked as a host makes them (the role set on
// the message loop, which rebuilds the links), at 48 and at 192 kHz.
//
// Counters, all from the same run of one case:
// - inst_alone_mib: the resident memory the process grew by for the first
//   instance (made, prepared, given the Inst role);
// - per_vocal_mib: what it grew by for each Vocal on average, its instance
//   and the state the Inst keeps for it included;
// - make_prepare_ms / link_ms: the medians of making and preparing a Vocal,
//   and of the link rebuild its role sets off;
// - destroy_ms: ending all 33 instances.
// The resident size is the kernel's count of the process's pages in memory
// (/proc/self/statm), after the record-growth thread has made whatever the
// new instances asked it for.
//
// BM_WhatARunLeaves: one Inst and one Vocal at 48 kHz measure section A for
// `minutes` (blocks of 4096 samples, the growth thread's rounds four a
// second of the run), then STOP, the take-over, and a run of ten seconds
// after it. Counters: during_mib, what the process held more than before the
// run at its end; after_long_mib, after the long run's result was taken
// over (the section's lists themselves, frames, custom frames and gating
// blocks of both sides, are about 3.5 MB for an hour); after_short_mib,
// after the short run's. Here the allocator keeps what it has: nothing is
// given back by the benchmark, as nothing is in a host. The hour runs when
// QVN_BENCH_LONG_RUNS is set in the environment, ten minutes otherwise.

#include <benchmark/benchmark.h>

#include "BenchMain.h"
#include "BenchPlayHead.h"

#include "dsp/RecordListGrowth.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace
{
constexpr int vocals = 32;
constexpr int block = 512;

using Clock = std::chrono::steady_clock;

double residentMiB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

double msSince (Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void setRole (QuorvaneProcessor& p, int role)
{
    auto* param = p.parameters.getParameter (ids::role);
    param->setValueNotifyingHost (param->convertTo0to1 ((float) role));
    p.handleUpdateNowIfNeeded();
}

// The resident size once the growth thread has done a round for what the
// last step asked of it, with the memory the allocator keeps free given
// back (so that what an earlier case freed does not hide what this one
// takes).
double settledResidentMiB()
{
    RecordListGrowth::growAllNow();
    malloc_trim (0);
    return residentMiB();
}

void BM_SessionOfOneInstAndVocals (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    juce::ScopedJuceInitialiser_GUI init;

    double instMiB = 0.0, perVocalMiB = 0.0, destroyMs = 0.0;
    std::vector<double> makeMs, linkMs;

    for (auto _ : state)
    {
        // One instance made and thrown away first, so that what the
        // framework sets up once per process is not counted as the Inst's.
        {
            auto warm = std::make_unique<QuorvaneProcessor>();
            warm->prepareToPlay (rate, block);
        }

        std::vector<std::unique_ptr<QuorvaneProcessor>> all;
        const auto before = settledResidentMiB();
        all.push_back (std::make_unique<QuorvaneProcessor>());
        all.back()->prepareToPlay (rate, block);
        setRole (*all.back(), 1);
        const auto withInst = settledResidentMiB();

        for (int i = 0; i < vocals; ++i)
        {
            const auto t0 = Clock::now();
            all.push_back (std::make_unique<QuorvaneProcessor>());
            all.back()->prepareToPlay (rate, block);
            makeMs.push_back (msSince (t0));
            const auto t1 = Clock::now();
            setRole (*all.back(), 2);
            linkMs.push_back (msSince (t1));
        }

        const auto withVocals = settledResidentMiB();
        instMiB = withInst - before;
        perVocalMiB = (withVocals - withInst) / vocals;

        const auto t0 = Clock::now();
        all.clear();
        destroyMs = msSince (t0);
    }

    state.counters["inst_alone_mib"] = instMiB;
    state.counters["per_vocal_mib"] = perVocalMiB;
    state.counters["make_prepare_ms"] = median (makeMs);
    state.counters["link_ms"] = median (linkMs);
    state.counters["destroy_ms"] = destroyMs;
}

using Head = qvn::bench::BenchPlayHead;

void BM_WhatARunLeaves (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int feed = 4096;
    juce::ScopedJuceInitialiser_GUI init;

    for (auto _ : state)
    {
        QuorvaneProcessor inst, vocal;
        Head instHead, vocalHead;
        inst.setPlayHead (&instHead);
        vocal.setPlayHead (&vocalHead);
        inst.prepareToPlay (rate, feed);
        vocal.prepareToPlay (rate, feed);
        setRole (inst, 1);
        setRole (vocal, 2);

        juce::AudioBuffer<float> buffer (2, feed);
        juce::MidiBuffer midi;
        juce::Random random (3);
        std::int64_t position = 0;
        const auto play = [&] (double seconds)
        {
            const auto blocks = (std::int64_t) (seconds * rate / feed);
            for (std::int64_t b = 0; b < blocks; ++b)
            {
                for (auto* p : { &vocal, &inst })
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < feed; ++i)
                            buffer.setSample (ch, i, (random.nextFloat() - 0.5f) * (p == &inst ? 0.4f : 0.2f));
                    (p == &inst ? instHead : vocalHead).position = position;
                    p->processBlock (buffer, midi);
                }
                position += feed;
                if (b % 3 == 0)
                    RecordListGrowth::growAllNow();
            }
        };
        const auto resident = []
        {
            RecordListGrowth::growAllNow();
            return residentMiB();
        };
        const auto runFor = [&] (double seconds)
        {
            vocal.resetSectionAnalysis (0, false);
            vocal.sections[0].frozen.store (false);
            vocal.kickSectionMeasurement (0);
            play (seconds);
            const auto during = resident();
            vocal.ownSlot->ownSections[0].measuring.store (false);
            vocal.ownSlot->signalStop();
            play (0.5);
            RecordListGrowth::growAllNow();
            play (0.5);
            return during;
        };

        play (1.0);
        const auto before = resident();
        const auto during = runFor (60.0 * (double) state.range (0));
        const auto afterLong = resident();
        runFor (10.0);
        const auto afterShort = resident();

        if (! vocal.sections[0].frozen.load())
            state.SkipWithError ("the short run was not taken over");

        state.counters["during_mib"] = during - before;
        state.counters["after_long_mib"] = afterLong - before;
        state.counters["after_short_mib"] = afterShort - before;
    }
}

BENCHMARK (BM_WhatARunLeaves)->ArgName ("minutes")->Arg (std::getenv ("QVN_BENCH_LONG_RUNS") != nullptr ? 60 : 10)
    ->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SessionOfOneInstAndVocals)->ArgName ("rate")->Arg (48000)->Arg (192000)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return qvn::bench::runBenchmarks (argc, argv, [] {});
}
