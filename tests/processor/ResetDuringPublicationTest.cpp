// A section reset that meets a stopped run while one side's audio thread is
// in the middle of handing it in. The audio thread is held at every step of
// the publication while the reset runs on the message thread; whatever the
// step, the section must come out without a result and stay so. And the
// changes a window or a host makes to a section whose stopped run waits for
// its take-over, or is being taken over by the record-growth thread.

#include "PublicationProbeAccess.h"
#include "TakeOverSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace qvn::test;

namespace
{
using ResetDuringPublication = ProcessorTest;

/** Holds the publishing thread once at one step until the test lets it go. */
struct Hold
{
    bool instSide = false;
    int step = 0;
    std::atomic<bool> reached { false };
    std::atomic<bool> released { false };

    static void probe (void* context, bool instSide, int step)
    {
        auto& h = *static_cast<Hold*> (context);

        if (instSide != h.instSide || step != h.step || h.reached.load())
            return;

        h.reached.store (true);

        while (! h.released.load())
            std::this_thread::yield();
    }
};

/** Processes one block of one instance on a thread of its own. */
void processOnThread (Session& s, QuorvaneProcessor& p, float levelDb, std::thread& thread)
{
    thread = std::thread ([&s, &p, levelDb]
    {
        juce::AudioBuffer<float> buffer (2, s.blockSize);
        juce::MidiBuffer midi;
        fillSine (buffer, s.samplePosition, s.sampleRate, levelDb);
        p.processBlock (buffer, midi);
    });
}

void processHere (Session& s, QuorvaneProcessor& p, float levelDb)
{
    juce::AudioBuffer<float> buffer (2, s.blockSize);
    juce::MidiBuffer midi;
    fillSine (buffer, s.samplePosition, s.sampleRate, levelDb);
    p.processBlock (buffer, midi);
}

struct Order
{
    const char* name;
    bool heldSideIsInst;   // whose publication the reset meets
    bool otherSideFirst;   // the other side published the run before the held one began
};

// The Vocal's side held with the Inst's publication still to come is the
// case a reset used to miss: the Vocal had taken the stop, so the reset saw
// no stop waiting and cancelled nothing, and the Inst published as usual.
const Order orders[] = {
    { "Vocal held, Inst publishes afterwards", false, false },
    { "Vocal held, Inst published before", false, true },
    { "Inst held, Vocal publishes afterwards", true, false },
    { "Inst held, Vocal published before", true, true },
};

TEST_F (ResetDuringPublication, TheSectionEndsWithoutAResultAtEveryStep)
{
    const int section = 2;

    for (const auto& order : orders)
    {
        for (int step = 0; step < PublicationProbeAccess::publicationSteps; ++step)
        {
            SCOPED_TRACE (std::string (order.name) + ", step " + std::to_string (step));

            Session s (1);
            auto& v = s.vocal();
            auto& held = order.heldSideIsInst ? *s.inst : v;
            auto& other = order.heldSideIsInst ? v : *s.inst;
            const auto heldLevel = order.heldSideIsInst ? s.instLevelDb : s.vocalLevelDb;
            const auto otherLevel = order.heldSideIsInst ? s.vocalLevelDb : s.instLevelDb;

            Hold hold;
            hold.instSide = order.heldSideIsInst;
            hold.step = step;
            PublicationProbeAccess::setPublicationProbe (held, &Hold::probe, &hold);

            s.run (3);
            ASSERT_EQ (v.committedSection.load(), 0);
            setParam (v, ids::section, (float) section);
            s.run (s.blocksFor (0.3));
            ASSERT_EQ (v.committedSection.load(), section);

            s.startAndRun (v, section, 2.0);
            ASSERT_EQ (v.measuringSectionIndex(), section);
            stopMeasuring (v);

            if (order.otherSideFirst)
                processHere (s, other, otherLevel);

            std::thread audio;
            processOnThread (s, held, heldLevel, audio);

            while (! hold.reached.load())
                std::this_thread::yield();

            v.resetSectionMeasurementNoUndo (section);   // the message thread, meanwhile

            hold.released.store (true);
            audio.join();
            s.advance();

            s.run (20);

            const auto& sec = v.sections[(size_t) section];
            EXPECT_FALSE (sec.frozen.load());
            EXPECT_FLOAT_EQ (sec.gainDb.load(), 0.0f);
            EXPECT_FLOAT_EQ (sec.selfLufs.load(), -120.0f);
            EXPECT_FLOAT_EQ (sec.partnerLufs.load(), -120.0f);
            EXPECT_FALSE (v.ownSlot->ownSections[(size_t) section].done.load() && v.ownSlot->instSections[(size_t) section].done.load());
            {
                const std::lock_guard<std::mutex> lock (v.analysisMutex);
                EXPECT_TRUE (sec.selfHistory.empty());
                EXPECT_TRUE (sec.partnerHistory.empty());
            }

            // The section measures again as any section without a result does.
            s.startAndRun (v, section, 1.5);
            s.stopAndSettle (v);
            EXPECT_TRUE (sec.frozen.load());
            EXPECT_NEAR (sec.selfLufs.load() - sec.partnerLufs.load(), s.vocalLevelDb - s.instLevelDb, 0.05);
            EXPECT_NEAR (sec.gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.05);
        }
    }
}

/** A second's run of the Vocal, stopped; both sides hand it in, and the
    record-growth thread is held inside its take-over. */
void holdTheTakeOverOfARun (Session& s, TakeOverHold& hold)
{
    PublicationProbeAccess::setTakeOverProbe (s.vocal(), &TakeOverHold::probe, &hold);
    s.run (3);
    s.startAndRun (s.vocal(), 0, 1.0);
    hold.armed.store (true);
    stopMeasuring (s.vocal());

    for (int cycle = 0; cycle < 2; ++cycle)
    {
        processHere (s, s.vocal(), s.vocalLevelDb);
        processHere (s, *s.inst, s.instLevelDb);
        s.advance();
    }

    while (! hold.reached.load())
        std::this_thread::yield();
}

/** What the window or the host does to a section whose stopped run waits
    for its take-over, the way they do it (an undo step first where the
    window records one). */
struct ChangeWhileTakenOver
{
    const char* name;
    std::function<void (Session&, QuorvaneProcessor&, int section)> make;
    bool frozenAfterwards;
    float gainAfterwards;   // what the section applies once the change is through
    bool undoAfterwards;    // then undo (else redo) the step the change recorded
    float gainAfterUndo;
};

// +6 dB before the run, +10 from the run.
const ChangeWhileTakenOver changesWhileTakenOver[] = {
    { "reset",
      [] (Session&, QuorvaneProcessor& v, int i)
      {
          v.pushUndoSnapshot();
          v.resetSectionMeasurementNoUndo (i);
      },
      false, 0.0f, true, 10.0f },
    { "MATCH again, then STOP before a level (a double-click on STOP)",
      [] (Session&, QuorvaneProcessor& v, int i)
      {
          v.pushUndoSnapshot();
          v.beginSectionMeasurement (i);
          stopMeasuring (v);
      },
      true, 10.0f, true, 10.0f },
    { "locked",
      [] (Session&, QuorvaneProcessor& v, int i)
      {
          v.pushUndoSnapshot();
          v.sections[(size_t) i].locked.store (true);
      },
      true, 10.0f, true, 10.0f },
    { "undone to before the run, then redone",
      [] (Session&, QuorvaneProcessor& v, int) { v.undo(); },
      true, 6.0f, false, 10.0f },
};

void undoOrRedo (Session& s, QuorvaneProcessor& v, bool undo)
{
    if (undo)
        v.undo();
    else
        v.redo();

    s.run (3);
}

// A stopped run whose both sides are in, handed over by the Vocal's audio
// thread: the record-growth thread has made its result and is held just
// before it puts it in place while the window resets the section, presses
// MATCH on it again, locks it, or undoes the run's MATCH. The run is the
// section's result for each of them: the change waits for the take-over,
// and the step it records holds the run.
TEST_F (ResetDuringPublication, AChangeDuringTheTakeOverWaitsForItAndSeesTheRun)
{
    const int section = 1;

    for (const auto& change : changesWhileTakenOver)
    {
        SCOPED_TRACE (change.name);
        Session s (1);
        auto& v = s.vocal();
        TakeOverHold hold;
        PublicationProbeAccess::setTakeOverProbe (v, &TakeOverHold::probe, &hold);

        resultThenSecondRun (s, v, section);
        hold.armed.store (true);
        stopMeasuring (v);

        // The host cycles that hand both sides in and the run over, with no
        // growth round on this thread: the record-growth thread takes the
        // run over, and is held.
        for (int cycle = 0; cycle < 2; ++cycle)
        {
            processHere (s, v, s.vocalLevelDb);
            processHere (s, *s.inst, s.instLevelDb);
            s.advance();
        }

        while (! hold.reached.load())
            std::this_thread::yield();

        {
            const LetGoLater release ([&hold] { hold.released.store (true); });
            change.make (s, v, section);
            EXPECT_TRUE (hold.finished.load()) << "the change waited for the take-over";
        }

        s.run (5);
        v.handleUpdateNowIfNeeded();
        expectResult (v, section, change.frozenAfterwards, change.gainAfterwards);

        undoOrRedo (s, v, change.undoAfterwards);
        expectResult (v, section, true, change.gainAfterUndo);
    }
}

// Two Vocals: the record-growth thread is held inside the first one's
// take-over, so the second one's run, handed over, waits. What the window
// or the host does to the second Vocal takes that run over on its own
// thread first: the run is the section's result for a MATCH that brings
// nothing, a reset, a lock, an undo, a state the host saves, and a state
// loaded into another instance (which ends every instance's runs).
TEST_F (ResetDuringPublication, ARunWaitingForItsTakeOverIsTheSectionsResult)
{
    struct HostChange
    {
        const char* name;
        std::function<void (Session&, QuorvaneProcessor&, int section)> make;
        bool frozen;
        float gainDb;
        bool endsEveryRun;   // ends the first Vocal's runs too: waits for its held take-over
    };

    std::vector<HostChange> changes;

    for (const auto& c : changesWhileTakenOver)
        changes.push_back ({ c.name, c.make, c.frozenAfterwards, c.gainAfterwards, false });

    changes.push_back ({ "saved, and loaded into a new instance",
                         [] (Session& s, QuorvaneProcessor& v, int)
                         {
                             juce::MemoryBlock state;
                             v.getStateInformation (state);
                             s.vocals.push_back (std::make_unique<QuorvaneProcessor>());
                             s.vocals.back()->prepareToPlay (s.sampleRate, s.blockSize);
                             s.vocals.back()->setStateInformation (state.getData(), (int) state.getSize());
                         },
                         true, 10.0f, true });
    changes.push_back ({ "a state loaded into the Inst",
                         [] (Session& s, QuorvaneProcessor&, int)
                         {
                             juce::MemoryBlock state;
                             s.inst->getStateInformation (state);
                             s.inst->setStateInformation (state.getData(), (int) state.getSize());
                         },
                         true, 10.0f, true });

    const int section = 1;

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        Session s (2);
        auto& first = s.vocal (0);
        auto& v = s.vocal (1);
        TakeOverHold hold;
        PublicationProbeAccess::setTakeOverProbe (first, &TakeOverHold::probe, &hold);

        std::atomic<std::thread::id> tookOver {};
        PublicationProbeAccess::setTakeOverProbe (v, [] (void* context, int, int step)
        {
            if (step == 0)
                static_cast<std::atomic<std::thread::id>*> (context)->store (std::this_thread::get_id());
        }, &tookOver);

        s.run (3);
        first.beginSectionMeasurement (0);
        resultThenSecondRun (s, v, section);
        stopBothWithTheFirstHeld (s, first, v, hold);

        ASSERT_TRUE (PublicationProbeAccess::takeOverPending (v, section)) << "the second Vocal's run waits";

        if (change.endsEveryRun)
        {
            const LetGoLater release ([&hold] { hold.released.store (true); });
            change.make (s, v, section);
        }
        else
        {
            change.make (s, v, section);
            EXPECT_EQ (tookOver.load(), std::this_thread::get_id()) << "taken over by the change's own thread";
            hold.released.store (true);
        }

        while (! hold.finished.load())
            std::this_thread::yield();

        s.run (5);
        v.handleUpdateNowIfNeeded();
        expectResult (*s.vocals.back(), section, change.frozen, change.gainDb);
    }
}

// The Vocal's instance goes (its track deleted) while the record-growth
// thread is taking its run over: the instance goes only once the take-over
// is through, which writes into it; the Inst and the thread go on.
TEST_F (ResetDuringPublication, AnInstanceThatGoesDuringItsTakeOverWaitsForIt)
{
    Session s (1);
    TakeOverHold hold;
    holdTheTakeOverOfARun (s, hold);

    std::atomic<bool> gone { false };
    std::thread host ([&s, &gone]
    {
        s.vocals.clear();
        gone.store (true);
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (gone.load()) << "the instance waits for its take-over";
    hold.released.store (true);
    host.join();
    EXPECT_TRUE (hold.finished.load());

    s.run (10);
    EXPECT_EQ (s.inst->partnerCount.load(), 0);
}

// While the record-growth thread is held inside one Vocal's take-over, the
// host makes, prepares and deletes another instance and deletes the Inst:
// none of that waits for the take-over, which is not theirs, and the run,
// both of whose sides were in, still lands once it is let go.
TEST_F (ResetDuringPublication, OtherInstancesComeAndGoWhileATakeOverIsHeld)
{
    Session s (1);
    TakeOverHold hold;
    holdTheTakeOverOfARun (s, hold);

    std::atomic<bool> done { false };
    std::thread host ([&s, &done]
    {
        {
            QuorvaneProcessor another;
            another.prepareToPlay (s.sampleRate, s.blockSize);
        }
        s.inst.reset();
        done.store (true);
    });

    // Held for as long as it takes: an instance that waited for the round
    // would never be done while the take-over is held.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! done.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    EXPECT_TRUE (done.load()) << "made and deleted while another's take-over was held";
    EXPECT_FALSE (hold.finished.load());
    hold.released.store (true);
    host.join();

    while (! hold.finished.load())
        std::this_thread::yield();

    // The gain applies from the Vocal's next block.
    processHere (s, s.vocal(), s.vocalLevelDb);
    s.vocal().handleUpdateNowIfNeeded();
    EXPECT_NEAR (s.vocal().sections[0].gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.05);
}

// The Inst's track is deleted right after both sides of a stopped run are
// in, before the Vocal's block that hands the run over: the run was
// measured whole, and its result is the Vocal's as any other's. (The link
// change that ends the runs of a Vocal left without an Inst dropped it.)
TEST_F (ResetDuringPublication, ARunBothOfWhoseSidesAreInOutlivesTheInst)
{
    Session s (1);
    s.run (3);
    s.startAndRun (s.vocal(), 0, 1.0);
    stopMeasuring (s.vocal());
    processHere (s, s.vocal(), s.vocalLevelDb);
    processHere (s, *s.inst, s.instLevelDb);
    ASSERT_TRUE (s.vocal().ownSlot->instSections[0].done.load()) << "the Inst's side is in";

    s.inst.reset();
    s.vocal().handleUpdateNowIfNeeded();

    for (int b = 0; b < 3; ++b)
    {
        processHere (s, s.vocal(), s.vocalLevelDb);
        RecordListGrowth::growAllNow();
    }
    s.vocal().handleUpdateNowIfNeeded();

    const auto& sec = s.vocal().sections[0];
    EXPECT_TRUE (sec.frozen.load());
    EXPECT_NEAR (sec.gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.05);
    EXPECT_NEAR (sec.analysisSeconds.load(), 1.0f, 0.02f);
}
} // namespace
