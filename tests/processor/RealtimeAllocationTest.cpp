// Counts heap allocations made on the calling thread while a flag is set, to
// show that linking a new partner costs the audio thread no allocation, and
// that the blocks ending a MATCH run allocate only the lists they hand on.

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
    long takeOverCount = 0;    // the Vocal's block that takes the run over
    long takeOverBytes = 0;
};

/** A run of MATCH on section A in which the Inst's track gets no block
    `gaps` times for 0.1 s, spread evenly; then STOP, the Vocal's block
    (its side handed in), the Inst's, and the Vocal's again (the take-over),
    each counted. With `timeline` the host gives each block its position,
    otherwise none (the sides are placed by their counts of each other). */
StopBlocks runAndStop (Session& s, bool timeline, double seconds, int gaps)
{
    for (auto& h : s.heads)
        h.hasPosition = timeline;

    startMeasuring (s.vocal(), 0);
    const auto blocks = s.blocksFor (seconds);
    const auto every = blocks / (gaps + 1);
    const auto gapBlocks = s.blocksFor (0.1);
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
    }

    stopMeasuring (s.vocal());
    StopBlocks counted;
    const auto& slot = *s.vocal().ownSlot;

    {
        AllocationCountScope scope;
        vocalBlock();
        counted.vocalStopBytes = scope.bytes();
    }

    EXPECT_TRUE (slot.ownSections[0].done.load()) << "the Vocal handed its side in";

    {
        AllocationCountScope scope;
        instBlock();
        counted.instStopBytes = scope.bytes();
    }

    s.advance();
    EXPECT_TRUE (slot.instSections[0].done.load()) << "the Inst handed its side in";

    {
        AllocationCountScope scope;
        vocalBlock();
        counted.takeOverCount = scope.count();
        counted.takeOverBytes = scope.bytes();
    }

    EXPECT_TRUE (s.vocal().sections[0].frozen.load()) << "the run was taken over";
    return counted;
}

/** Bytes of the lists a section holds (what a take-over has to allocate). */
long listBytes (const QuorvaneProcessor::SectionState& s)
{
    auto bytes = (long) ((s.selfHistory.capacity() + s.partnerHistory.capacity()) * sizeof (double));

    for (const auto* frames : { s.selfFrames.get(), s.partnerFrames.get() })
        if (frames != nullptr)
            bytes += (long) (frames->capacity() * sizeof (AnalysisFrame));

    for (const auto* frames : { s.customSelfFrames.get(), s.customPartnerFrames.get() })
        if (frames != nullptr)
            bytes += (long) (frames->capacity() * sizeof (CustomRmsFrame));

    return bytes;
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

// The places a side publishes at its stop are as long as its run's breaks,
// not the storage its audio thread keeps them in while the run measures.
TEST (RealtimeAllocation, AShortRunsStopPublishesOnlyWhatItsRunUsed)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    for (const auto& c : stopCases)
    {
        for (const int gaps : { 0, 3 })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", " << gaps << " gaps");
            Session s (1);
            s.run (5);
            const auto counted = runAndStop (s, c.timeline, 2.0, gaps);
            std::printf ("[ stop ] %-28s %d gaps: Vocal's stop %6ld bytes, Inst's stop %6ld bytes\n", c.name, gaps,
                         counted.vocalStopBytes, counted.instStopBytes);

            // Two seconds of levels and frames, and a few breaks, fit well
            // within 8 KB.
            EXPECT_LT (counted.vocalStopBytes, 8192);
            EXPECT_LT (counted.instStopBytes, 8192);
        }
    }
}

// The block that takes a run over allocates the lists it gives the section
// and nothing for placing the two sides, however often a side was away.
TEST (RealtimeAllocation, TakingARunOverAllocatesOnlyTheSectionsListsHoweverManyBreaks)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    for (const auto& c : stopCases)
    {
        long countWithFewGaps = -1;

        for (const int gaps : { 10, 60 })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", " << gaps << " gaps");
            Session s (1);
            s.run (5);
            const auto counted = runAndStop (s, c.timeline, 60.0, gaps);
            const auto& section = s.vocal().sections[0];
            const auto lists = listBytes (section);
            std::printf ("[ take ] %-28s %2d gaps: %2ld allocations, %7ld bytes for %7ld bytes of lists, length %.2f s\n",
                         c.name, gaps, counted.takeOverCount, counted.takeOverBytes, lists, section.analysisSeconds.load());

            EXPECT_NEAR (section.analysisSeconds.load(), 60.0 - 0.1 * gaps, 0.05) << "the span both sides measured";
            EXPECT_LE (counted.takeOverBytes, lists + 1024) << "beyond the section's lists, only their few headers";

            if (countWithFewGaps < 0)
                countWithFewGaps = counted.takeOverCount;
            else
                EXPECT_EQ (counted.takeOverCount, countWithFewGaps) << "as many allocations as with fewer gaps";
        }
    }
}
