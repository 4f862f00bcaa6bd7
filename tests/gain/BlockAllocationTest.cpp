// Counts the heap allocations of whole processBlock calls (a replaced global
// operator new, counting only on this thread and only around the calls) and
// checks that there are none, with the record-growth thread's rounds run
// between the host's cycles, four a second of audio as that thread makes
// them (so that the count does not hang on how fast another thread runs);
// and that steady blocks never wait for a processor mutex.

#include "GainTestUtils.h"

#include "../support/AllocationCounter.h"

#include "dsp/RecordListGrowth.h"

#include <future>

using namespace qvn::test;

namespace
{
struct Tally
{
    long allocations = 0;
    long blocksWithAllocations = 0;
};

/** Runs the session block by block, counting the allocations of each
    processBlock, with a round of the growth thread every quarter of a
    second of audio. */
Tally runCounted (Session& s, int blocks, int blockSize)
{
    Tally t;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto roundEvery = std::max (1, s.blocksFor (0.25));

    for (int b = 0; b < blocks; ++b)
    {
        if (b % roundEvery == 0)
            RecordListGrowth::growAllNow();

        for (auto* p : s.all())
        {
            fillSine (buffer, s.samplePosition, s.sampleRate, p == s.inst.get() ? s.instLevelDb : s.vocalLevelDb);

            long counted = 0;
            {
                AllocationCountScope scope;
                p->processBlock (buffer, midi);
                counted = scope.count();
            }

            t.allocations += counted;
            t.blocksWithAllocations += counted > 0 ? 1 : 0;
        }

        s.advance();
    }

    return t;
}

class BlockAllocation : public ProcessorTest
{
};
} // namespace

TEST_F (BlockAllocation, IdleVocalAndInstAllocateNothing)
{
    Session s (1, 48000.0, 512);
    s.run (10);

    const auto t = runCounted (s, 3000, 512);
    EXPECT_EQ (t.allocations, 0);
    EXPECT_EQ (t.blocksWithAllocations, 0);
}

TEST_F (BlockAllocation, MeasuringAllocatesNothingAsTheRecordsGrow)
{
    Session s (2, 48000.0, 512);
    s.run (10);
    startMeasuring (s.vocal (0), 0);
    startMeasuring (s.vocal (1), 0);
    s.run (2);

    // Half an hour: the records the runs measure into grow far past their
    // first chunks, into storage the growth thread made ahead, so the audio
    // thread allocates nothing at all.
    const auto longRun = runCounted (s, s.blocksFor (30.0 * 60.0), 512);
    EXPECT_EQ (longRun.allocations, 0);
    EXPECT_EQ (longRun.blocksWithAllocations, 0);

    // The measurements are still intact and cover the whole run.
    EXPECT_GT (s.vocal (0).ownSlot->instSections[0].elapsedSeconds.load(), 30.0f * 60.0f);
    const auto* own = s.vocal (0).ownRecorder.current();
    const auto* inst = s.inst->perVocalStates[0]->recorder.current();
    ASSERT_NE (own, nullptr);
    ASSERT_NE (inst, nullptr);
    EXPECT_EQ (own->weighted.frames.size(), inst->weighted.frames.size());
    EXPECT_GT (own->weighted.frames.size(), 30u * 600u - 10u);
    EXPECT_EQ (own->custom.frames.size(), own->weighted.frames.size());
    EXPECT_GT (own->weighted.pieces.size(), 30u * 6000u - 100u);
}

TEST_F (BlockAllocation, SteadyBlocksRunWhileEveryProcessorMutexIsHeld)
{
    // With no partner or weighting change pending, the audio path takes no
    // processor mutex but the result pickup's try-lock, so blocks go on while
    // the message thread holds all of them.
    Session s (2, 48000.0, 512);
    s.run (10);
    startMeasuring (s.vocal (0), 0);
    s.run (s.blocksFor (0.5));

    std::vector<std::unique_lock<std::mutex>> held;

    for (auto* p : s.all())
    {
        held.emplace_back (p->partnerMutex);
        held.emplace_back (p->settingsMutex);
        held.emplace_back (p->analysisMutex);
    }

    auto audio = std::async (std::launch::async, [&s] { s.run (s.blocksFor (1.0)); });
    const auto finished = audio.wait_for (std::chrono::seconds (20)) == std::future_status::ready;

    held.clear();
    audio.get();
    EXPECT_TRUE (finished);

    stopMeasuring (s.vocal (0));
    s.run (3);
    EXPECT_TRUE (s.vocal (0).sections[0].frozen.load());
}

TEST_F (BlockAllocation, HoursOnOneSectionKeepTheLiveIntegratedValueBoundedAndRight)
{
    // Two hours of playback on one section without a measurement, the way
    // loop playback or a project without section automation runs: the live
    // integrated value costs no allocation, keeps no list of blocks, and
    // still reads the gated loudness of everything since the section began.
    Session s (1, 48000.0, 512);
    s.run (10);

    const auto t = runCounted (s, s.blocksFor (2.0 * 3600.0), 512);
    EXPECT_EQ (t.allocations, 0);
    EXPECT_TRUE (s.vocal().liveMomentaryMeter.getBlockEnergies().empty());
    EXPECT_TRUE (s.inst->liveMomentaryMeter.getBlockEnergies().empty());

    // A steady sine: every block has the same level, so the gated value is
    // that of any block; an exactly gated meter on a minute of it agrees.
    LoudnessMeter exact;
    exact.prepare (48000.0, 2, 0.4);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < s.blocksFor (60.0); ++b)
    {
        fillSine (buffer, (std::int64_t) b * 512, 48000.0, s.vocalLevelDb);
        exact.processBlock (buffer);
    }

    EXPECT_NEAR (s.vocal().ownSlot->liveIntegrated.load(), exact.getIntegratedLUFS(), 0.01f);
    EXPECT_NEAR (s.inst->ownSlot->liveIntegrated.load(), exact.getIntegratedLUFS() + (s.instLevelDb - s.vocalLevelDb), 0.01f);
}
