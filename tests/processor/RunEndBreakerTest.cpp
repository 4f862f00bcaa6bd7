// The blocks that end a long MATCH run, taken the ways a session ends one:
// in each measurement mode, in small blocks, with the host's reactivation or
// the section's automation moving the run on instead of STOP, and runs in a
// row. Each block that ends the run (every Vocal's stop, the Inst's, the
// Vocal's hand-over and the blocks after the take-over) is counted on the
// audio thread that runs it; the record-growth thread's rounds (which also
// take runs over) are stood in every quarter of a second of the run and
// between the blocks that end it, as a run played in real time gets them.

#include "MeasurementHarness.h"

#include "../support/AllocationCounter.h"

#include <cstdio>

using namespace qvn::test;

namespace
{
struct EndCase
{
    const char* name;
    int mode = 0;              // LUFS, K-RMS, Custom
    int block = 1024;
    bool timeline = true;
    int gaps = 0;              // the Inst's track away for 0.1 s, spread evenly
    bool bySection = false;    // automation moves the run to section B instead of STOP
    int runs = 1;              // runs in a row on section A, each ended the same way
    bool offline = false;      // an export far faster than real time: no growth round stood in
};

struct EndCounted
{
    long count = 0, bytes = 0;
    float gainDb = 0.0f;
};

EndCounted playAndEnd (const EndCase& c, double minutes)
{
    Session s (1, 48000.0, c.block);
    for (auto& h : s.heads)
        h.hasPosition = c.timeline;
    for (auto* p : s.all())
        p->setNonRealtime (c.offline);
    for (auto* p : s.all())
        p->applyMeasurementSettings (c.mode, 3.0f);
    s.run (5);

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

    EndCounted counted;
    for (int run = 0; run < c.runs; ++run)
    {
        startMeasuring (s.vocal(), 0);
        const auto blocks = s.blocksFor (minutes * 60.0);
        const auto every = blocks / (c.gaps + 1);
        const auto gapBlocks = s.blocksFor (0.1);
        const auto growthRound = s.blocksFor (0.25);

        for (int b = 0; b < blocks; ++b)
        {
            vocalBlock();
            if (! (c.gaps > 0 && b >= every && b / every <= c.gaps && b % every < gapBlocks))
                instBlock();
            s.advance();
            if (! c.offline && b % growthRound == 0)
                RecordListGrowth::growAllNow();
        }
        if (! c.offline)
            RecordListGrowth::growAllNow();

        if (c.bySection)
            setParam (s.vocal(), ids::section, 1.0f);
        else
            stopMeasuring (s.vocal());

        // Every block until the run is taken over (the section switch waits
        // 120 ms of the Vocal's blocks), and three more.
        long count = 0, bytes = 0;
        int after = -1;
        for (int b = 0; b < s.blocksFor (1.0) && after < 3; ++b)
        {
            for (const auto& block : { std::function<void()> (vocalBlock), std::function<void()> (instBlock) })
            {
                AllocationCountScope scope;
                block();
                count += scope.count();
                bytes += scope.bytes();
            }
            s.advance();
            for (auto* p : s.all())
                p->handleUpdateNowIfNeeded();
            if (! c.offline)
                RecordListGrowth::growAllNow();
            if (after >= 0 || s.vocal().sections[0].frozen.load())
                ++after;
        }
        EXPECT_GE (after, 0) << "run " << run << " was taken over";
        counted.count += count;
        counted.bytes += bytes;
        counted.gainDb = s.vocal().sections[0].gainDb.load();

        if (c.bySection)
        {
            // Back to A, the run on B ended by STOP, before the next run.
            stopMeasuring (s.vocal());
            s.run (10);
            setParam (s.vocal(), ids::section, 0.0f);
            s.run (30);
        }
        s.run (5);
    }
    return counted;
}

class RunEndBreaker : public testing::TestWithParam<EndCase>
{
};
} // namespace

// The blocks that end a twenty-minute run allocate nothing, whichever way
// the run ends and in whichever mode it measured; the run's gain is the
// sines' 6 dB.
TEST_P (RunEndBreaker, TheBlocksThatEndATwentyMinuteRunAllocateNothing)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto c = GetParam();
    const auto counted = playAndEnd (c, 20.0);
    std::printf ("[ end  ] %-60s %ld allocations, %ld bytes, gain %+.3f\n", c.name, counted.count, counted.bytes, counted.gainDb);
    EXPECT_NEAR (counted.gainDb, 6.0f, 0.01f);
    EXPECT_EQ (counted.count, 0);
    EXPECT_EQ (counted.bytes, 0);
}

INSTANTIATE_TEST_SUITE_P (RunEnd, RunEndBreaker,
                          testing::Values (EndCase { "KRmsTimeline1000Gaps", 1, 1024, true, 1000 },
                                           EndCase { "CustomTimeline1000Gaps", 2, 1024, true, 1000 },
                                           EndCase { "CustomNoPosition1000Gaps", 2, 1024, false, 1000 },
                                           EndCase { "Timeline32SampleBlocks1000Gaps", 0, 32, true, 1000 },
                                           EndCase { "NoPosition32SampleBlocks1000Gaps", 0, 32, false, 1000 },
                                           EndCase { "TimelineBySectionAutomation", 0, 1024, true, 1000, true },
                                           EndCase { "NoPositionBySectionAutomation", 0, 1024, false, 1000, true },
                                           EndCase { "TimelineTwoRunsInARow", 0, 1024, true, 1000, false, 2 },
                                           EndCase { "CustomTimelineTwoRunsInARow", 2, 1024, true, 0, false, 2 }),
                          [] (const testing::TestParamInfo<EndCase>& info) { return std::string (info.param.name); });

// An export rendered far faster than real time: the record-growth thread
// runs only its own rounds (four a second of the wall clock) while twenty
// minutes are rendered in seconds, so the blocks may have to make what it
// had no round to make, and the run is taken over in the block that finds
// both sides in, as no other thread keeps pace; the run's result is the
// same.
TEST (RunEndBreakerOffline, AnExportFasterThanRealTimeGivesTheSameResult)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    for (const auto& [timeline, mode] : { std::pair { true, 0 }, std::pair { false, 2 } })
        {
            EndCase c { timeline ? "offline, timeline" : "offline, no position", mode, 256, timeline, 1000 };
            c.offline = true;
            const auto counted = playAndEnd (c, 20.0);
            std::printf ("[ end  ] %-40s mode %d: %ld allocations, %ld bytes, gain %+.3f\n", c.name, c.mode, counted.count, counted.bytes, counted.gainDb);
            EXPECT_NEAR (counted.gainDb, 6.0f, 0.01f) << c.name << ", mode " << c.mode;
        }
}
