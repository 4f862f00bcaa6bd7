// A section reset that meets a stopped run while one side's audio thread is
// in the middle of handing it in. The audio thread is held at every step of
// the publication while the reset runs on the message thread; whatever the
// step, the section must come out without a result and stay so. And the
// changes a window or a host makes to a section while the record-growth
// thread is taking its run over.

#include "MeasurementHarness.h"
#include "PublicationProbeAccess.h"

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

struct ChangeDuringTakeOver
{
    const char* name;
    std::function<void (QuorvaneProcessor&, int section, const QuorvaneProcessor::UndoSnapshot& before)> make;
    float gainAfterwards;    // what the section applies once the change and the run are through
    bool frozenAfterwards;
};

// A stopped run whose both sides are in, handed over by the Vocal's audio
// thread: the record-growth thread has made its result and is held just
// before it puts it in place while the window resets the section, presses
// MATCH on it again, locks it, or undoes to before the run. What the change
// made stands: the run's result (+10 dB) never arrives, and a new run
// measures as any does.
TEST_F (ResetDuringPublication, WhatAChangeDuringTheTakeOverDroppedStaysDropped)
{
    const int section = 1;
    const ChangeDuringTakeOver changes[] = {
        { "reset", [] (QuorvaneProcessor& v, int i, const auto&) { v.resetSectionMeasurementNoUndo (i); }, 0.0f, false },
        { "MATCH again", [] (QuorvaneProcessor& v, int i, const auto&) { v.beginSectionMeasurement (i); }, 0.0f, false },
        { "locked", [] (QuorvaneProcessor& v, int i, const auto&) { v.sections[(size_t) i].locked.store (true); }, 6.0f, true },
        { "undone to before the run", [] (QuorvaneProcessor& v, int, const auto& before) { v.restoreSnapshot (before); }, 6.0f, true },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        Session s (1);
        auto& v = s.vocal();
        TakeOverHold hold;
        PublicationProbeAccess::setTakeOverProbe (v, &TakeOverHold::probe, &hold);

        s.run (3);
        setParam (v, ids::section, (float) section);
        s.run (s.blocksFor (0.3));

        // A result of +6 dB first, then a run that would bring +10.
        s.startAndRun (v, section, 1.0);
        s.stopAndSettle (v);
        ASSERT_TRUE (v.sections[(size_t) section].frozen.load());
        ASSERT_NEAR (v.sections[(size_t) section].gainDb.load(), 6.0f, 0.01f);
        const auto before = v.captureSnapshot();

        s.vocalLevelDb = -30.0f;
        v.beginSectionMeasurement (section);
        s.run (s.blocksFor (1.0));
        hold.armed.store (true);
        stopMeasuring (v);

        // The host cycles that hand both sides in and the run over, with no
        // growth round on this thread: the record-growth thread takes the
        // run over, and is held.
        processHere (s, v, s.vocalLevelDb);
        processHere (s, *s.inst, s.instLevelDb);
        s.advance();
        processHere (s, v, s.vocalLevelDb);
        processHere (s, *s.inst, s.instLevelDb);
        s.advance();

        while (! hold.reached.load())
            std::this_thread::yield();

        change.make (v, section, before);
        hold.released.store (true);

        while (! hold.finished.load())
            std::this_thread::yield();

        s.run (5);
        v.handleUpdateNowIfNeeded();
        s.run (5);

        auto& sec = v.sections[(size_t) section];
        EXPECT_EQ (sec.frozen.load(), change.frozenAfterwards);
        EXPECT_NEAR (sec.gainDb.load(), change.gainAfterwards, 0.01f);

        // The next run measures what it hears.
        if (sec.locked.load())
            sec.locked.store (false);

        if (v.measuringSectionIndex() != section)
            v.beginSectionMeasurement (section);

        s.run (s.blocksFor (1.0));
        s.stopAndSettle (v);
        EXPECT_TRUE (sec.frozen.load());
        EXPECT_NEAR (sec.gainDb.load(), 10.0f, 0.01f);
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
