// The offline render's take-over, which makes the section's result with
// the analysis lock released and try-locks again to put it in place. The
// window (or a host thread) acts while the Vocal's offline block makes the
// result: the tests' allocation counter calls a hook on the first
// allocation the take-over makes (its records already out of the slots),
// and the hook lets a helper thread do its work right then. Not in the
// sanitizer builds (they replace operator new themselves).

#include "../support/AllocationCounter.h"
#include "PublicationProbeAccess.h"
#include "TakeOverSupport.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace qvn::test;

namespace
{
using TakeOverOfflineBreak = ProcessorTest;

/** Runs `action` on a thread of its own once the Vocal's block, on the
    calling thread, is inside the take-over of `section` (both sides in, the
    records taken out of the slots), and holds that block until the action
    says so (`letTheBlockGo`). */
struct DuringTheMake
{
    DuringTheMake (QuorvaneProcessor& vocal, int s, std::function<void (DuringTheMake&)> a)
        : v (vocal), section (s), action (std::move (a))
    {
        helper = std::thread ([this]
        {
            while (! go.load())
                std::this_thread::yield();

            action (*this);
            actionDone.store (true);
        });
    }

    ~DuringTheMake()
    {
        go.store (true);
        blockGoes.store (true);
        helper.join();
    }

    void arm()
    {
        setAllocationHook (&hook, this);
    }

    static void disarm()
    {
        setAllocationHook (nullptr, nullptr);
    }

    void letTheBlockGo() { blockGoes.store (true); }

    /** The Vocal's offline block that ends the run, with the hook armed. */
    void playTheBlock (Session& s)
    {
        arm();
        processBlockOf (s, v, s.vocalLevelDb);
        disarm();
    }

    static void hook (void* context)
    {
        auto& d = *static_cast<DuringTheMake*> (context);
        auto& own = d.v.ownSlot->ownSections[(size_t) d.section];
        auto& inst = d.v.ownSlot->instSections[(size_t) d.section];

        if (d.fired || ! own.done.load() || ! inst.done.load() || own.record.held() || inst.record.held())
            return;

        d.fired = true;
        d.go.store (true);

        while (! d.blockGoes.load())
            std::this_thread::yield();
    }

    QuorvaneProcessor& v;
    int section;
    std::function<void (DuringTheMake&)> action;
    bool fired = false;
    std::atomic<bool> go { false };
    std::atomic<bool> blockGoes { false };
    std::atomic<bool> actionDone { false };
    std::thread helper;
};

/** +6 dB, then MATCH and a second that brings +10, STOP, one offline cycle:
    both sides in, the Vocal's next block takes the run over. */
void offlineRunBothSidesIn (Session& s, QuorvaneProcessor& v, int section)
{
    resultOfASecond (s, v, section);

    for (auto* p : s.all())
        p->setNonRealtime (true);

    s.vocalLevelDb = -30.0f;
    v.pushUndoSnapshot();
    v.beginSectionMeasurement (section);
    s.run (s.blocksFor (1.0));

    stopMeasuring (v);
    processBlockOf (s, v, s.vocalLevelDb);
    processBlockOf (s, *s.inst, s.instLevelDb);
    s.advance();
    ASSERT_TRUE (v.ownSlot->ownSections[(size_t) section].done.load());
    ASSERT_TRUE (v.ownSlot->instSections[(size_t) section].done.load());
}

// The window locks the section (with its undo step) while the offline block
// makes the run's result. In real time the lock settles the run first and
// the section stays at the run's +10 (AChangeDuringTheTakeOverWaits...,
// "locked"); before the change the offline make held the analysis lock, so
// the lock press waited for the result in place.
TEST_F (TakeOverOfflineBreak, ALockDuringTheOfflineTakeOverKeepsTheRun)
{
    const int section = 1;
    Session s (1);
    auto& v = s.vocal();
    offlineRunBothSidesIn (s, v, section);

    {
        DuringTheMake during (v, section, [&v, section] (DuringTheMake& d)
        {
            const LetGoLater letGo ([&d] { d.letTheBlockGo(); });
            v.pushUndoSnapshot();
            v.sections[(size_t) section].locked.store (true);
        });

        during.playTheBlock (s);
        ASSERT_TRUE (during.fired) << "the hook met the take-over";
    }

    s.advance();
    expectTheRunAndTheStepAfterIt (s, v, section);
}

// A host thread saves while the offline block makes the run's result.
TEST_F (TakeOverOfflineBreak, AStateSavedDuringTheOfflineTakeOverHoldsTheRun)
{
    const int section = 1;
    Session s (1);
    auto& v = s.vocal();
    offlineRunBothSidesIn (s, v, section);
    juce::MemoryBlock state;

    {
        DuringTheMake during (v, section, [&v, &state] (DuringTheMake& d)
        {
            const LetGoLater letGo ([&d] { d.letTheBlockGo(); });
            v.getStateInformation (state);
        });

        during.playTheBlock (s);
        ASSERT_TRUE (during.fired);
    }

    s.advance();
    s.run (3);
    expectResult (v, section, true, 10.0f);

    QuorvaneProcessor loaded;
    loaded.prepareToPlay (s.sampleRate, s.blockSize);
    loaded.setStateInformation (state.getData(), (int) state.getSize());
    expectResult (loaded, section, true, 10.0f);
}

// The window holds the analysis lock just when the offline block tries to
// put the result in place: the made result goes to the desk. It is the
// section's result for the next undo step (settle), and lands once.
TEST_F (TakeOverOfflineBreak, AFailedRelockHandsTheMadeResultOver)
{
    const int section = 1;
    Session s (1);
    auto& v = s.vocal();
    offlineRunBothSidesIn (s, v, section);

    std::atomic<bool> locked { false };
    std::atomic<bool> unlock { false };

    {
        DuringTheMake during (v, section, [&] (DuringTheMake& d)
        {
            const std::lock_guard<std::mutex> lock (v.analysisMutex);
            locked.store (true);
            d.letTheBlockGo();

            while (! unlock.load())
                std::this_thread::yield();
        });

        during.playTheBlock (s);
        ASSERT_TRUE (during.fired);
        EXPECT_TRUE (locked.load());
        EXPECT_TRUE (PublicationProbeAccess::takeOverPending (v, section)
                     || v.sections[(size_t) section].frozen.load())
            << "handed over (or already taken over by the growth thread)";
        unlock.store (true);
    }

    s.advance();
    v.pushUndoSnapshot();   // settles
    expectResult (v, section, true, 10.0f);
    EXPECT_FALSE (PublicationProbeAccess::takeOverPending (v, section));

    s.run (5);
    v.handleUpdateNowIfNeeded();
    expectResult (v, section, true, 10.0f);

    // The step the settle recorded holds the run; one further back, +6.
    v.undo();
    s.run (3);
    expectResult (v, section, true, 10.0f);
    v.undo();
    s.run (3);
    expectResult (v, section, true, 6.0f);
}
} // namespace
