#pragma once

// What the tests of a stopped run's take-over share: a hold on the thread
// that takes a run over, and the runs they set up.

#include "MeasurementHarness.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace qvn::test
{
/** Once armed, holds the thread taking a run over before it puts the
    result in place, until the test lets it go; then tells when it is done. */
struct TakeOverHold
{
    std::atomic<bool> armed { false };
    std::atomic<bool> reached { false };
    std::atomic<bool> released { false };
    std::atomic<bool> finished { false };

    static void probe (void* context, int, int step)
    {
        auto& h = *static_cast<TakeOverHold*> (context);

        if (! h.armed.load() || h.finished.load())
            return;

        if (step == 1)
        {
            h.finished.store (true);
            return;
        }

        h.reached.store (true);

        while (! h.released.load())
            std::this_thread::yield();
    }
};

/** Runs `letGo` from a thread of its own a moment later, so that a change
    which waits for a held take-over can run on the test's thread
    meanwhile: whether it begins before or after the hold goes, it sees the
    run in place. */
struct LetGoLater
{
    explicit LetGoLater (std::function<void()> letGo)
        : thread ([f = std::move (letGo)]
          {
              std::this_thread::sleep_for (std::chrono::milliseconds (50));
              f();
          })
    {
    }

    ~LetGoLater() { thread.join(); }

    LetGoLater (const LetGoLater&) = delete;
    LetGoLater& operator= (const LetGoLater&) = delete;

    std::thread thread;
};

/** One block of one instance on the calling thread: the session's sine at
    `levelDb`, or digital silence below -200 dB. */
inline void processBlockOf (Session& s, QuorvaneProcessor& p, float levelDb)
{
    juce::AudioBuffer<float> buffer (2, s.blockSize);
    juce::MidiBuffer midi;

    if (levelDb > -200.0f)
        fillSine (buffer, s.samplePosition, s.sampleRate, levelDb);
    else
        buffer.clear();

    p.processBlock (buffer, midi);
}

/** Host cycles of one Vocal's block and then the Inst's. Without
    `growthRounds` no growth round runs on this thread: where the growth
    thread is held, nothing here waits for it. */
inline void playCycles (Session& s, QuorvaneProcessor& v, double seconds, float vocalLevelDb, bool growthRounds = false)
{
    for (int b = 0; b < s.blocksFor (seconds); ++b)
    {
        processBlockOf (s, v, vocalLevelDb);
        processBlockOf (s, *s.inst, s.instLevelDb);
        s.advance();

        if (growthRounds)
            RecordListGrowth::growAllNow();
    }
}

/** The growth thread's rounds back to back on a thread of their own, so
    that what a host thread does meets a round at any point of it; stop()
    ends them with one more round on the calling thread. */
struct RoundsBackToBack
{
    RoundsBackToBack()
        : thread ([this]
          {
              while (go.load())
                  RecordListGrowth::growAllNow();
          })
    {
    }

    ~RoundsBackToBack() { stop(); }

    void stop()
    {
        if (! thread.joinable())
            return;

        go.store (false);
        thread.join();
        RecordListGrowth::growAllNow();
    }

    std::atomic<bool> go { true };
    std::thread thread;
};

/** STOP on two Vocals, with the thread that takes runs over to be held
    inside the first one's take-over; then the host cycles (both Vocals'
    blocks, then the Inst's) that hand both runs over, until that thread is
    held. */
inline void stopBothWithTheFirstHeld (Session& s, QuorvaneProcessor& first, QuorvaneProcessor& second, TakeOverHold& hold)
{
    hold.armed.store (true);
    stopMeasuring (first);
    stopMeasuring (second);

    for (int cycle = 0; cycle < 3; ++cycle)
    {
        processBlockOf (s, first, s.vocalLevelDb);
        processBlockOf (s, second, s.vocalLevelDb);
        processBlockOf (s, *s.inst, s.instLevelDb);
        s.advance();
    }

    while (! hold.reached.load())
        std::this_thread::yield();
}

/** `section` chosen, and a second's run of it that gives +6 dB. */
inline void resultOfASecond (Session& s, QuorvaneProcessor& v, int section)
{
    s.run (3);
    setParam (v, ids::section, (float) section);
    s.run (s.blocksFor (0.3));
    s.startAndRun (v, section, 1.0);
    s.stopAndSettle (v);
    ASSERT_TRUE (v.sections[(size_t) section].frozen.load());
    ASSERT_NEAR (v.sections[(size_t) section].gainDb.load(), 6.0f, 0.01f);
}

/** `section` chosen, a +6 dB result of it, then MATCH as the window presses it (its
    undo step first) and a second's run at -30 dB that brings +10; left
    running. */
inline void resultThenSecondRun (Session& s, QuorvaneProcessor& v, int section)
{
    resultOfASecond (s, v, section);
    s.vocalLevelDb = -30.0f;
    v.pushUndoSnapshot();
    v.beginSectionMeasurement (section);
    s.run (s.blocksFor (1.0));
}

inline void expectResult (QuorvaneProcessor& v, int section, bool frozen, float gainDb)
{
    const auto& sec = v.sections[(size_t) section];
    EXPECT_EQ (sec.frozen.load(), frozen);
    EXPECT_NEAR (sec.gainDb.load(), gainDb, 0.02f);
}

/** The blocks after a run ended, with the window's update between them:
    what the run brings (or gives back) is in place. */
inline void landTheRun (Session& s, QuorvaneProcessor& v)
{
    s.run (5);
    v.handleUpdateNowIfNeeded();
    s.run (2);
}

/** The run's +10 dB lands, and an undo of the step recorded after it keeps
    it. */
inline void expectTheRunAndTheStepAfterIt (Session& s, QuorvaneProcessor& v, int section)
{
    landTheRun (s, v);
    expectResult (v, section, true, 10.0f);

    v.undo();
    s.run (3);
    expectResult (v, section, true, 10.0f);
}
} // namespace qvn::test
