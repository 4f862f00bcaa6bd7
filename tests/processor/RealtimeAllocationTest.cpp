// Counts heap allocations made on the calling thread while a flag is set, to
// show that linking a new partner costs the audio thread no allocation, and
// that the blocks ending a MATCH run allocate nothing: each side hands its
// record on as it is, and the take-over is done off the audio thread. It
// also makes allocations fail: a take-over, or a chunk of a run's record
// that an audio thread makes itself, without memory makes no result.

#include "MeasurementHarness.h"

#include "../support/AllocationCounter.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace qvn::test;

TEST (RealtimeAllocation, AdoptingANewPartnerDoesNotAllocateOnTheAudioThread)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    Session s (1);
    s.run (5);

    auto second = std::make_unique<QuorvaneProcessor>();
    second->prepareToPlay (48000.0, 480);
    setRole (*second, 2); // relinks on this (message) thread

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    fillSine (buffer, 0, 48000.0, -20.0f);

    {
        AllocationCountScope scope;
        s.inst->processBlock (buffer, midi);
        s.vocal().processBlock (buffer, midi);
        second->processBlock (buffer, midi);
        EXPECT_EQ (scope.count(), 0);
    }

    EXPECT_EQ (s.inst->partnerCount.load(), 2);

    // The new partner's measurement runs against the adopted state.
    s.vocals.push_back (std::move (second));
    s.run (2);
    s.startAndRun (*s.vocals.back(), 0, 1.0);
    s.stopAndSettle (*s.vocals.back());
    EXPECT_NEAR (s.vocals.back()->sections[0].gainDb.load(), 6.0f, 0.01f);

    // Steady state without measurements allocates nothing either.
    {
        AllocationCountScope scope;
        for (int i = 0; i < 50; ++i)
        {
            s.inst->processBlock (buffer, midi);
            s.vocal().processBlock (buffer, midi);
        }
        EXPECT_EQ (scope.count(), 0);
    }
}

namespace
{
/** What the audio threads allocated in the blocks that end a MATCH run. */
struct StopBlocks
{
    long vocalStopBytes = 0;   // the Vocal's block that publishes its side
    long instStopBytes = 0;    // the Inst's block that publishes its side
    long handOverBytes = 0;    // the Vocal's block that hands the run over
    long pickUpBytes = 0;      // the Vocal's block after the take-over
};

/** A run of MATCH on section A in which the Inst's track gets no block
    `gaps` times for 0.1 s, spread evenly; then STOP, the Vocal's block
    (its side handed in), the Inst's, the Vocal's again (the run handed
    over), a round of the record-growth thread (the take-over) and one more
    block of the Vocal, each block counted. With `timeline` the host gives
    each block its position, otherwise none (the sides are placed by their
    counts of each other). */
StopBlocks runAndStop (Session& s, bool timeline, double seconds, int gaps)
{
    for (auto& h : s.heads)
        h.hasPosition = timeline;

    startMeasuring (s.vocal(), 0);
    const auto blocks = s.blocksFor (seconds);
    const auto every = blocks / (gaps + 1);
    const auto gapBlocks = s.blocksFor (0.1);
    const auto growthRound = s.blocksFor (0.25);
    juce::AudioBuffer<float> buffer (2, s.blockSize);
    juce::MidiBuffer midi;

    const auto vocalBlock = [&]
    {
        fillSine (buffer, s.samplePosition, s.sampleRate, s.vocalLevelDb);
        s.vocal().processBlock (buffer, midi);
    };
    const auto instBlock = [&]
    {
        fillSine (buffer, s.samplePosition, s.sampleRate, s.instLevelDb);
        s.inst->processBlock (buffer, midi);
    };

    for (int b = 0; b < blocks; ++b)
    {
        vocalBlock();

        if (! (gaps > 0 && b >= every && b / every <= gaps && b % every < gapBlocks))
            instBlock();

        s.advance();

        if (b % growthRound == 0)
            RecordListGrowth::growAllNow();
    }

    RecordListGrowth::growAllNow();
    stopMeasuring (s.vocal());
    StopBlocks counted;
    const auto& slot = *s.vocal().ownSlot;
    const auto countBytes = [] (auto&& block)
    {
        AllocationCountScope scope;
        block();
        return scope.bytes();
    };

    counted.vocalStopBytes = countBytes (vocalBlock);
    EXPECT_TRUE (slot.ownSections[0].done.load()) << "the Vocal handed its side in";
    counted.instStopBytes = countBytes (instBlock);
    s.advance();
    EXPECT_TRUE (slot.instSections[0].done.load()) << "the Inst handed its side in";
    counted.handOverBytes = countBytes (vocalBlock);
    instBlock();
    s.advance();

    RecordListGrowth::growAllNow();
    EXPECT_TRUE (s.vocal().sections[0].frozen.load()) << "the run was taken over";

    counted.pickUpBytes = countBytes (vocalBlock);
    return counted;
}

struct StopCase
{
    const char* name;
    bool timeline;
};

const StopCase stopCases[] {
    { "on the host's timeline", true },
    { "no position from the host", false },
};
} // namespace

// The blocks that end a run allocate nothing, however often a side was
// away, and the take-over off the audio thread gives the section the span
// both sides measured.
TEST (RealtimeAllocation, TheBlocksThatEndARunAllocateNothingHoweverManyBreaks)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    for (const auto& c : stopCases)
    {
        for (const int gaps : { 0, 10, 60 })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", " << gaps << " gaps");
            Session s (1);
            s.run (5);
            const auto counted = runAndStop (s, c.timeline, 60.0, gaps);
            const auto& section = s.vocal().sections[0];

            EXPECT_EQ (counted.vocalStopBytes, 0);
            EXPECT_EQ (counted.instStopBytes, 0);
            EXPECT_EQ (counted.handOverBytes, 0);
            EXPECT_EQ (counted.pickUpBytes, 0);
            EXPECT_NEAR (section.analysisSeconds.load(), 60.0 - 0.1 * gaps, 0.05) << "the span both sides measured";
            EXPECT_NEAR (section.gainDb.load(), 6.0f, 0.01f);
        }
    }
}

namespace
{
/** What the audio threads allocated in each block that ends a long MATCH
    run of every Vocal of a session. */
struct LongRunStop
{
    long count = 0, bytes = 0;   // over all the blocks that end the run
    int takenOver = 0;           // Vocals whose run was taken over
};

/** A `minutes`-long run of MATCH on section A of every Vocal in blocks of
    1024, with or without positions from the host, in which the Inst's track
    gets no block `gaps` times for 0.1 s, spread evenly. The record-growth
    thread's rounds (four a second of real time) are stood in for every
    quarter of a second of the run, as a run played in real time gets them.
    Then STOP on every Vocal, and each block that ends the run is counted:
    every Vocal's stop, the Inst's, every Vocal's hand-over, and after the
    take-over (a round of the growth thread) every Vocal's next block. */
LongRunStop runLongAndStop (int numVocals, bool timeline, double minutes, int gaps)
{
    Session s (numVocals, 48000.0, 1024);
    for (auto& h : s.heads)
        h.hasPosition = timeline;
    s.run (5);

    for (auto& v : s.vocals)
        startMeasuring (*v, 0);

    const auto blocks = s.blocksFor (minutes * 60.0);
    const auto every = blocks / (gaps + 1);
    const auto gapBlocks = s.blocksFor (0.1);
    const auto growthRound = s.blocksFor (0.25);
    juce::AudioBuffer<float> buffer (2, s.blockSize);
    juce::MidiBuffer midi;

    const auto vocalBlock = [&] (QuorvaneProcessor& v)
    {
        fillSine (buffer, s.samplePosition, s.sampleRate, s.vocalLevelDb);
        v.processBlock (buffer, midi);
    };
    const auto instBlock = [&]
    {
        fillSine (buffer, s.samplePosition, s.sampleRate, s.instLevelDb);
        s.inst->processBlock (buffer, midi);
    };

    for (int b = 0; b < blocks; ++b)
    {
        for (auto& v : s.vocals)
            vocalBlock (*v);

        if (! (gaps > 0 && b >= every && b / every <= gaps && b % every < gapBlocks))
            instBlock();

        s.advance();

        if (b % growthRound == 0)
            RecordListGrowth::growAllNow();
    }

    RecordListGrowth::growAllNow();

    for (auto& v : s.vocals)
        stopMeasuring (*v);

    LongRunStop counted;
    const auto countBlock = [&] (auto&& block)
    {
        AllocationCountScope scope;
        block();
        counted.count += scope.count();
        counted.bytes += scope.bytes();
    };

    for (auto& v : s.vocals)
        countBlock ([&] { vocalBlock (*v); });

    countBlock (instBlock);
    s.advance();

    for (auto& v : s.vocals)
        countBlock ([&] { vocalBlock (*v); });

    RecordListGrowth::growAllNow();

    for (auto& v : s.vocals)
    {
        countBlock ([&] { vocalBlock (*v); });

        if (v->sections[0].frozen.load())
        {
            ++counted.takenOver;
            EXPECT_NEAR (v->sections[0].gainDb.load(), 6.0f, 0.01f) << "the run's gain";
        }
    }

    return counted;
}
} // namespace

struct LongRunCase
{
    bool timeline;
    int vocals, gaps;
};

class LongRunEnd : public testing::TestWithParam<LongRunCase>
{
};

// The blocks that end a run of twenty minutes allocate nothing, with or
// without positions, with no gaps and with a thousand, for one Vocal and for
// four: each side hands on the record it measured into, which grew ahead off
// the audio thread, and the take-over is made off it too. (One case a test,
// so that they run side by side.)
TEST_P (LongRunEnd, TheBlocksThatEndATwentyMinuteRunAllocateNothing)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto c = GetParam();
    const auto counted = runLongAndStop (c.vocals, c.timeline, 20.0, c.gaps);
    std::printf ("[ end  ] %-28s %d Vocals, %4d gaps: %ld allocations, %ld bytes\n",
                 c.timeline ? "on the host's timeline" : "no position from the host", c.vocals, c.gaps, counted.count, counted.bytes);
    EXPECT_EQ (counted.takenOver, c.vocals) << "every run was taken over";
    EXPECT_EQ (counted.count, 0);
    EXPECT_EQ (counted.bytes, 0);
}

INSTANTIATE_TEST_SUITE_P (RealtimeAllocation, LongRunEnd,
                          testing::Values (LongRunCase { true, 1, 0 }, LongRunCase { true, 1, 1000 }, LongRunCase { true, 4, 0 },
                                           LongRunCase { true, 4, 1000 }, LongRunCase { false, 1, 0 }, LongRunCase { false, 1, 1000 },
                                           LongRunCase { false, 4, 0 }, LongRunCase { false, 4, 1000 }),
                          [] (const testing::TestParamInfo<LongRunCase>& info)
                          {
                              const auto& c = info.param;
                              return std::string (c.timeline ? "Timeline" : "NoPosition") + std::to_string (c.vocals) + "Vocals"
                                     + std::to_string (c.gaps) + "Gaps";
                          });

// A take-over that finds no memory for its lists, at whichever allocation,
// makes nothing and throws nothing: it runs on the record-growth thread (or
// an offline render's audio thread), which an escaping exception would end
// with the host. The section then keeps what it had, as after any run that
// makes nothing.
TEST (RealtimeAllocation, ATakeOverWithoutMemoryMakesNothing)
{
    RunRecord own, inst;
    constexpr int frames = 50, frameSamples = 4800;

    for (int k = 0; k < frames; ++k)
    {
        own.weighted.frames.push_back ({ 1.0e-3 * frameSamples, frameSamples });
        inst.weighted.frames.push_back ({ 1.0e-2 * frameSamples, frameSamples });
        own.custom.frames.push_back ({ 1.0e-3 * frameSamples, frameSamples, 1 });
        inst.custom.frames.push_back ({ 1.0e-2 * frameSamples, frameSamples, 1 });
    }

    for (auto* r : { &own, &inst })
    {
        r->measured = (std::int64_t) frames * frameSamples;
        r->largestBlock = 480;
    }

    const auto seconds = (float) frames * 0.1f;
    long needed = 0;
    {
        AllocationCountScope scope;
        const auto whole = RunTakeOver::make (&own, &inst, 48000.0, seconds, seconds);
        needed = scope.count();
        EXPECT_TRUE (whole.made);
    }
    ASSERT_GT (needed, 0);

    for (long allowed = 0; allowed < needed; ++allowed)
    {
        TakenOverRun made;
        {
            AllocationCountScope scope (allowed);
            made = RunTakeOver::make (&own, &inst, 48000.0, seconds, seconds);
        }
        EXPECT_FALSE (made.made) << "memory for " << allowed << " of its " << needed << " allocations";
    }

    // With the memory back, the same records make the run.
    EXPECT_TRUE (RunTakeOver::make (&own, &inst, 48000.0, seconds, seconds).made);
}

namespace
{
/** Holds the record-growth thread in one of its rounds until let go, as a
    thread that has fallen behind: no list the audio threads append to
    gets its next chunk ahead, and each one they need they make themselves.
    Nothing may run a round of its own (RecordListGrowth::growAllNow) while
    it holds. */
class GrowthHeldUp final : public GrowableRecord
{
public:
    GrowthHeldUp()
    {
        RecordListGrowth::add (this);
        RecordListGrowth::wake();
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return holding; });
    }

    ~GrowthHeldUp() override
    {
        letGo();
        RecordListGrowth::remove (this);
    }

    void letGo()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            released = true;
        }
        changed.notify_all();
    }

    void growAhead() override
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (released)
            return;

        holding = true;
        changed.notify_all();
        changed.wait (lock, [this] { return released; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, released = false;
};

enum class Side { vocal, inst };

/** A chunk of one of a run record's lists that cannot be had mid-run. A
    record's first chunks hold 1024 of the clock's 10 ms pieces and 256
    of the 100 ms frames (RunRecord.cpp); each next one is twice as large,
    so in a run of under 30 s the second chunk of each list is the only
    one of its size made on a side's audio thread. */
struct RefusedChunk
{
    const char* what;
    Side side;
    unsigned long bytes;   // 0: none refused
};

const RefusedChunk refusedChunks[] {
    { "nothing refused", Side::vocal, 0 },
    { "the Vocal's places of its pieces", Side::vocal, 2048 * sizeof (std::int64_t) },
    { "the Vocal's pieces", Side::vocal, 2048 * sizeof (AnalysisFrame) },
    { "the Vocal's custom pieces", Side::vocal, 2048 * sizeof (CustomRmsFrame) },
    { "the Vocal's frames", Side::vocal, 512 * sizeof (AnalysisFrame) },
    { "the Vocal's custom frames", Side::vocal, 512 * sizeof (CustomRmsFrame) },
    { "the Inst's places of its pieces", Side::inst, 2048 * sizeof (std::int64_t) },
    { "the Inst's custom pieces", Side::inst, 2048 * sizeof (CustomRmsFrame) },
};
} // namespace

// The lists of a run's record are read side by side, entry for entry (a
// piece with its place, the custom pieces and frames with the K-weighted
// ones): one entry that a list could not store would pair every later one
// with the wrong one. A run in which the growth thread fell behind, and one
// chunk of one list could not be had on either side's audio thread, ends
// without a result: the section gets back what it held before, and its
// gain stays. With every chunk had, the same run gives its result.
TEST (RealtimeAllocation, ARunWhoseRecordCouldNotStoreAnEntryEndsWithoutAResult)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    for (const auto& c : refusedChunks)
    {
        SCOPED_TRACE (c.what);
        Session s (1);
        s.run (5);

        // A first run gives the section its result: the Inst 6 dB louder.
        s.startAndRun (s.vocal(), 0, 3.0);
        s.stopAndSettle (s.vocal());
        const auto& section = s.vocal().sections[0];
        ASSERT_TRUE (section.frozen.load());
        ASSERT_NEAR (section.gainDb.load(), 6.0f, 0.01f);
        const auto seconds = section.analysisSeconds.load();

        // The next run, the Inst 10 dB louder, on the host's timeline; the
        // Inst's track gets no block for 0.1 s at 2 s, so that both sides
        // hand in their pieces and are paired by their places.
        s.instLevelDb = s.vocalLevelDb + 10.0f;
        const auto blocks = s.blocksFor (28.0);
        const auto gapFrom = s.blocksFor (2.0), gapTo = gapFrom + s.blocksFor (0.1);
        juce::AudioBuffer<float> buffer (2, s.blockSize);
        juce::MidiBuffer midi;
        allocationsRefused() = 0;

        const auto sideBlock = [&] (QuorvaneProcessor& p, Side side, float levelDb, bool refusing)
        {
            fillSine (buffer, s.samplePosition, s.sampleRate, levelDb);

            if (refusing && c.side == side && allocationsRefused() == 0)
                refuseNextAllocationOf (c.bytes);

            p.processBlock (buffer, midi);
            refuseNextAllocationOf (0);
        };
        const auto cycle = [&] (bool instPlays, bool refusing)
        {
            sideBlock (s.vocal(), Side::vocal, s.vocalLevelDb, refusing);

            if (instPlays)
                sideBlock (*s.inst, Side::inst, s.instLevelDb, refusing);

            s.advance();
        };

        {
            GrowthHeldUp held;
            s.vocal().beginSectionMeasurement (0);

            // Nothing is refused before the run is under way: its records
            // were made ahead, before the growth thread was held up.
            for (int b = 0; b < blocks; ++b)
                cycle (b < gapFrom || b >= gapTo, b >= s.blocksFor (1.0));

            // STOP, and the blocks in which both sides hand in their part.
            stopMeasuring (s.vocal());
            for (int b = 0; b < 3; ++b)
                cycle (true, false);
        }

        // The take-over, and the message thread's part of the run's end.
        RecordListGrowth::growAllNow();
        s.run (3);
        s.vocal().handleUpdateNowIfNeeded();

        if (c.bytes == 0)
        {
            EXPECT_EQ (allocationsRefused(), 0);
            ASSERT_TRUE (section.frozen.load());
            EXPECT_NEAR (section.gainDb.load(), 10.0f, 0.01f) << "the run's result";
            EXPECT_NEAR (section.analysisSeconds.load(), 28.0 - 0.1, 0.05) << "the span both sides measured";
        }
        else
        {
            ASSERT_EQ (allocationsRefused(), 1) << "the chunk was needed, and refused";
            EXPECT_TRUE (section.frozen.load()) << "the result held before the run";
            EXPECT_NEAR (section.gainDb.load(), 6.0f, 0.01f) << "the gain held before the run";
            EXPECT_FLOAT_EQ (section.analysisSeconds.load(), seconds);
        }
    }
}

// The marks a side makes of the other's count are its record's too: a mark
// that could not be stored (its chunk could not be had) leaves the placement
// worked out from them wrong, and fails the record as any other list does.
// The take-over makes nothing of it, and makes the run of the same records
// when every mark was stored.
TEST (RealtimeAllocation, AMarkThatCouldNotBeStoredFailsTheRecord)
{
    for (const bool refused : { false, true })
    {
        SCOPED_TRACE (refused ? "a chunk of marks refused" : "every mark stored");
        RunRecord own, inst;
        constexpr int frames = 50, frameSamples = 4800, block = 480;

        for (int k = 0; k < frames; ++k)
        {
            own.weighted.frames.push_back ({ 1.0e-3 * frameSamples, frameSamples });
            inst.weighted.frames.push_back ({ 1.0e-2 * frameSamples, frameSamples });
            own.custom.frames.push_back ({ 1.0e-3 * frameSamples, frameSamples, 1 });
            inst.custom.frames.push_back ({ 1.0e-2 * frameSamples, frameSamples, 1 });
        }

        // The Vocal's side reads the Inst's count as one block ahead of its
        // own at every block but the first, and again a block ahead of that
        // every 50 ms: a side that marks a drift of its other side for
        // seconds on end, past its record's first chunk of 64 marks.
        RunPlaces places;
        places.reset (&own);
        std::int64_t instMeasured = 0;
        allocationsRefused() = 0;

        if (refused)
            refuseNextAllocationOf (128 * sizeof (RunRecord::Mark));

        for (int b = 0; b < frames * frameSamples / block; ++b)
        {
            places.fed (block, 2400, [&] { return std::pair<std::int64_t, int> { instMeasured, block }; });
            instMeasured += block + (b % 5 == 4 ? 2400 : 0);
        }

        refuseNextAllocationOf (0);
        ASSERT_GT (places.markCount, 64u);
        EXPECT_EQ (allocationsRefused(), refused ? 1 : 0);
        EXPECT_EQ (own.failed(), refused);
        EXPECT_EQ (own.marks.size(), places.markCount - (refused ? 1u : 0u));

        own.measured = places.measured;
        own.largestBlock = places.largestBlock;
        inst.measured = instMeasured;
        inst.largestBlock = block;
        const auto seconds = (float) frames * 0.1f;
        EXPECT_EQ (RunTakeOver::make (&own, &inst, 48000.0, seconds, seconds).made, ! refused);
    }
}
