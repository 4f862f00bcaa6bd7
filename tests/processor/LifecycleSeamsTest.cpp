// What a reactivation of the host's engine (prepareToPlay) does to the Inst's
// own INST run, to an editor section request and what a recomputation does to
// a section with one empty history. INST levels are checked against
// libebur128 run on exactly the samples the run was fed.

#include "MeasurementHarness.h"

#include <ebur128.h>

#include <atomic>
#include <thread>

using namespace qvn::test;

namespace
{
using LifecycleSeams = ProcessorTest;

/** Feeds an Inst instance 1 kHz sine blocks at the rate and block size of its
    last prepareToPlay, keeping the samples of the stretch being recorded. */
struct InstFeed
{
    QuorvaneProcessor& inst;
    double rate;
    int block;
    std::int64_t position = 0;
    bool recording = false;
    std::vector<float> recorded;   // interleaved stereo, at `recordedRate`
    double recordedRate = 0.0;

    void prepare (double newRate, int newBlock)
    {
        rate = newRate;
        block = newBlock;
        inst.setPlayConfigDetails (2, 2, rate, block);
        inst.prepareToPlay (rate, block);
    }

    void feed (double seconds, float levelDb)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto blocks = (int) std::ceil (seconds * rate / block);

        for (int b = 0; b < blocks; ++b)
        {
            fillSine (buffer, position, rate, levelDb);
            position += block;

            if (recording)
            {
                recordedRate = rate;
                for (int i = 0; i < block; ++i)
                    for (int c = 0; c < 2; ++c)
                        recorded.push_back (buffer.getSample (c, i));
            }

            inst.processBlock (buffer, midi);
        }
    }

    double referenceLufs() const
    {
        auto* st = ebur128_init (2, (unsigned long) recordedRate, EBUR128_MODE_I);
        ebur128_add_frames_float (st, recorded.data(), recorded.size() / 2);
        double out = -HUGE_VAL;
        ebur128_loudness_global (st, &out);
        ebur128_destroy (&st);
        return out;
    }
};

/** The INST button's STOP, as the window makes it. */
void pressInstStop (QuorvaneProcessor& p)
{
    if (p.instMeasuring.exchange (false))
        p.stopInstMeasurement();
}

struct ReactivationCase
{
    const char* name;
    bool stopBefore;     // STOP pressed before the reactivation, else the run is still going
    int blocksBetween;   // blocks between STOP and the reactivation
    double rate1;
    int block1;
    double rate2;
    int block2;
};

// An INST run measures 1 s at -20 dB and 1 s at -14 dB. Either it is stopped
// and the host reactivates the engine before (or after) the next block, or
// the reactivation comes in the middle of the run. The result is the level of
// what the run was fed before the STOP or the reactivation, whichever came
// first; the -8 dB fed afterwards must not count.
const ReactivationCase reactivationCases[] = {
    { "STOP, reactivation at the same rate and block size", true, 0, 48000.0, 480, 48000.0, 480 },
    { "STOP, reactivation at 96 kHz and 4097-sample blocks", true, 0, 48000.0, 480, 96000.0, 4097 },
    { "STOP, reactivation at 44.1 kHz and 33-sample blocks", true, 0, 48000.0, 512, 44100.0, 33 },
    { "STOP, one block, reactivation", true, 1, 48000.0, 480, 48000.0, 480 },
    { "run going, reactivation at the same rate and block size", false, 0, 48000.0, 480, 48000.0, 480 },
    { "run going, reactivation at 96 kHz and 4097-sample blocks", false, 0, 44100.0, 33, 96000.0, 4097 },
    { "run going, reactivation at 44.1 kHz and 1-sample blocks", false, 0, 96000.0, 4097, 44100.0, 1 },
};

TEST_F (LifecycleSeams, InstRunKeepsItsResultAcrossAReactivation)
{
    for (const auto& c : reactivationCases)
    {
        SCOPED_TRACE (c.name);
        QuorvaneProcessor inst;
        setRole (inst, 1);
        InstFeed f { inst, c.rate1, c.block1 };
        f.prepare (c.rate1, c.block1);
        f.feed (0.5, -30.0f);

        inst.startInstMeasurement();
        f.recording = true;
        f.feed (1.0, -20.0f);
        f.feed (1.0, -14.0f);

        f.recording = false;   // a block takes a stop before it measures

        if (c.stopBefore)
        {
            pressInstStop (inst);
            f.feed ((double) (c.blocksBetween * c.block1) / c.rate1, -14.0f);
        }

        f.prepare (c.rate2, c.block2);

        // Never "measuring" with nothing fed: the run has ended here.
        EXPECT_FALSE (inst.instMeasuring.load());
        EXPECT_TRUE (inst.instFrozen.load()) << "the result is there before the next block";

        f.feed (2.0, -8.0f);
        pressInstStop (inst);   // a press now finds no run to stop
        f.feed (0.1, -8.0f);

        // The window's fallback finish, as its timer would call it.
        for (int tick = 0; tick < 5; ++tick)
            inst.finalizeInst();

        const auto ref = f.referenceLufs();
        EXPECT_FALSE (inst.instMeasuring.load());
        EXPECT_TRUE (inst.instFrozen.load());
        EXPECT_NEAR (inst.instMeasuredLufs.load(), ref, 0.05);
        EXPECT_NEAR (inst.instMatchGain.load(), -18.0 - ref, 0.05);
        EXPECT_EQ (inst.instStopCounter.load(), inst.instFinalizedStop.load()) << "the stop is handled";

        const auto snap = inst.getInstLearnHistorySnapshot();
        EXPECT_TRUE (snap.valid);
        EXPECT_TRUE (snap.finalised);
    }
}

// The STOP comes from the message thread while the host's thread reactivates
// the engine and goes on processing; the window's fallback finish runs on the
// message thread too. Whichever ends the run, its result is the level of the
// -20 dB stretch before the reactivation, and nothing is measured afterwards.
TEST_F (LifecycleSeams, InstStopAndReactivationOnDifferentThreads)
{
    const double rate = 48000.0;
    const int block = 480;
    const int reactivateAt = 120;   // blocks of the run before the reactivation

    double ref = 0.0;
    {
        // libebur128 on the steady -20 dB stretch the run is fed.
        auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
        juce::AudioBuffer<float> buffer (2, block);
        std::vector<float> frames ((size_t) block * 2);
        for (int b = 0; b < reactivateAt; ++b)
        {
            fillSine (buffer, (std::int64_t) b * block, rate, -20.0f);
            for (int i = 0; i < block; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    frames[(size_t) (i * 2 + ch)] = buffer.getSample (ch, i);
            ebur128_add_frames_float (st, frames.data(), (size_t) block);
        }
        ebur128_loudness_global (st, &ref);
        ebur128_destroy (&st);
    }

    for (int stopAt = reactivateAt - 3; stopAt <= reactivateAt + 3; ++stopAt)
    {
        for (int repeat = 0; repeat < 4; ++repeat)
        {
            SCOPED_TRACE ("STOP after block " + std::to_string (stopAt) + ", repeat " + std::to_string (repeat));
            QuorvaneProcessor inst;
            setRole (inst, 1);
            inst.setPlayConfigDetails (2, 2, rate, block);
            inst.prepareToPlay (rate, block);
            inst.startInstMeasurement();

            std::atomic<int> blocksDone { 0 };
            std::thread host ([&]
            {
                juce::AudioBuffer<float> buffer (2, block);
                juce::MidiBuffer midi;

                for (int b = 0; b < reactivateAt + 60; ++b)
                {
                    if (b == reactivateAt)
                        inst.prepareToPlay (rate, block);

                    fillSine (buffer, (std::int64_t) b * block, rate, b < reactivateAt ? -20.0f : -8.0f);
                    inst.processBlock (buffer, midi);
                    blocksDone.store (b + 1);
                    std::this_thread::yield();
                }
            });

            while (blocksDone.load() < std::min (stopAt, reactivateAt + 59))
                std::this_thread::yield();

            pressInstStop (inst);

            while (blocksDone.load() < reactivateAt + 60)
                inst.finalizeInst();

            host.join();

            for (int tick = 0; tick < 5; ++tick)
                inst.finalizeInst();

            EXPECT_FALSE (inst.instMeasuring.load());
            ASSERT_TRUE (inst.instFrozen.load());
            EXPECT_NEAR (inst.instMeasuredLufs.load(), ref, 0.05);
            EXPECT_NEAR (inst.instMatchGain.load(), -18.0 - ref, 0.05);
        }
    }
}

// STOP on the INST run, pressed on the message thread while the host
// reactivates its engine on another: the window has cleared the run's flag
// but not yet counted the stop when the reactivation takes the run's result.
// The stop, counted afterwards, is finished once: neither the next blocks nor
// the window's fallback finish may read the freshly prepared meter again,
// which would replace the run's measured length with that of its blocks.
TEST_F (LifecycleSeams, InstStopCountedAfterAReactivationKeepsTheRunsLength)
{
    struct Case
    {
        const char* name;
        double rate2;
        int block2;
        int blocksBeforeFallback;   // blocks the host runs after the reactivation before the window's timer finishes
    };
    const Case cases[] = {
        { "same rate, no block before the window's finish", 48000.0, 480, 0 },
        { "same rate, blocks before the window's finish", 48000.0, 480, 20 },
        { "96 kHz, no block before the window's finish", 96000.0, 4097, 0 },
        { "44.1 kHz, one-sample blocks before the window's finish", 44100.0, 1, 300 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuorvaneProcessor inst;
        setRole (inst, 1);
        InstFeed feed { inst, 48000.0, 480 };
        feed.prepare (48000.0, 480);
        inst.startInstMeasurement();

        // 2.37 s: the run's own length, which the span of its 400 ms blocks
        // taken every 100 ms (2.3 s) does not match.
        feed.recording = true;
        feed.feed (2.37, -20.0f);
        feed.recording = false;
        const auto ref = feed.referenceLufs();

        ASSERT_TRUE (inst.instMeasuring.exchange (false));   // the window's STOP, first half
        feed.prepare (c.rate2, c.block2);                    // the host's reactivation, meanwhile
        inst.stopInstMeasurement();                           // the STOP's second half: the count

        ASSERT_TRUE (inst.instFrozen.load());
        EXPECT_NEAR (inst.instMeasuredLufs.load(), ref, 0.05);
        EXPECT_NEAR (inst.instAnalysisSeconds.load(), 2.37f, 1.0e-4f);

        if (c.blocksBeforeFallback > 0)
            feed.feed ((double) c.blocksBeforeFallback * c.block2 / c.rate2, -8.0f);

        for (int tick = 0; tick < 5; ++tick)
            inst.finalizeInst();   // the window's fallback finish

        feed.feed (0.2, -8.0f);

        EXPECT_EQ (inst.instFinalizedStop.load(), inst.instStopCounter.load());
        EXPECT_TRUE (inst.instFrozen.load());
        EXPECT_NEAR (inst.instMeasuredLufs.load(), ref, 0.05);
        EXPECT_NEAR (inst.instMatchGain.load(), -18.0 - ref, 0.05);
        EXPECT_NEAR (inst.instAnalysisSeconds.load(), 2.37f, 1.0e-4f) << "the run's length was rewritten";

        // The next run is finished from its own blocks as usual.
        inst.startInstMeasurement();
        feed.recording = true;
        feed.recorded.clear();
        feed.feed (1.5, -14.0f);
        feed.recording = false;
        pressInstStop (inst);
        feed.feed (0.05, -8.0f);
        EXPECT_NEAR (inst.instMeasuredLufs.load(), feed.referenceLufs(), 0.05);
        EXPECT_EQ (inst.instFinalizedStop.load(), inst.instStopCounter.load());
    }
}

// A request from the window runs for 0.5 s of audio. A reactivation at
// another rate carries over what is left of it as time, not as samples: the
// request still commits 0.43 s after it was made at four times the rate, and
// is over 0.63 s after it at a quarter of the rate.
TEST_F (LifecycleSeams, SectionRequestTimeOutIsTimeAcrossARateChange)
{
    struct Case
    {
        const char* name;
        double rate2;
        int block2;
        double secondsBefore, secondsAfter;   // of the request, before and after the reactivation
        bool expired;
    };
    const Case cases[] = {
        { "48 kHz to 192 kHz, 0.4 s", 192000.0, 1920, 0.3, 0.1, false },
        { "48 kHz to 12 kHz, 0.6 s", 12000.0, 120, 0.3, 0.3, true },
        { "48 kHz to 48 kHz, 0.4 s", 48000.0, 480, 0.3, 0.1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Session s (1);
        auto& v = s.vocal();
        s.setPlaying (false);
        s.run (5);

        v.uiSectionRequest.store (2);
        v.uiSectionRequestSerial.fetch_add (1);
        s.run (s.blocksFor (c.secondsBefore));

        s.sampleRate = c.rate2;
        s.blockSize = c.block2;
        for (auto* p : s.all())
            p->prepareToPlay (c.rate2, c.block2);

        // A run on section A, started after the reactivation (which ends
        // runs), 0.03 s of it before the rest of the stretch.
        s.run (1);
        startMeasuring (v, 0);
        s.run (2);
        ASSERT_EQ (v.measuringSectionIndex(), 0);
        s.run (s.blocksFor (c.secondsAfter));

        // Stopped host: the window's change moves the run after 0.12 s, the
        // host's own waits for playback.
        setParam (v, ids::section, 2.0f);
        s.run (s.blocksFor (0.3));
        EXPECT_EQ (v.committedSection.load(), 2);
        EXPECT_EQ (v.measuringSectionIndex(), c.expired ? 0 : 2);
    }
}

// A request from the window for section C that the host never followed
// expires after 0.5 s. A reactivation must not bring it back: the host then
// moving the section to C while stopped is the host's change, which moves a
// running measurement only when playback starts.
TEST_F (LifecycleSeams, ReactivationDoesNotReviveAnExpiredSectionRequest)
{
    for (const bool reactivate : { false, true })
    {
        SCOPED_TRACE (reactivate ? "with a reactivation" : "without a reactivation");
        Session s (1);
        auto& v = s.vocal();
        s.setPlaying (false);
        s.run (5);

        v.uiSectionRequest.store (2);
        v.uiSectionRequestSerial.fetch_add (1);
        s.run (s.blocksFor (0.6));

        if (reactivate)
            v.prepareToPlay (s.sampleRate, s.blockSize);

        s.run (1);
        startMeasuring (v, 0);
        s.run (2);
        ASSERT_EQ (v.measuringSectionIndex(), 0);

        setParam (v, ids::section, 2.0f);
        s.run (s.blocksFor (0.3));
        EXPECT_EQ (v.committedSection.load(), 2);
        EXPECT_EQ (v.measuringSectionIndex(), 0) << "the run waits for playback";

        s.setPlaying (true);
        s.run (s.blocksFor (0.3));
        EXPECT_EQ (v.measuringSectionIndex(), 2) << "and follows the section once playing";
    }
}

// A recomputation with nothing to compute from leaves the section as it was,
// both histories included.
TEST_F (LifecycleSeams, RecomputeWithOneEmptyHistoryChangesNothing)
{
    struct Case
    {
        const char* name;
        size_t self, partner;
    };

    for (const auto& c : { Case { "INST history empty", 7, 0 }, Case { "VOCAL history empty", 0, 7 } })
    {
        SCOPED_TRACE (c.name);
        QuorvaneProcessor p;
        auto& sec = p.sections[3];
        const std::lock_guard<std::mutex> lock (p.analysisMutex);
        sec.selfHistory.assign (c.self, 1.0e-3);
        sec.partnerHistory.assign (c.partner, 2.0e-3);
        sec.frozen = true;
        sec.selfLufs = -23.0f;
        sec.partnerLufs = -20.0f;
        sec.gainDb = 3.0f;
        sec.trimStart = 0.2f;
        sec.trimEnd = 0.8f;

        EXPECT_FALSE (p.recomputeSectionFromTrim (3));
        EXPECT_EQ (sec.selfHistory.size(), c.self);
        EXPECT_EQ (sec.partnerHistory.size(), c.partner);
        EXPECT_TRUE (sec.frozen.load());
        EXPECT_FLOAT_EQ (sec.selfLufs.load(), -23.0f);
        EXPECT_FLOAT_EQ (sec.partnerLufs.load(), -20.0f);
        EXPECT_FLOAT_EQ (sec.gainDb.load(), 3.0f);
        EXPECT_FLOAT_EQ (sec.trimStart.load(), 0.2f);
        EXPECT_FLOAT_EQ (sec.trimEnd.load(), 0.8f);
    }
}
} // namespace
