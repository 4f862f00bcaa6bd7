// The block in which a Vocal instance takes a finished MATCH run over: the
// take-over of a 20-minute run at 48 kHz that a Vocal and its Inst measured
// (both fed block by block, as a host plays them), against the recompute of
// the section's levels from the histories it leaves, which every take-over
// does anyway. Cases: both sides on the host's timeline without a break; the
// Inst's track suspended 1000 times, on the timeline; the Inst's track
// suspended 400 times with no position from the host, so that the sides are
// placed by their counts of each other.
//
// Each iteration times the take-over and then the recompute on the same data;
// `ratio` is the take-over's time over the recompute's, both measured in this
// process, side by side. The iteration time is the take-over's.

#include <benchmark/benchmark.h>

#include "BenchMain.h"

#include "processor/LinkRegistry.h"
#include "processor/PluginProcessor.h"
#include "tests/processor/PublicationProbeAccess.h"

#include <chrono>
#include <cmath>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double runSeconds = 20.0 * 60.0;

void setRole (QuorvaneProcessor& p, int role)
{
    auto* param = p.parameters.getParameter (ids::role);
    param->setValueNotifyingHost (param->convertTo0to1 ((float) role));
    p.handleUpdateNowIfNeeded();
}

struct Head : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        if (givesPosition)
            info.setTimeInSamples (position);
        return info;
    }

    bool givesPosition = true;
    std::int64_t position = 0;
};

enum Case
{
    noGaps,
    instGapsOnTimeline,
    instGapsByCounts,
};

/** A Vocal and its Inst after a 20-minute run of section A, both sides
    published and not yet taken over. */
struct FinishedRun
{
    explicit FinishedRun (Case c)
    {
        setRole (inst, 1);
        setRole (vocal, 2);
        const bool timeline = c != instGapsByCounts;
        const int gaps = c == noGaps ? 0 : (c == instGapsOnTimeline ? 1000 : 400);
        for (auto* h : { &instHead, &vocalHead })
            h->givesPosition = timeline;
        inst.setPlayHead (&instHead);
        vocal.setPlayHead (&vocalHead);
        inst.prepareToPlay (rate, block);
        vocal.prepareToPlay (rate, block);

        // Noise at two levels, so that the gates have something to do.
        juce::Random random (7);
        for (auto* b : { &loud, &quiet })
        {
            b->setSize (2, block);
            const auto gain = b == &loud ? 0.3f : 0.02f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    b->setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * gain);
        }

        play (50, 0);
        vocal.resetSectionAnalysis (0, false);
        vocal.kickSectionMeasurement (0);

        // The Inst's track gets no block for a tenth of a second, evenly
        // spread over the run.
        const auto blocks = (std::int64_t) (runSeconds * rate / block);
        const auto every = gaps > 0 ? blocks / (gaps + 1) : blocks + 1;
        const auto gapBlocks = (std::int64_t) std::ceil (0.1 * rate / block);
        for (std::int64_t b = 0; b < blocks; ++b)
        {
            const auto inGap = gaps > 0 && b >= every && b / every <= gaps && b % every < gapBlocks;
            play (1, inGap ? 1 : 0);
        }

        // STOP: the Vocal hands its side in, then the Inst its own.
        const auto s = vocal.measuringSectionIndex();
        vocal.ownSlot->ownSections[(size_t) s].measuring.store (false);
        vocal.ownSlot->ownSections[(size_t) s].elapsedSeconds.store (0.0f);
        vocal.ownSlot->signalStop();
        play (1, 1);
        play (1, 2);
        const auto& slot = *vocal.ownSlot;
        handedIn = slot.ownSections[0].done.load() && slot.instSections[0].done.load();
    }

    /** Blocks of both tracks (`skip`: 1 leaves out the Inst's, 2 the Vocal's). */
    void play (int blocks, int skip)
    {
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            const auto* source = (position / block) % 50 < 35 ? &loud : &quiet;
            if (skip != 2)
            {
                buffer.makeCopyOf (*source, true);
                vocalHead.position = position;
                vocal.processBlock (buffer, midi);
            }
            if (skip != 1)
            {
                buffer.makeCopyOf (*source, true);
                instHead.position = position;
                inst.processBlock (buffer, midi);
            }
            position += block;
        }
    }

    QuorvaneProcessor inst, vocal;
    Head instHead, vocalHead;
    juce::AudioBuffer<float> loud, quiet, buffer { 2, block };
    std::int64_t position = 0;
    bool handedIn = false;
};

struct Programme
{
    juce::ScopedJuceInitialiser_GUI init;
    // One run at a time: the link registry pairs a Vocal with the first
    // Inst it finds, so the instances of another case must be gone.
    std::unique_ptr<FinishedRun> run;
    int runCase = -1;
};

std::unique_ptr<Programme>& programme()
{
    static std::unique_ptr<Programme> p;
    if (p == nullptr)
        p = std::make_unique<Programme>();
    return p;
}

FinishedRun& runFor (Case c)
{
    auto& p = *programme();
    if (p.runCase != (int) c)
    {
        p.run.reset();
        p.run = std::make_unique<FinishedRun> (c);
        p.runCase = (int) c;
    }
    return *p.run;
}

void BM_TakeOverOfATwentyMinuteRun (benchmark::State& state)
{
    auto& run = runFor ((Case) state.range (0));
    auto& vocal = run.vocal;

    if (! run.handedIn)
    {
        state.SkipWithError ("the two sides did not hand the run in");
        return;
    }

    using Clock = std::chrono::steady_clock;
    double takeOverSeconds = 0.0, recomputeSeconds = 0.0;
    bool taken = true;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        taken = PublicationProbeAccess::takeOverRun (vocal, 0, (float) runSeconds) && taken;
        const auto t1 = Clock::now();
        {
            const std::lock_guard<std::mutex> lock (vocal.analysisMutex);
            taken = vocal.recomputeSectionFromTrim (0) && taken;
        }
        const auto t2 = Clock::now();
        const auto takeOver = std::chrono::duration<double> (t1 - t0).count();
        takeOverSeconds += takeOver;
        recomputeSeconds += std::chrono::duration<double> (t2 - t1).count();
        state.SetIterationTime (takeOver);
    }

    if (! taken)
        state.SkipWithError ("the run was not taken over");

    const auto& s = vocal.sections[0];
    const auto n = (double) state.iterations();
    state.counters["takeover_us"] = takeOverSeconds / n * 1.0e6;
    state.counters["recompute_us"] = recomputeSeconds / n * 1.0e6;
    state.counters["ratio"] = recomputeSeconds > 0.0 ? takeOverSeconds / recomputeSeconds : 0.0;
    state.counters["blocks"] = (double) s.selfHistory.size();
    state.counters["seconds"] = s.analysisSeconds.load();
    state.counters["gain_db"] = s.gainDb.load();
}

void cases (benchmark::internal::Benchmark* b)
{
    b->ArgName ("case");
    for (const auto c : { noGaps, instGapsOnTimeline, instGapsByCounts })
        b->Arg (c);
}
BENCHMARK (BM_TakeOverOfATwentyMinuteRun)->Apply (cases)->UseManualTime()->Unit (benchmark::kMicrosecond)->MinTime (1.0);
} // namespace

int main (int argc, char** argv)
{
    // The processors and the framework go while the leak counters of the
    // objects they made still exist; a static would end after them.
    return qvn::bench::runBenchmarks (argc, argv, [] { programme().reset(); });
}
