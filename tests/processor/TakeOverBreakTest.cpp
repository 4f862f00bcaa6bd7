// A stopped run is the section's result from the moment both its sides are
// in, whoever reads or replaces results while it waits for its take-over,
// is taken over, or is followed onto its section by another run: the
// window a host cycle after STOP, the section automation moving a run off a
// section and back again and again, a reactivation, host threads saving and
// loading states and deleting instances while the take-overs go on.

#include "PublicationProbeAccess.h"
#include "TakeOverSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace qvn::test;

namespace
{
using TakeOverBreak = ProcessorTest;

/** STOP, then one host cycle (the Vocal's block, then the Inst's): both
    sides hand their part in, and the Vocal's block that would hand the run
    over to the take-over has not come yet. */
void stopAndHandBothSidesIn (Session& s, QuorvaneProcessor& v, int section)
{
    stopMeasuring (v);
    processBlockOf (s, v, s.vocalLevelDb);
    processBlockOf (s, *s.inst, s.instLevelDb);
    s.advance();
    ASSERT_TRUE (v.ownSlot->ownSections[(size_t) section].done.load());
    ASSERT_TRUE (v.ownSlot->instSections[(size_t) section].done.load());
    ASSERT_FALSE (PublicationProbeAccess::takeOverPending (v, section));
}

//==============================================================================
// A double-click on STOP: MATCH again (with its undo step) and STOP before
// a level, in the host cycle right after STOP (both sides of the run are
// in, the Vocal's next block, which hands the run over, has not played) or
// one block later (the run handed over and waiting). The run measured whole
// (+10) is what the section falls back to, and what the undo step holds.
TEST_F (TakeOverBreak, MatchAgainRightAfterStopKeepsTheRun)
{
    for (const bool handedOver : { false, true })
    {
        SCOPED_TRACE (handedOver ? "handed over" : "both sides in");
        const int section = 1;
        Session s (1);
        auto& v = s.vocal();
        resultThenSecondRun (s, v, section);
        stopAndHandBothSidesIn (s, v, section);

        if (handedOver)
            processBlockOf (s, v, s.vocalLevelDb);

        v.pushUndoSnapshot();
        v.beginSectionMeasurement (section);
        stopMeasuring (v);

        expectTheRunAndTheStepAfterIt (s, v, section);
    }
}

// "A host that saves right after STOP saves the run": saved in the host
// cycle right after STOP, both sides in, before the Vocal's next block.
TEST_F (TakeOverBreak, AStateSavedRightAfterBothSidesAreInHoldsTheRun)
{
    const int section = 1;
    Session s (1);
    auto& v = s.vocal();
    resultThenSecondRun (s, v, section);
    stopAndHandBothSidesIn (s, v, section);

    juce::MemoryBlock state;
    v.getStateInformation (state);

    QuorvaneProcessor loaded;
    loaded.prepareToPlay (s.sampleRate, s.blockSize);
    loaded.setStateInformation (state.getData(), (int) state.getSize());
    expectResult (loaded, section, true, 10.0f);
}

//==============================================================================
/** Holds the Vocal's block that hands the stopped run of `section` over,
    with its records out of the slots and the run not queued yet, until a
    thread that settles has found no run of the section queued. */
struct HandOverMeetsSettle
{
    int section = 0;
    std::atomic<bool> armed { false };
    std::atomic<bool> handing { false };
    std::atomic<bool> settleLooked { false };

    static void probe (void* context, int section, int step)
    {
        auto& m = *static_cast<HandOverMeetsSettle*> (context);

        if (section != m.section || ! m.armed.load())
            return;

        if (step == 0 && ! m.handing.exchange (true))
        {
            while (! m.settleLooked.load())
                std::this_thread::yield();
        }
        else if (step == 1 && m.handing.load())
        {
            m.settleLooked.store (true);
        }
    }
};

// A thread that settles meets the Vocal's block that hands the run (+10)
// over at the one moment between the records leaving the slots and the run
// being queued, in real time and in an offline render: a host thread saving
// the state, or the window's undo step for MATCH again (then STOP before a
// level). The growth thread's rounds leave the run alone meanwhile, so
// that only the settling thread can take it over. The save holds the run,
// and the section falls back to it. Before, the settling thread found the
// queue empty, then the slots empty, and went on as if nothing were
// pending: the save held +6, and so did the undo step.
TEST_F (TakeOverBreak, ASettleThatMeetsTheHandOverWaitsForTheRun)
{
    for (const bool offline : { false, true })
    {
        for (const bool save : { true, false })
        {
            SCOPED_TRACE (juce::String (offline ? "offline, " : "real time, ") + (save ? "a save" : "MATCH again"));
            const int section = 0;   // the first a settle looks at: nothing it does before waits for the block
            Session s (1);
            auto& v = s.vocal();
            HandOverMeetsSettle meet;
            meet.section = section;
            PublicationProbeAccess::setHandOverProbe (v, &HandOverMeetsSettle::probe, &meet);
            resultOfASecond (s, v, section);

            for (auto* p : s.all())
                p->setNonRealtime (offline);

            s.vocalLevelDb = -30.0f;
            v.pushUndoSnapshot();
            v.beginSectionMeasurement (section);
            s.run (s.blocksFor (1.0));
            stopAndHandBothSidesIn (s, v, section);

            juce::MemoryBlock state;
            std::thread other ([&]
            {
                while (! meet.handing.load())
                    std::this_thread::yield();

                if (save)
                {
                    v.getStateInformation (state);
                }
                else
                {
                    v.pushUndoSnapshot();
                    v.beginSectionMeasurement (section);
                    stopMeasuring (v);
                }
            });

            meet.armed.store (true);
            PublicationProbeAccess::setTakeOverRounds (v, false);
            processBlockOf (s, v, s.vocalLevelDb);   // hands the run over
            other.join();
            PublicationProbeAccess::setTakeOverRounds (v, true);
            ASSERT_TRUE (meet.settleLooked.load());

            if (save)
            {
                QuorvaneProcessor loaded;
                loaded.prepareToPlay (s.sampleRate, s.blockSize);
                loaded.setStateInformation (state.getData(), (int) state.getSize());
                expectResult (loaded, section, true, 10.0f);
                landTheRun (s, v);
                expectResult (v, section, true, 10.0f);
            }
            else
            {
                expectTheRunAndTheStepAfterIt (s, v, section);
            }
        }
    }
}

//==============================================================================
// The section automation moves a run off section 0 and, 150 ms later, back
// onto it while the growth thread still takes the first stretch (R1, +10)
// over. Once: the run then measures section 0 silent (R2) and STOP; R2
// brings no level, and R1's +10 is what it falls back to, over R1's span.
// Twice: R2 measures a second at -34 dB (+14) and is moved off again,
// handed over behind the pending R1; the run comes back a third time (R3),
// silent, and STOP: R2's +14 is what R3 falls back to. The same moves with
// the growth work done between host cycles give the same.
TEST_F (TakeOverBreak, ASectionReenteredDuringItsTakeOverKeepsItsLatestStretch)
{
    struct Case
    {
        const char* name;
        bool held, twice;
        float gainDb;
        float seconds;   // the span of the stretch given back
    };

    // A stretch runs on until the next section has held for 120 ms, and
    // begins once its own has.
    const Case cases[] = {
        { "re-entered once, the take-over held", true, false, 10.0f, 1.12f },
        { "re-entered twice, the take-over held", true, true, 14.0f, 1.0f },
        { "re-entered twice, nothing held", false, true, 14.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Session s (1);
        auto& v = s.vocal();
        TakeOverHold hold;
        PublicationProbeAccess::setTakeOverProbe (v, &TakeOverHold::probe, &hold);
        resultThenSecondRun (s, v, 0);
        hold.armed.store (c.held);

        const auto cycles = [&] (double seconds, float vocalLevelDb)
        {
            playCycles (s, v, seconds, vocalLevelDb, ! c.held);
        };

        // R1 moves off section 0: handed over (the growth thread holds it).
        setParam (v, ids::section, 1.0f);
        cycles (0.15, s.vocalLevelDb);

        while (c.held && ! hold.reached.load())
            std::this_thread::yield();

        if (c.twice)
        {
            // R2 on section 0, a second at -34 dB, then moved off again.
            setParam (v, ids::section, 0.0f);
            cycles (1.0, -34.0f);
            ASSERT_EQ (v.measuringSectionIndex(), 0);
            setParam (v, ids::section, 1.0f);
            cycles (0.15, -34.0f);
            ASSERT_EQ (v.measuringSectionIndex(), 1);
        }

        // Back on section 0, silent.
        setParam (v, ids::section, 0.0f);
        cycles (1.0, -1000.0f);
        ASSERT_EQ (v.measuringSectionIndex(), 0);

        hold.released.store (true);

        while (c.held && ! hold.finished.load())
            std::this_thread::yield();

        stopMeasuring (v);
        landTheRun (s, v);

        expectResult (v, 0, true, c.gainDb);
        EXPECT_NEAR (v.sections[0].analysisSeconds.load(), c.seconds, 0.03f);
    }
}
} // namespace

namespace
{
// Two Vocals measure runs on the same host threads (one per instance, in
// lockstep) while the window presses MATCH and STOP between cycles (with
// its undo steps), and a host thread keeps saving all three instances: the
// saves settle take-overs the growth thread and the window settle too. No
// race (thread sanitizer), and each Vocal ends with its last run's level.
TEST_F (TakeOverBreak, SavesOnAHostThreadRaceTheTakeOvers)
{
    Session s (2);
    s.run (3);
    setParam (s.vocal (1), ids::section, 1.0f);
    s.run (s.blocksFor (0.3));
    std::atomic<bool> stopSaving { false };
    std::atomic<int> saves { 0 };

    std::thread host ([&]
    {
        while (! stopSaving.load())
        {
            for (auto* p : s.all())
            {
                juce::MemoryBlock state;
                p->getStateInformation (state);
            }

            saves.fetch_add (1);
        }
    });

    const int runBlocks = s.blocksFor (0.6);
    const int rounds = 13;

    s.runThreaded (rounds * runBlocks + 10, [&] (int block)
    {
        const int phase = block % runBlocks;
        const int round = block / runBlocks;

        if (round >= rounds)
            return;

        for (size_t k = 0; k < s.vocals.size(); ++k)
        {
            auto& v = s.vocal (k);
            const int section = (int) k;

            if (phase == 1)
            {
                v.pushUndoSnapshot();
                v.beginSectionMeasurement (section);
            }
            else if (phase == runBlocks - 2)
            {
                stopMeasuring (v);
            }
            else if (phase == runBlocks - 1 && (round % 3) == 2)
            {
                // A double-click: MATCH at once after STOP, then STOP again.
                v.pushUndoSnapshot();
                v.beginSectionMeasurement (section);
                stopMeasuring (v);
            }
        }
    });

    stopSaving.store (true);
    host.join();
    EXPECT_GT (saves.load(), 0);
    s.run (5);

    for (size_t k = 0; k < s.vocals.size(); ++k)
    {
        auto& v = s.vocal (k);
        v.handleUpdateNowIfNeeded();
        const int last = (int) k;
        const auto& sec = v.sections[(size_t) last];
        EXPECT_TRUE (sec.frozen.load()) << "Vocal " << k;
        EXPECT_NEAR (sec.gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.05) << "Vocal " << k;
    }
}
} // namespace

namespace
{
/** R1 (+10) on section 0 moved off to section 1 by the section automation
    and handed over (held in the growth thread when `hold` is armed), then
    the automation brings the run back onto section 0 (R2, half a second),
    and the host prepares the Vocal again at another rate (a reactivation
    that prepares the meters again), which cancels R2:
    section 0 gets back what R2's start left, R1's result. */
void reactivationDuringASecondStretch (Session& s, QuorvaneProcessor& v, TakeOverHold* hold)
{
    resultThenSecondRun (s, v, 0);

    if (hold != nullptr)
        hold->armed.store (true);

    const auto cycles = [&s, &v, hold] (double seconds)
    {
        for (int b = 0; b < s.blocksFor (seconds); ++b)
        {
            processBlockOf (s, v, s.vocalLevelDb);
            processBlockOf (s, *s.inst, s.instLevelDb);
            s.advance();

            if (hold == nullptr)
                RecordListGrowth::growAllNow();
        }
    };

    setParam (v, ids::section, 1.0f);
    cycles (0.15);

    if (hold != nullptr)
        while (! hold->reached.load())
            std::this_thread::yield();

    setParam (v, ids::section, 0.0f);
    cycles (0.5);
    ASSERT_EQ (v.measuringSectionIndex(), 0);

    v.prepareToPlay (44100.0, s.blockSize);
    cycles (0.05);

    // The give-back waits for R1's take-over, which the growth thread is
    // let finish a moment later.
    if (hold != nullptr)
    {
        {
            const LetGoLater release ([hold] { hold->released.store (true); });
            v.handleUpdateNowIfNeeded();
        }

        while (! hold->finished.load())
            std::this_thread::yield();
    }
    else
    {
        v.handleUpdateNowIfNeeded();
    }

    landTheRun (s, v);
}

// The give-back (message thread) while R1 still waits for its take-over:
// it puts back the result from before R1 (+6), and R1, finished later, is
// dropped because the section is frozen again.
TEST_F (TakeOverBreak, AGiveBackWhileTheRunBeforeIsPendingKeepsThatRun)
{
    Session s (1);
    auto& v = s.vocal();
    TakeOverHold hold;
    PublicationProbeAccess::setTakeOverProbe (v, &TakeOverHold::probe, &hold);
    reactivationDuringASecondStretch (s, v, &hold);
    EXPECT_EQ (v.measuringSectionIndex(), -1);
    expectResult (v, 0, true, 10.0f);
}

// Reference: R1 in place before R2 begins.
TEST_F (TakeOverBreak, AGiveBackAfterTheRunBeforeLandedKeepsThatRun)
{
    Session s (1);
    auto& v = s.vocal();
    reactivationDuringASecondStretch (s, v, nullptr);
    EXPECT_EQ (v.measuringSectionIndex(), -1);
    expectResult (v, 0, true, 10.0f);
}
} // namespace

namespace
{
// The growth thread is held inside the first Vocal's take-over; the second
// Vocal's run waits on its desk. A host thread loads a state into the Inst
// (the registry settles every instance, the held one included, with its
// mutex held) while another host thread deletes the second Vocal. Neither
// waits for the other for ever, and the first Vocal's run lands.
TEST_F (TakeOverBreak, AnInstanceDeletedWhileTheRegistrySettlesIt)
{
    Session s (2);
    auto& first = s.vocal (0);
    auto& second = s.vocal (1);
    TakeOverHold hold;
    PublicationProbeAccess::setTakeOverProbe (first, &TakeOverHold::probe, &hold);

    s.run (3);
    setParam (second, ids::section, 1.0f);
    s.run (s.blocksFor (0.3));
    first.beginSectionMeasurement (0);
    second.beginSectionMeasurement (1);
    s.run (s.blocksFor (1.0));
    stopBothWithTheFirstHeld (s, first, second, hold);

    ASSERT_TRUE (PublicationProbeAccess::takeOverPending (second, 1));

    juce::MemoryBlock instState;
    s.inst->getStateInformation (instState);

    std::atomic<int> started { 0 };
    std::thread loader ([&]
    {
        started.fetch_add (1);
        s.inst->setStateInformation (instState.getData(), (int) instState.getSize());
    });
    std::thread deleter ([&]
    {
        started.fetch_add (1);
        s.vocals[1].reset();
    });

    while (started.load() < 2)
        std::this_thread::yield();

    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();

    hold.released.store (true);
    loader.join();
    deleter.join();
    EXPECT_TRUE (hold.finished.load());

    s.vocals.resize (1);
    s.heads.resize (2);
    s.run (5);
    first.handleUpdateNowIfNeeded();
    expectResult (first, 0, true, s.instLevelDb - s.vocalLevelDb);
}

// While a run goes on the timeline, with the Inst's track away now and then
// (so that both sides hand their pieces of the clock in), the growth thread
// pairs the Inst's record of each Vocal's run with the Vocal's own. The Inst
// deleted meanwhile, on a host thread, while the Vocals play on and rounds
// run back to back: no round reads the Inst's records once they are freed
// (the sanitizers tell), and each Vocal's run, which lost its other side,
// gives back the result its section had.
TEST_F (TakeOverBreak, AnInstDeletedWhileItsSidesAreBeingPaired)
{
    for (int trial = 0; trial < 30; ++trial)
    {
        SCOPED_TRACE (trial);
        Session s (2);
        s.run (3);

        for (auto& v : s.vocals)
            startMeasuring (*v, 0);

        RoundsBackToBack rounds;

        const auto cycle = [&s] (bool withInst)
        {
            for (auto& v : s.vocals)
                processBlockOf (s, *v, s.vocalLevelDb);

            if (withInst)
                processBlockOf (s, *s.inst, s.instLevelDb);

            s.advance();
        };

        for (int b = 0; b < s.blocksFor (1.5 + 0.05 * trial); ++b)
            cycle (b % 25 != 11);

        std::thread deleter ([&s] { s.inst.reset(); });

        for (int b = 0; b < s.blocksFor (0.3); ++b)
            cycle (false);

        deleter.join();

        for (auto& v : s.vocals)
            stopMeasuring (*v);

        for (int b = 0; b < 5; ++b)
            cycle (false);

        rounds.stop();

        for (auto& v : s.vocals)
        {
            v->handleUpdateNowIfNeeded();
            EXPECT_FALSE (v->sections[0].frozen.load());
        }
    }
}

// A Vocal silent for the whole run but for the frame it was filling at the
// stop, with the Inst's track away for one piece early on (so that the
// frames are made of both sides' pieces, and their grid lies a piece off
// the Vocal's own): the run heard nothing in the Vocal's whole frames, and
// gives no result, as it does when made of the sides' own frames; the
// section keeps its +6. The later frames made of the pieces do reach into
// the sung stretch.
TEST_F (TakeOverBreak, AVocalHeardOnlyInTheFrameItWasFillingAtTheStopGivesNoResult)
{
    const int section = 1;
    Session s (1);
    auto& v = s.vocal();
    resultOfASecond (s, v, section);

    v.pushUndoSnapshot();
    v.beginSectionMeasurement (section);
    const auto silentBlocks = s.blocksFor (2.0);

    for (int b = 0; b < silentBlocks + 6; ++b)
    {
        processBlockOf (s, v, b < silentBlocks ? -300.0f : s.vocalLevelDb);

        if (b != 20)
            processBlockOf (s, *s.inst, s.instLevelDb);

        s.advance();
        RecordListGrowth::growAllNow();
    }

    stopMeasuring (v);
    landTheRun (s, v);
    expectResult (v, section, true, 6.0f);
}
} // namespace
