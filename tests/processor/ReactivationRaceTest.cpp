// Host threads that meet the blocks of a run on their own threads: each
// instance reactivated at the run's rate on the thread that processes it
// while the others play, offline starts made on the Vocals' audio threads
// while a host thread saves or while the message thread makes the same
// start, and a window and a host thread that settle take-overs right after
// each STOP while the blocks hand runs over (the thread sanitizer looks on).

#include "SongSupport.h"
#include "TakeOverSupport.h"

#include <atomic>
#include <barrier>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace qvn::test;
using namespace qvn::test::song;

namespace
{
using ReactivationRace = ProcessorTest;
} // namespace

//==============================================================================
namespace
{
/** Every instance of the session on an audio thread of its own, in lockstep
    cycles of the session's sine; before its block of cycle `b`, an
    instance's thread calls `beforeBlock (p, b)` (a host reactivates an
    instance on the thread that processes it). Between cycles only the play
    heads move: the growth thread's rounds are left to whoever runs them. */
void playOnThreads (Session& s, int blocks, std::function<void (QuorvaneProcessor&, int)> beforeBlock = {},
                    std::function<void (int)> betweenCycles = {})
{
    const auto all = s.all();
    int cycle = 0;
    std::barrier sync ((std::ptrdiff_t) all.size(), [&]() noexcept
    {
        s.advance();

        if (betweenCycles)
            betweenCycles (++cycle);
    });
    std::vector<std::thread> threads;

    for (auto* p : all)
    {
        threads.emplace_back ([&, p]
        {
            juce::AudioBuffer<float> buffer (2, s.blockSize);
            juce::MidiBuffer midi;

            for (int b = 0; b < blocks; ++b)
            {
                if (beforeBlock)
                    beforeBlock (*p, b);

                fillSine (buffer, s.samplePosition, s.sampleRate, p == s.inst.get() ? s.instLevelDb : s.vocalLevelDb);
                p->processBlock (buffer, midi);
                sync.arrive_and_wait();
            }
        });
    }

    for (auto& t : threads)
        t.join();
}

/** A host thread that saves every instance of the session over and over
    until it is stopped. */
struct SavingHost
{
    explicit SavingHost (Session& session)
        : thread ([this, &session]
          {
              while (go.load())
              {
                  for (auto* p : session.all())
                  {
                      juce::MemoryBlock state;
                      p->getStateInformation (state);
                  }

                  saves.fetch_add (1);
              }
          })
    {
    }

    ~SavingHost() { stop(); }

    void stop()
    {
        go.store (false);

        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> go { true };
    std::atomic<int> saves { 0 };
    std::thread thread;
};

// Two Vocals measure runs while each instance is reactivated at the same
// rate on the thread that processes it, at a different moment each, while
// the other instances play their blocks, a host thread saves all three and
// the growth thread's rounds run back to back (the thread sanitizer looks
// on). Each run ends with the level it measured over the whole run.
TEST_F (ReactivationRace, AReactivationOnItsThreadWhileTheOthersPlay)
{
    Session s (2);
    s.run (3);
    setParam (s.vocal (1), ids::section, 1.0f);
    s.run (s.blocksFor (0.3));
    startMeasuring (s.vocal (0), 0);
    startMeasuring (s.vocal (1), 1);

    {
        RoundsBackToBack rounds;
        SavingHost host (s);
        const int blocks = s.blocksFor (2.0);

        playOnThreads (s, blocks, [&] (QuorvaneProcessor& p, int b)
        {
            const int at = &p == s.inst.get() ? blocks / 2 : (&p == &s.vocal (0) ? blocks / 3 : 2 * blocks / 3);

            if (b == at || b == at + 1)
            {
                p.releaseResources();
                p.prepareToPlay (s.sampleRate, s.blockSize);
            }
        });

        host.stop();
        EXPECT_GT (host.saves.load(), 0);
    }

    for (auto& v : s.vocals)
        stopMeasuring (*v);

    landTheRun (s, s.vocal (0));
    landTheRun (s, s.vocal (1));

    for (size_t k = 0; k < 2; ++k)
    {
        SCOPED_TRACE ("Vocal " + std::to_string (k + 1));
        const auto& sec = s.vocal (k).sections[k];
        EXPECT_TRUE (sec.frozen.load());
        EXPECT_NEAR (sec.gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.01);
        EXPECT_NEAR (sec.analysisSeconds.load(), 2.0, 0.05);
    }
}

// MATCH armed on four Vocals for playback, then an offline render on the
// host's threads, one per instance, with a host thread saving all of them
// and the growth thread's rounds back to back: each start is made on its
// Vocal's audio thread while the saves read the section it leaves in place
// (the thread sanitizer looks on). Each section gets the render's level over
// the render.
TEST_F (ReactivationRace, OfflineStartsOnTheAudioThreadsWhileTheHostSaves)
{
    Session s (4, 48000.0, 1024);

    for (size_t k = 0; k < s.vocals.size(); ++k)
        setParam (s.vocal (k), ids::section, (float) k);

    s.setPlaying (false);
    s.run (10);

    for (auto* p : s.all())
    {
        p->linkMeasurementToTransport.store (true);
        p->setNonRealtime (true);
    }

    for (size_t k = 0; k < s.vocals.size(); ++k)
        armMatch (s.vocal (k), (int) k);

    s.setPlaying (true);

    {
        RoundsBackToBack rounds;
        SavingHost host (s);
        playOnThreads (s, s.blocksFor (2.0));
        host.stop();
    }

    s.setPlaying (false);
    s.run (5);

    for (size_t k = 0; k < s.vocals.size(); ++k)
    {
        SCOPED_TRACE ("Vocal " + std::to_string (k + 1));
        auto& v = s.vocal (k);
        v.handleUpdateNowIfNeeded();
        s.run (3);
        const auto& sec = v.sections[k];
        EXPECT_FALSE (v.sectionStartWaitsForPlayback());
        EXPECT_TRUE (sec.frozen.load());
        EXPECT_NEAR (sec.gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.01);
        EXPECT_NEAR (sec.analysisSeconds.load(), s.blocksFor (2.0) * 1024 / 48000.0, 0.11);
    }
}
} // namespace

//==============================================================================
namespace
{
/** What the window does on its thread, one step at a time. */
struct Window
{
    Window (Session& session, std::atomic<int>& cyclesSoFar) : s (session), cycles (cyclesSoFar) {}

    /** Waits for the host to play `n` more cycles, or to have finished. */
    void waitCycles (int n, const std::atomic<bool>& playing)
    {
        const auto until = cycles.load() + n;

        while (cycles.load() < until && playing.load())
            std::this_thread::yield();
    }

    /** A frozen section holds the level every run measures, whatever stretch
        of the sine it had; any other is empty. */
    void expectWhole (QuorvaneProcessor& v, int section)
    {
        const auto& sec = v.sections[(size_t) section];

        if (sec.frozen.load())
            EXPECT_NEAR (sec.gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.05) << "section " << section;
    }

    Session& s;
    std::atomic<int>& cycles;
};

// Runs stopped again and again on two Vocals played on the host's threads,
// with the growth thread's rounds back to back, while the window, right
// after each STOP, saves, makes an undo step, undoes it, presses MATCH
// again and STOP, locks and unlocks, or resets the section, and a host
// thread saves all three instances meanwhile: every one of them settles
// take-overs the blocks hand over at any point (the thread sanitizer looks
// on). Nothing waits for ever, every result in place is a whole run's level,
// and a last run lands as it should.
TEST_F (ReactivationRace, SettlingThreadsRaceTheHandOvers)
{
    Session s (2);
    s.run (3);
    setParam (s.vocal (1), ids::section, 1.0f);
    s.run (s.blocksFor (0.3));
    std::atomic<int> cycles { 0 };
    std::atomic<bool> playing { true };
    std::atomic<int> rounds { 0 };

    RoundsBackToBack growth;
    SavingHost host (s);

    // The host's threads play while the window works on this, the message
    // thread.
    std::thread audio ([&]
    {
        playOnThreads (s, s.blocksFor (30.0), {}, [&] (int c) { cycles.store (c); });
        playing.store (false);
    });

    Window w (s, cycles);
    int step = 0;

    while (playing.load())
    {
        for (size_t k = 0; k < 2 && playing.load(); ++k)
        {
            auto& v = s.vocal (k);
            const int section = (int) k;

            if (v.sections[(size_t) section].locked.load())
            {
                v.pushUndoSnapshot();
                v.sections[(size_t) section].locked.store (false);
            }

            v.pushUndoSnapshot();
            v.beginSectionMeasurement (section);
            w.waitCycles (45 + 7 * (step % 5), playing);
            stopMeasuring (v);
            w.waitCycles (step % 3, playing);

            switch (step++ % 6)
            {
                case 0:
                {
                    juce::MemoryBlock state;
                    v.getStateInformation (state);
                    break;
                }
                case 1:
                    v.pushUndoSnapshot();
                    v.undo();
                    break;
                case 2:
                    v.pushUndoSnapshot();
                    v.beginSectionMeasurement (section);
                    stopMeasuring (v);
                    break;
                case 3:
                    v.pushUndoSnapshot();
                    v.sections[(size_t) section].locked.store (true);
                    break;
                case 4:
                    v.pushUndoSnapshot();
                    v.resetSectionMeasurementNoUndo (section);
                    break;
                default:
                    break;
            }

            v.handleUpdateNowIfNeeded();
            w.expectWhole (v, section);
        }

        rounds.fetch_add (1);
    }

    audio.join();
    host.stop();
    growth.stop();
    EXPECT_GT (rounds.load(), 0);

    for (size_t k = 0; k < 2; ++k)
    {
        SCOPED_TRACE ("Vocal " + std::to_string (k + 1));
        auto& v = s.vocal (k);
        v.sections[k].locked.store (false);
        v.handleUpdateNowIfNeeded();
        s.startAndRun (v, (int) k, 1.0);
        stopMeasuring (v);
        landTheRun (s, v);
        expectResult (v, (int) k, true, s.instLevelDb - s.vocalLevelDb);
    }
}
} // namespace

//==============================================================================
namespace
{
// Playback releases MATCH's start in a real-time block; the host turns the
// render offline at once, and the message thread (this test's thread) runs
// the instance's updates as fast as it can while the render plays on a host
// thread: whichever of the two makes the start, it is made once, and the
// run measures the render from the block after its start was made (the host
// thread waits for it, as a host waits for no one: the message thread may
// have taken the start and be making it) until the host stops; the section
// gets a result, under the thread sanitizer too.
TEST_F (ReactivationRace, TheMessageThreadAndAnOfflineRenderMakeTheStartOnce)
{
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        Render r (1, 1024);
        r.vocalsBeforeInst = round % 2;
        earlierResults (r);
        auto& v = r.vocal();
        const auto section = sectionOf (0);
        armMatch (v, section);
        const auto startsBefore = v.ownSlot->startCounter.load();

        std::atomic<bool> rendering { true };
        std::thread host ([&]
        {
            r.playing = true;
            r.cycle();
            r.offline (true);
            r.cycle();

            while (v.ownSlot->startCounter.load() == startsBefore)
                std::this_thread::yield();

            r.cycles (1.0);
            rendering.store (false);
        });

        while (rendering.load())
            for (auto* p : r.s.all())
                p->handleUpdateNowIfNeeded();

        host.join();
        r.stopAndLand();

        EXPECT_EQ (v.ownSlot->startCounter.load() - startsBefore, 1) << "one start";
        EXPECT_EQ (v.measuringSectionIndex(), -1);
        EXPECT_FALSE (v.sectionStartWaitsForPlayback());
        const auto& sec = v.sections[(size_t) section];
        EXPECT_TRUE (sec.frozen.load());
        EXPECT_GT (sec.analysisSeconds.load(), 0.9f);
    }
}
} // namespace
