// The blocks that end a long MATCH run, and the take-over that follows them
// off the audio thread, at 48 kHz.
//
// A session of one Inst and N Vocals measures section A of every Vocal for
// `minutes`, fed in blocks of 1024 (the Inst's track gets no block for a
// tenth of a second `gaps` times, evenly spread; the host gives positions or
// none), with the record-growth thread's rounds stood in every quarter of a
// second of the run, as a run played in real time gets them. Then STOP on
// every Vocal, and the blocks of 32 samples that end the run are timed as
// whole processBlock calls, in one host cycle after another:
// - vocal_stop: each Vocal's block that hands its side in;
// - inst_stop: the Inst's block of that cycle, which hands its side of every
//   Vocal's run in;
// - hand_over: each Vocal's next block, which finds both sides in and hands
//   the run over for the take-over;
// - after: each Vocal's block once the run is taken over.
// The `_us` figures are the largest of those blocks in microseconds (the
// budget of a 32-sample block at 48 kHz is 667), `_faults` the pages they
// touched for the first time. take_over_ms is the record-growth thread's
// round that takes every Vocal's run over (run here, timed); gain_db the
// first Vocal's gain afterwards (the sines are 6 dB apart).
//
// Each case feeds its run once: the figures are of one end of one run. The
// cases of an hour and more, of 5000 gaps and of eight Vocals take minutes
// to feed; they run when QVN_BENCH_LONG_RUNS is set in the environment.
//
// BM_PickupAfterStop (below) times the other end: how long after STOP each
// Vocal's result is in place when the plug-in's own growth thread does the
// take-overs and the host plays on in real time.

#include <benchmark/benchmark.h>

#include "BenchMain.h"
#include "BenchPlayHead.h"

#include "dsp/RecordListGrowth.h"
#include "processor/LinkRegistry.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int feedBlock = 1024;
constexpr int endBlock = 32;

using Clock = std::chrono::steady_clock;

void setRole (QuorvaneProcessor& p, int role)
{
    auto* param = p.parameters.getParameter (ids::role);
    param->setValueNotifyingHost (param->convertTo0to1 ((float) role));
    p.handleUpdateNowIfNeeded();
}

using Head = qvn::bench::BenchPlayHead;

long pageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct Case
{
    double minutes = 20.0;
    int gaps = 0;
    int vocals = 1;
    bool timeline = true;
    int mode = 0;
};

/** The largest of a kind of block, and the pages it touched. */
struct Worst
{
    double us = 0.0;
    long faults = 0;

    void add (double seconds, long pageFaults)
    {
        us = std::max (us, seconds * 1.0e6);
        faults = std::max (faults, pageFaults);
    }
};

struct Session
{
    explicit Session (const Case& c)
    {
        setRole (inst, 1);
        for (int i = 0; i < c.vocals; ++i)
        {
            vocals.push_back (std::make_unique<QuorvaneProcessor>());
            setRole (*vocals.back(), 2);
        }

        heads.resize ((size_t) c.vocals + 1);
        for (auto& h : heads)
            h.givesPosition = c.timeline;
        inst.setPlayHead (&heads[0]);
        inst.prepareToPlay (rate, feedBlock);
        inst.applyMeasurementSettings (c.mode, 3.0f);
        for (size_t i = 0; i < vocals.size(); ++i)
        {
            vocals[i]->setPlayHead (&heads[i + 1]);
            vocals[i]->prepareToPlay (rate, feedBlock);
            vocals[i]->applyMeasurementSettings (c.mode, 3.0f);
        }

        // Noise at two levels on both tracks, 6 dB apart, so that the gates
        // have something to do.
        juce::Random random (7);
        for (auto* b : { &loud, &quiet })
        {
            b->setSize (2, feedBlock);
            const auto gain = b == &loud ? 0.3f : 0.02f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < feedBlock; ++i)
                    b->setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * gain);
        }
    }

    /** One block of a track at the current position; its wall time, and in
        `lastFaults` the pages it touched for the first time. */
    double block (QuorvaneProcessor& p, Head& head, int n, float gain)
    {
        buffer.setSize (2, n, false, false, true);
        const auto& source = (position / 48000) % 5 < 3 ? loud : quiet;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source.getReadPointer (ch), n, gain);
        head.position = position;
        const auto faults = pageFaults();
        const auto t0 = Clock::now();
        p.processBlock (buffer, midi);
        const auto seconds = std::chrono::duration<double> (Clock::now() - t0).count();
        lastFaults = pageFaults() - faults;
        return seconds;
    }

    double vocalBlock (size_t v, int n) { return block (*vocals[v], heads[v + 1], n, 0.5f); }
    double instBlock (int n) { return block (inst, heads[0], n, 1.0f); }

    juce::ScopedJuceInitialiser_GUI init;
    QuorvaneProcessor inst;
    std::vector<std::unique_ptr<QuorvaneProcessor>> vocals;
    std::vector<Head> heads;
    juce::AudioBuffer<float> loud, quiet, buffer { 2, feedBlock };
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    long lastFaults = 0;
};

/** MATCH on section A of every Vocal, the run fed for `c.minutes` as fast
    as it goes (the growth thread's rounds stood in every quarter of a second
    of it), then STOP on every Vocal, as the button makes it. */
void feedRunAndStop (Session& s, const Case& c)
{
    for (int b = 0; b < 10; ++b)
        {
            for (size_t v = 0; v < s.vocals.size(); ++v)
                s.vocalBlock (v, feedBlock);
            s.instBlock (feedBlock);
        s.position += feedBlock;
    }

    for (auto& v : s.vocals)
    {
        v->resetSectionAnalysis (0, false);
        v->kickSectionMeasurement (0);
    }

    const auto blocks = (std::int64_t) (c.minutes * 60.0 * rate / feedBlock);
    const auto every = c.gaps > 0 ? blocks / (c.gaps + 1) : blocks + 1;
    const auto gapBlocks = (std::int64_t) std::ceil (0.1 * rate / feedBlock);
    const auto growthRound = (std::int64_t) (0.25 * rate / feedBlock);

    for (std::int64_t b = 0; b < blocks; ++b)
    {
        for (size_t v = 0; v < s.vocals.size(); ++v)
            s.vocalBlock (v, feedBlock);
        if (! (c.gaps > 0 && b >= every && b / every <= c.gaps && b % every < gapBlocks))
            s.instBlock (feedBlock);
        s.position += feedBlock;
        if (b % growthRound == 0)
            RecordListGrowth::growAllNow();
    }

    RecordListGrowth::growAllNow();

    for (auto& v : s.vocals)
    {
        v->ownSlot->ownSections[0].measuring.store (false);
        v->ownSlot->ownSections[0].elapsedSeconds.store (0.0f);
        v->ownSlot->signalStop();
    }
}

void BM_EndOfALongRun (benchmark::State& state)
{
    Case c;
    c.minutes = (double) state.range (0);
    c.gaps = (int) state.range (1);
    c.vocals = (int) state.range (2);
    c.timeline = state.range (3) != 0;
    c.mode = (int) state.range (4);

    for (auto _ : state)
    {
        Session s (c);
        feedRunAndStop (s, c);

        Worst vocalStop, instStop, handOver, after;
        const auto cycle = [&] (Worst& vocal, Worst* instWorst)
        {
            for (size_t v = 0; v < s.vocals.size(); ++v)
            {
                const auto t = s.vocalBlock (v, endBlock);
                vocal.add (t, s.lastFaults);
            }
            const auto t = s.instBlock (endBlock);
            if (instWorst != nullptr)
                instWorst->add (t, s.lastFaults);
            s.position += endBlock;
        };

        cycle (vocalStop, &instStop);
        cycle (handOver, nullptr);

        const auto t0 = Clock::now();
        RecordListGrowth::growAllNow();
        const auto takeOverMs = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();

        cycle (after, nullptr);

        int taken = 0;
        for (auto& v : s.vocals)
            taken += v->sections[0].frozen.load() ? 1 : 0;

        if (taken != c.vocals)
            state.SkipWithError ("not every run was taken over");

        state.counters["vocal_stop_us"] = vocalStop.us;
        state.counters["inst_stop_us"] = instStop.us;
        state.counters["hand_over_us"] = handOver.us;
        state.counters["after_us"] = after.us;
        state.counters["vocal_stop_faults"] = (double) vocalStop.faults;
        state.counters["inst_stop_faults"] = (double) instStop.faults;
        state.counters["hand_over_faults"] = (double) handOver.faults;
        state.counters["take_over_ms"] = takeOverMs;
        state.counters["gain_db"] = s.vocals.front()->sections[0].gainDb.load();
        state.counters["seconds"] = s.vocals.front()->sections[0].analysisSeconds.load();
    }
}

void cases (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "minutes", "gaps", "vocals", "timeline", "mode" });
    b->Args ({ 20, 0, 1, 1, 0 })->Args ({ 20, 1000, 1, 1, 0 })->Args ({ 20, 400, 1, 0, 0 });

    if (std::getenv ("QVN_BENCH_LONG_RUNS") != nullptr)
    {
        b->Args ({ 20, 1000, 8, 1, 0 })->Args ({ 20, 1000, 8, 0, 0 });
        b->Args ({ 60, 0, 1, 1, 0 })->Args ({ 60, 5000, 1, 1, 0 })->Args ({ 60, 5000, 1, 1, 2 })->Args ({ 60, 5000, 1, 0, 0 });
        b->Args ({ 60, 5000, 4, 1, 0 })->Args ({ 60, 5000, 4, 0, 0 });
        b->Args ({ 180, 5000, 1, 1, 0 })->Args ({ 180, 5000, 1, 0, 0 });
    }

    b->Iterations (1)->Unit (benchmark::kMillisecond);
}

BENCHMARK (BM_EndOfALongRun)->Apply (cases);

// The time from STOP until each Vocal's result is in place, as a session
// meets it: the plug-in's own record-growth thread takes the runs over (no
// round is stood in once the run has stopped), and the host plays on in
// blocks of 480 samples paced in real time. `gaps` 1: the Inst's track is
// away for 100 ms every 2 s. pickup_ms_max is the last Vocal's result,
// pickup_ms_first the first one's, from the STOP.
void BM_PickupAfterStop (benchmark::State& state)
{
    constexpr int hostBlock = 480;
    Case c;
    c.minutes = (double) state.range (0);
    c.gaps = state.range (1) != 0 ? (int) (c.minutes * 30.0) : 0;
    c.vocals = (int) state.range (2);

    for (auto _ : state)
    {
        Session s (c);
        feedRunAndStop (s, c);

        const auto stop = Clock::now();
        const auto period = std::chrono::duration<double> (hostBlock / rate);
        std::vector<double> pickedUp (s.vocals.size(), -1.0);
        auto next = stop;

        for (int cycle = 0; cycle < (int) (10.0 * rate / hostBlock); ++cycle)
        {
            for (size_t v = 0; v < s.vocals.size(); ++v)
                s.vocalBlock (v, hostBlock);
            s.instBlock (hostBlock);
            s.position += hostBlock;

            const auto now = Clock::now();
            bool all = true;

            for (size_t v = 0; v < s.vocals.size(); ++v)
            {
                if (pickedUp[v] < 0.0 && s.vocals[v]->sections[0].frozen.load())
                    pickedUp[v] = std::chrono::duration<double, std::milli> (now - stop).count();
                all = all && pickedUp[v] >= 0.0;
            }

            if (all)
                break;

            next += std::chrono::duration_cast<Clock::duration> (period);
            std::this_thread::sleep_until (next);
        }

        if (*std::min_element (pickedUp.begin(), pickedUp.end()) < 0.0)
            state.SkipWithError ("a run was not taken over within 10 s");

        state.counters["pickup_ms_first"] = *std::min_element (pickedUp.begin(), pickedUp.end());
        state.counters["pickup_ms_max"] = *std::max_element (pickedUp.begin(), pickedUp.end());
        state.counters["gain_db"] = s.vocals.front()->sections[0].gainDb.load();
    }
}

void pickupCases (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "minutes", "gaps", "vocals" });
    b->Args ({ 1, 0, 1 })->Args ({ 1, 1, 4 });

    if (std::getenv ("QVN_BENCH_LONG_RUNS") != nullptr)
        for (int minutes : { 1, 20, 60 })
            for (int gaps : { 0, 1 })
                for (int vocals : { 1, 4, 8 })
                    if (minutes != 1 || vocals != (gaps == 0 ? 1 : 4))
                        b->Args ({ minutes, gaps, vocals });

    b->Iterations (1)->Unit (benchmark::kMillisecond);
}

BENCHMARK (BM_PickupAfterStop)->Apply (pickupCases);
} // namespace

int main (int argc, char** argv)
{
    return qvn::bench::runBenchmarks (argc, argv, [] {});
}
