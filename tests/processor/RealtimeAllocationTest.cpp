// Counts heap allocations made on the calling thread while a flag is set, to
// show that linking a new partner costs the audio thread no allocation, and
// that the blocks ending a MATCH run allocate nothing: each side hands its
// record on as it is, and the take-over is done off the audio thread.

#include "MeasurementHarness.h"

#include "../support/AllocationCounter.h"

#include <cstdio>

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
