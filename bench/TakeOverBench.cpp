// The blocks that end a MATCH run of 20 minutes at 48 kHz in 256-sample
// blocks that a Vocal and its Inst measured (both fed block by block, as a
// host plays them), against the recompute of the section's levels from the
// histories the take-over leaves, which every take-over does anyway. Cases:
// both sides on the host's timeline without a break; the Inst's track
// suspended 1000 times, on the timeline; the Inst's track suspended 400
// times with no position from the host, so that the sides are placed by
// their counts of each other.
//
// BM_StopBlocksOfATwentyMinuteRun times the audio-thread blocks themselves,
// whole processBlock calls: the Vocal's block that handles the STOP (it
// publishes the Vocal's side), the Inst's block of the same host cycle (it
// publishes the Inst's side) and the Vocal's next block, which finds both
// sides in and takes the run over. A run is fed once per case; each
// iteration puts both sides back where the run's last block left them (the
// meters hold the whole run, the slots and the section are emptied as the
// run's start emptied them) and stops it again. `cold` evicts the caches
// before the stop and before the recompute, as 20 minutes of a session's
// other audio would have; without it everything the run left is as warm as
// the iteration before left it. `first_*` is the first stop after the run was
// fed (the allocator's memory fresh too), the others are the minimum and the
// median over the iterations; `ratio_*` is a block's median over the
// recompute's, both measured in this process, side by side; `*_faults` is
// the median of the pages a block touched for the first time (memory the
// allocator had to get from the system: its lists are not all reused from
// the run before). The iteration time is the take-over block's; each case
// runs a fixed 40 iterations, a few milliseconds each against the seconds
// that feeding its run takes.
//
// BM_TakeOverOfATwentyMinuteRun times the take-over function alone, on the
// same run handed in, and then the recompute on the same data; `ratio` is
// the take-over's time over the recompute's. The iteration time is the
// take-over's.

#include <benchmark/benchmark.h>

#include "BenchMain.h"

#include "dsp/RecordListGrowth.h"
#include "processor/LinkRegistry.h"
#include "processor/PluginProcessor.h"
#include "tests/processor/PublicationProbeAccess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#if defined(__linux__)
 #include <sys/resource.h>
#endif

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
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

using Clock = std::chrono::steady_clock;

/** A Vocal and its Inst after a 20-minute run of section A. Fed once; the
    run can then be stopped, taken over and put back as often as needed. */
struct FedRun
{
    enum class Stage
    {
        measuring,   // as the run's last block left it
        handedIn,    // both sides published, not taken over
        takenOver,
    };

    explicit FedRun (Case c)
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

        const auto& slot = *vocal.ownSlot;
        fed = vocal.measuringSectionIndex() == 0 && slot.ownSections[0].measuring.load()
              && slot.instSections[0].measuring.load();
        instElapsed = slot.instSections[0].elapsedSeconds.load();
    }

    /** Blocks of both tracks (`skip`: 1 leaves out the Inst's, 2 the Vocal's). */
    void play (int blocks, int skip)
    {
        for (int b = 0; b < blocks; ++b)
        {
            if (skip != 2)
                vocalBlock();
            if (skip != 1)
                instBlock();
            position += block;
        }
    }

    /** One block of a track at the current position; its wall time, and
        in `lastFaults` the pages it touched for the first time. */
    double blockOf (QuorvaneProcessor& p, Head& head)
    {
        buffer.makeCopyOf ((position / block) % 50 < 35 ? loud : quiet, true);
        head.position = position;
        const auto faults0 = pageFaults();
        const auto t0 = Clock::now();
        p.processBlock (buffer, midi);
        const auto seconds = std::chrono::duration<double> (Clock::now() - t0).count();
        lastFaults = (double) (pageFaults() - faults0);
        return seconds;
    }

    static long pageFaults()
    {
#if defined(__linux__)
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
#else
        return 0;
#endif
    }

    double vocalBlock() { return blockOf (vocal, vocalHead); }
    double instBlock() { return blockOf (inst, instHead); }

    /** STOP, as the button makes it: the run's flag goes, then the stop. */
    void stop()
    {
        auto& slot = *vocal.ownSlot;
        slot.ownSections[0].measuring.store (false);
        slot.ownSections[0].elapsedSeconds.store (0.0f);
        slot.signalStop();
    }

    /** Puts a stopped run back as its last block left it: both sides feeding
        section A, their meters holding the whole run (a publication only
        reads them), the slots and the section emptied as the run's start
        emptied them. */
    void rearm()
    {
        // The lists a side hands in are made ahead by the record-growth
        // thread, which has had the whole run to make the next ones.
        RecordListGrowth::growAllNow();
        auto& slot = *vocal.ownSlot;
        vocal.resetSectionAnalysis (0, false);
        vocal.sections[0].frozen.store (false);
        clearSlotMeasurement (slot.ownSections[0]);
        clearSlotMeasurement (slot.instSections[0]);
        slot.ownSections[0].measuring.store (true);
        slot.instSections[0].measuring.store (true);
        slot.instSections[0].elapsedSeconds.store (instElapsed);
        vocal.ownMeasuringSection = 0;
        for (auto& e : inst.perVocalStates)
            if (e->slot.get() == &slot)
                e->measuringSection = 0;
        stage = Stage::measuring;
    }

    bool bothDone() const
    {
        const auto& slot = *vocal.ownSlot;
        return slot.ownSections[0].done.load() && slot.instSections[0].done.load();
    }

    /** The two blocks that hand the run in, untimed, for a take-over of
        its own. */
    bool handIn()
    {
        if (stage == Stage::handedIn)
            return true;
        if (stage == Stage::takenOver)
            rearm();
        stop();
        play (1, 1);
        play (1, 2);
        stage = Stage::handedIn;
        return bothDone();
    }

    QuorvaneProcessor inst, vocal;
    Head instHead, vocalHead;
    juce::AudioBuffer<float> loud, quiet, buffer { 2, block };
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    float instElapsed = 0.0f;
    double lastFaults = 0.0;
    bool fed = false;
    Stage stage = Stage::measuring;
};

struct Programme
{
    juce::ScopedJuceInitialiser_GUI init;
    // One run at a time: the link registry pairs a Vocal with the first
    // Inst it finds, so the instances of another case must be gone.
    std::unique_ptr<FedRun> run;
    int runCase = -1;
    // Twice the last-level cache, written through to push a run's lists out.
    std::vector<std::uint64_t> evictor;
};

std::unique_ptr<Programme>& programme()
{
    static std::unique_ptr<Programme> p;
    if (p == nullptr)
        p = std::make_unique<Programme>();
    return p;
}

FedRun& runFor (Case c)
{
    auto& p = *programme();
    if (p.runCase != (int) c)
    {
        p.run.reset();
        p.run = std::make_unique<FedRun> (c);
        p.runCase = (int) c;
    }
    return *p.run;
}

void evictCaches()
{
    auto& junk = programme()->evictor;
    if (junk.empty())
        junk.assign ((64u << 20) / sizeof (std::uint64_t), 0);
    for (size_t i = 0; i < junk.size(); i += 64 / sizeof (std::uint64_t))
        junk[i] += 1;
    benchmark::ClobberMemory();
}

/** One figure of each iteration. */
struct Samples
{
    std::vector<double> values;

    double first() const { return values.empty() ? 0.0 : values.front(); }
    double min() const { return values.empty() ? 0.0 : *std::min_element (values.begin(), values.end()); }
    double median() const
    {
        if (values.empty())
            return 0.0;
        auto sorted = values;
        std::sort (sorted.begin(), sorted.end());
        const auto n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    }
};

void BM_StopBlocksOfATwentyMinuteRun (benchmark::State& state)
{
    auto& run = runFor ((Case) state.range (0));
    const bool cold = state.range (1) != 0;
    auto& vocal = run.vocal;
    const auto& slot = *vocal.ownSlot;

    if (! run.fed)
    {
        state.SkipWithError ("the two sides did not measure the run");
        return;
    }

    Samples vocalStop, instStop, takeOver, recompute, vocalStopFaults, instStopFaults, takeOverFaults;
    const char* wrong = nullptr;

    for (auto _ : state)
    {
        if (run.stage != FedRun::Stage::measuring)
            run.rearm();
        if (cold)
            evictCaches();

        // One host cycle with the STOP before it: the Vocal's block, then
        // the Inst's. The Vocal's next block takes the run over.
        run.stop();
        const auto a = run.vocalBlock();
        vocalStopFaults.values.push_back (run.lastFaults);
        const bool vocalIn = slot.ownSections[0].done.load() && ! slot.instSections[0].done.load();
        const auto b = run.instBlock();
        instStopFaults.values.push_back (run.lastFaults);
        const bool instIn = run.bothDone();
        run.position += block;
        const auto c = run.vocalBlock();
        takeOverFaults.values.push_back (run.lastFaults);
        run.instBlock();
        run.position += block;
        run.stage = FedRun::Stage::takenOver;
        const bool taken = ! slot.ownSections[0].done.load() && vocal.sections[0].frozen.load()
                           && ! vocal.sections[0].selfHistory.empty();

        if (cold)
            evictCaches();
        double r = 0.0;
        {
            const std::lock_guard<std::mutex> lock (vocal.analysisMutex);
            const auto t0 = Clock::now();
            vocal.recomputeSectionFromTrim (0);
            r = std::chrono::duration<double> (Clock::now() - t0).count();
        }

        if (wrong == nullptr && ! (vocalIn && instIn && taken))
            wrong = ! vocalIn ? "the Vocal's stop block did not hand its side in alone"
                    : ! instIn ? "the Inst's block did not hand its side in"
                               : "the Vocal's next block did not take the run over";

        vocalStop.values.push_back (a);
        instStop.values.push_back (b);
        takeOver.values.push_back (c);
        recompute.values.push_back (r);
        state.SetIterationTime (c);
    }

    if (wrong != nullptr)
        state.SkipWithError (wrong);

    const auto rec = recompute.median();
    const auto put = [&] (const std::string& name, const Samples& t, const Samples* faults)
    {
        state.counters[name + "_first_us"] = t.first() * 1.0e6;
        state.counters[name + "_min_us"] = t.min() * 1.0e6;
        state.counters[name + "_med_us"] = t.median() * 1.0e6;
        if (faults != nullptr)
        {
            state.counters["ratio_" + name] = rec > 0.0 ? t.median() / rec : 0.0;
            state.counters[name + "_faults"] = faults->median();
        }
    };
    put ("vocal_stop", vocalStop, &vocalStopFaults);
    put ("inst_stop", instStop, &instStopFaults);
    put ("take_over", takeOver, &takeOverFaults);
    put ("recompute", recompute, nullptr);

    const auto& s = vocal.sections[0];
    state.counters["blocks"] = (double) s.selfHistory.size();
    state.counters["seconds"] = s.analysisSeconds.load();
    state.counters["gain_db"] = s.gainDb.load();
}

template <typename T>
std::shared_ptr<const T> copyOf (const std::shared_ptr<const T>& p)
{
    return p != nullptr ? std::make_shared<const T> (*p) : nullptr;
}

/** What the two sides handed in: a take-over takes the lists out of the
    slots, so each iteration gets copies of them, put back untimed. */
struct Handed
{
    explicit Handed (const SectionSlot& s)
        : history (s.history.load()), frames (s.frames.load()), customFrames (s.customFrames.load()),
          pieces (s.pieces.load()), customPieces (s.customPieces.load()), places (s.places.load())
    {
    }

    void putBack (SectionSlot& s) const
    {
        s.history.store (copyOf (history));
        s.frames.store (copyOf (frames));
        s.customFrames.store (copyOf (customFrames));
        s.pieces.store (copyOf (pieces));
        s.customPieces.store (copyOf (customPieces));
        s.places.store (copyOf (places));
    }

    std::shared_ptr<const SectionSlot::History> history;
    std::shared_ptr<const SectionSlot::Frames> frames;
    std::shared_ptr<const SectionSlot::CustomFrames> customFrames;
    std::shared_ptr<const SectionSlot::Frames> pieces;
    std::shared_ptr<const SectionSlot::CustomFrames> customPieces;
    std::shared_ptr<const PublishedRunPlaces> places;
};


void BM_TakeOverOfATwentyMinuteRun (benchmark::State& state)
{
    auto& run = runFor ((Case) state.range (0));
    auto& vocal = run.vocal;

    if (! run.fed || ! run.handIn())
    {
        state.SkipWithError ("the two sides did not hand the run in");
        return;
    }

    double takeOverSeconds = 0.0, recomputeSeconds = 0.0;
    bool taken = true;

    auto& slot = *vocal.ownSlot;
    const Handed own (slot.ownSections[0]), inst (slot.instSections[0]);

    for (auto _ : state)
    {
        own.putBack (slot.ownSections[0]);
        inst.putBack (slot.instSections[0]);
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

    // Handed in again for the next call of this benchmark.
    own.putBack (slot.ownSections[0]);
    inst.putBack (slot.instSections[0]);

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

// Registered case by case, so that each case's run is fed once for all the
// benchmarks of it; the stop blocks first, so that their first iteration is
// the run's first stop.
void stopBlocks (benchmark::internal::Benchmark* b, Case c)
{
    b->ArgNames ({ "case", "cold" });
    b->Args ({ c, 0 })->Args ({ c, 1 });
    b->Iterations (40)->UseManualTime()->Unit (benchmark::kMicrosecond);
}

void takeOver (benchmark::internal::Benchmark* b, Case c)
{
    b->ArgName ("case")->Arg (c)->UseManualTime()->Unit (benchmark::kMicrosecond);
}

BENCHMARK (BM_StopBlocksOfATwentyMinuteRun)->Apply ([] (auto* b) { stopBlocks (b, noGaps); });
BENCHMARK (BM_TakeOverOfATwentyMinuteRun)->Apply ([] (auto* b) { takeOver (b, noGaps); });
BENCHMARK (BM_StopBlocksOfATwentyMinuteRun)->Apply ([] (auto* b) { stopBlocks (b, instGapsOnTimeline); });
BENCHMARK (BM_TakeOverOfATwentyMinuteRun)->Apply ([] (auto* b) { takeOver (b, instGapsOnTimeline); });
BENCHMARK (BM_TakeOverOfATwentyMinuteRun)->Apply ([] (auto* b) { takeOver (b, instGapsByCounts); });
} // namespace

int main (int argc, char** argv)
{
    // The processors and the framework go while the leak counters of the
    // objects they made still exist; a static would end after them.
    return qvn::bench::runBenchmarks (argc, argv, [] { programme().reset(); });
}
