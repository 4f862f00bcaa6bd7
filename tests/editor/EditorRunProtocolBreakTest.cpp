// The MATCH run protocol of a Vocal and its Inst under sessions a user meets:
// late sides that join off the 100 ms grid or across a loop of the host's
// timeline, an armed MATCH passing several locked sections, and a run that
// follows the lane and then ends for a section without a result of it. Real
// processors driven block by block on the test's thread with one play head,
// the message thread's turn between blocks, the Vocal's window pressed
// through its real buttons. Loudness from libebur128 fed exactly what both
// tracks played; gains worked out by hand from it.

#include "MatchRunSupport.h"

#include <algorithm>
#include <initializer_list>

namespace
{
constexpr int A = 0, B = 1, C = 2;

class RunProtocolBreak : public MatchRunSession
{
protected:
    /** Each case also counts the windows' ticks from zero. */
    void startOver()
    {
        MatchRunSession::startOver();
        blockCount = 0;
    }
};

//==============================================================================
// One side of a MATCH run on A joins late, held back by the host (suspended,
// or deactivated at the press and reactivated), at a moment off the 100 ms
// grid of the other side's start, as a host's suspension ends anywhere. The
// early side's level moves by 20 dB as the late one joins. VOCAL, INST and the
// gain are the levels of the span both sides measured, from libebur128 fed
// just that span.
enum class Late { inst, vocal };
struct LateCase
{
    const char* name;
    Late late;
    bool reactivated;
    int joinBlock;   // 10 ms blocks after the press
    double rate = 48000.0;
    int runBlocks = 500;
};

class LateSideBreak : public RunProtocolBreak
{
protected:
    void run (const std::vector<LateCase>& cases);
};

TEST_F (LateSideBreak, ALateSideJoiningOffTheFrameGridIsComparedWithTheSpanBothMeasured)
{
    run ({
        { "Inst suspended for 2.04 s", Late::inst, false, 204 },
        { "Inst suspended for 2.01 s", Late::inst, false, 201 },
        { "Inst deactivated at the press, reactivated 2.03 s in", Late::inst, true, 203 },
        { "Vocal suspended for 2.04 s", Late::vocal, false, 204 },
    });
}

// On the 100 ms grid, at other rates and their 10 ms blocks: the frame and
// timeline arithmetic at 44.1 and 96 kHz, and over a run of three minutes.
TEST_F (LateSideBreak, ALateSideOnTheFrameGridIsComparedWithTheSpanBothMeasuredAtOtherRates)
{
    run ({
        { "Inst suspended for 2.0 s at 44.1 kHz", Late::inst, false, 200, 44100.0 },
        { "Inst deactivated at the press, reactivated 2.0 s in at 96 kHz", Late::inst, true, 200, 96000.0 },
        { "Vocal suspended for 2.0 s at 96 kHz", Late::vocal, false, 200, 96000.0 },
        { "Inst suspended for the first 2.0 s of a three-minute run", Late::inst, false, 200, 48000.0, 18000 },
    });
}

void LateSideBreak::run (const std::vector<LateCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        auto& e = openSession();
        if (c.rate != 48000.0)
            useRate (c.rate);
        storeResult (*vocal, A, 30, -30.0f, -27.0f);
        feed (blocksFor (0.3));
        click (e.sectionRows[(size_t) A]);
        head.playing = true;
        feed (blocksFor (0.3));
        ASSERT_EQ (vocal->committedSection.load(), A);

        click (e.matchButton);
        e.timerCallback();
        ASSERT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
        auto* held = c.late == Late::inst ? inst : vocal;
        if (c.reactivated)
            held->releaseResources();
        (c.late == Late::inst ? instSuspended : vocalSuspended) = true;

        // Alone, the early side is 20 dB louder than later.
        vocalDb = c.late == Late::inst ? -10.0f : -30.0f;
        instDb = c.late == Late::inst ? -20.0f : 0.0f;
        feed (c.joinBlock);

        if (c.reactivated)
            held->prepareToPlay (rate, blockSize);
        instSuspended = vocalSuspended = false;
        vocalDb = -30.0f;
        instDb = -20.0f;
        startRecording();
        feed (c.runBlocks - c.joinBlock);
        ASSERT_EQ (vocal->measuringSectionIndex(), A);
        const auto [vocalRef, instRef] = endRecording();
        head.playing = false;
        feed (blocksFor (0.3));
        e.timerCallback();

        const auto now = resultsOf (*vocal)[(size_t) A];
        EXPECT_TRUE (now.frozen);
        EXPECT_NEAR (now.selfLufs, vocalRef, 0.05) << "VOCAL over the common span";
        EXPECT_NEAR (now.partnerLufs, instRef, 0.05) << "INST over the common span";
        EXPECT_NEAR (now.gainDb, instRef - vocalRef, 0.03);
        EXPECT_NEAR (lastVocalGainDb, instRef - vocalRef, 0.03) << "the gain reaches the output";
        EXPECT_NEAR (now.analysisSeconds, (float) (c.runBlocks - c.joinBlock) / 100.0f, 0.051f) << "the length is the common span";
        EXPECT_EQ (now.selfHistory.size(), now.partnerHistory.size());
    }
}

//==============================================================================
// The Inst's track is reactivated 2 s into a 5 s MATCH run and the host's
// cycle jumps the timeline back during the run (a loop over the chorus, a seek
// by the user). Both sides measured the last 3 s of the run together: VOCAL
// -30, INST -20, gain +10, never the Vocal's first 3 s against the Inst's.
// The same with the transport link off and the host stopped (its position
// standing still), as a live vocal is matched without playback.
TEST_F (RunProtocolBreak, ALateInstIsComparedWithTheSpanBothMeasuredWhenTheTimelineJumpsOrStandsStill)
{
    enum class Timeline { loopBackAfterTheJoin, loopBackBeforeTheJoin, standsStill };
    struct Case
    {
        const char* name;
        Timeline timeline;
    };
    const Case cases[] = {
        { "the host loops back 1 s, 3.5 s into the run", Timeline::loopBackAfterTheJoin },
        { "the host loops back 1 s, 1 s into the run", Timeline::loopBackBeforeTheJoin },
        { "the transport link off, the host stopped", Timeline::standsStill },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        const bool still = c.timeline == Timeline::standsStill;
        auto& e = openSession (! still);
        storeResult (*vocal, A, 30, -30.0f, -27.0f);
        feed (blocksFor (0.3));
        click (e.sectionRows[(size_t) A]);
        head.playing = ! still;
        head.position = 48000 * 10;
        feed (blocksFor (0.3));
        ASSERT_EQ (vocal->committedSection.load(), A);

        click (e.matchButton);
        e.timerCallback();
        inst->releaseResources();
        instSuspended = true;
        vocalDb = -20.0f;
        instDb = -20.0f;
        feed (blocksFor (1.0));
        ASSERT_EQ (vocal->measuringSectionIndex(), A);
        if (c.timeline == Timeline::loopBackBeforeTheJoin)
            head.position -= 48000;
        feed (blocksFor (1.0));
        inst->prepareToPlay (48000.0, 480);
        instSuspended = false;
        vocalDb = -30.0f;
        startRecording();
        feed (blocksFor (1.5));
        if (c.timeline == Timeline::loopBackAfterTheJoin)
            head.position -= 48000;
        feed (blocksFor (1.5));
        ASSERT_EQ (vocal->measuringSectionIndex(), A);
        const auto [vocalRef, instRef] = endRecording();
        if (still)
            click (e.matchButton);   // STOP
        else
            head.playing = false;
        feed (blocksFor (0.3));
        e.timerCallback();

        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        const auto now = resultsOf (*vocal)[(size_t) A];
        EXPECT_TRUE (now.frozen);
        EXPECT_NEAR (now.selfLufs, vocalRef, 0.05);
        EXPECT_NEAR (now.partnerLufs, instRef, 0.05);
        EXPECT_NEAR (now.gainDb, 10.0f, 0.05f);
        EXPECT_NEAR (lastVocalGainDb, instRef - vocalRef, 0.05) << "the gain reaches the output";
        EXPECT_NEAR (now.analysisSeconds, 3.0f, 0.051f);
    }
}

//==============================================================================
// MATCH armed on B (+9 dB) with the host stopped and the transport link on;
// A and C are locked. Playback begins in A, the lane passes C, then reaches B
// with the Vocal 3 dB below the Inst; or the host stops while still in A and
// plays again from B. The run is held open through the locked sections and
// measures B; A and C keep their results.
enum class Route { throughLockedC, stopInAThenPlayFromB };
struct RouteCase
{
    const char* name;
    Route route;
};

class ArmedHeldOpenBreak : public RunProtocolBreak
{
protected:
    /** B (+9 dB) and each of the `locked` sections hold results (A +6 dB,
        C +5 dB); B is picked and MATCH pressed with the host stopped, the
        window reads WAITING FOR PLAY; then the `locked` sections are locked
        in the window and the host's lane moves to A. */
    void armOnBThenLockAndMoveToA (QuorvaneEditor& e, std::initializer_list<int> locked);

    void run (const RouteCase& c);
};

void ArmedHeldOpenBreak::armOnBThenLockAndMoveToA (QuorvaneEditor& e, std::initializer_list<int> locked)
{
    const float partnerDb[] = { -24.0f, -21.0f, -25.0f };   // A, B, C
    auto isLocked = [&] (int s) { return std::find (locked.begin(), locked.end(), s) != locked.end(); };
    for (const int s : { A, B, C })
        if (s == B || isLocked (s))
            storeResult (*vocal, s, 30, -30.0f, partnerDb[s]);
    feed (blocksFor (0.3));
    click (e.sectionRows[(size_t) B]);
    feed (blocksFor (0.3));
    click (e.matchButton);
    e.timerCallback();
    ASSERT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
    for (const int s : locked)
        click (e.rowLockButtons[(size_t) s]);
    setParameter (*vocal, ids::section, (float) A);
    feed (blocksFor (0.3));
}

TEST_F (ArmedHeldOpenBreak, AnArmedMatchHeldOpenPassesEveryLockedSectionToTheNextUnlockedOne)
{
    run ({ "A locked, then C locked, then B", Route::throughLockedC });
}

// The held-open run met only locked sections before the host stopped: like an
// armed start too late for a short playback, it measured nothing and waits
// for the next playback, which begins in B.
TEST_F (ArmedHeldOpenBreak, AnArmedMatchHeldOpenThroughALockedSectionOnlyWaitsForTheNextPlayback)
{
    run ({ "A locked, the host stops in A, plays again from B", Route::stopInAThenPlayFromB });
}

// The same stop in A: the window reads WAITING FOR PLAY while the locked A is
// on screen, and a click on the button cancels the wait, as for any armed
// start. The next playback, from B, measures nothing and no result changes.
TEST_F (ArmedHeldOpenBreak, TheWaitAfterAStopInALockedSectionIsCancelledByTheButton)
{
    startOver();
    auto& e = openSession();
    ASSERT_NO_FATAL_FAILURE (armOnBThenLockAndMoveToA (e, { A }));
    const auto before = resultsOf (*vocal);

    head.playing = true;
    feed (blocksFor (1.0));
    head.playing = false;
    feed (blocksFor (0.5));
    e.timerCallback();
    ASSERT_EQ (e.displayedSection(), A);
    EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");

    click (e.matchButton);
    feed (blocksFor (0.3));
    e.timerCallback();
    EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
    EXPECT_FALSE (vocal->runHeldOpen.load()) << "the click cancels, it does not hold a run open";

    setParameter (*vocal, ids::section, (float) B);
    head.playing = true;
    feed (blocksFor (2.0));
    e.timerCallback();
    EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "the cancelled wait starts nothing";
    EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
    head.playing = false;
    feed (blocksFor (0.3));

    const auto now = resultsOf (*vocal);
    expectSameResults (now, before);
    EXPECT_NEAR (outputGainIn (B), 9.0f, 0.06f);
}

void ArmedHeldOpenBreak::run (const RouteCase& c)
{
    {
        SCOPED_TRACE (c.name);
        startOver();
        auto& e = openSession();
        ASSERT_NO_FATAL_FAILURE (armOnBThenLockAndMoveToA (e, { A, C }));
        const auto before = resultsOf (*vocal);
        const auto undoBefore = vocal->undoStack.size();

        head.playing = true;
        vocalDb = -12.0f;
        instDb = -30.0f;
        feed (blocksFor (1.0));
        EXPECT_EQ (vocal->measuringSectionIndex(), -1);

        if (c.route == Route::throughLockedC)
        {
            setParameter (*vocal, ids::section, (float) C);
            feed (blocksFor (1.0));
            EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "nothing is measured in the locked C";
        }
        else
        {
            head.playing = false;
            feed (blocksFor (0.5));
            setParameter (*vocal, ids::section, (float) B);
            feed (blocksFor (0.5));
            e.timerCallback();
            EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
            EXPECT_EQ (vocal->measuringSectionIndex(), -1);
            head.playing = true;
        }

        if (c.route == Route::throughLockedC)
            setParameter (*vocal, ids::section, (float) B);
        vocalDb = -23.0f;
        instDb = -20.0f;
        feed (blocksFor (0.3));
        ASSERT_EQ (vocal->measuringSectionIndex(), B);
        feed (blocksFor (2.0));
        head.playing = false;
        feed (blocksFor (0.3));
        e.timerCallback();

        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        const auto now = resultsOf (*vocal);
        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE (sectionName (i));
            if (i != B)
                expectSameResult (now[(size_t) i], before[(size_t) i]);
        }
        EXPECT_TRUE (now[(size_t) B].frozen);
        EXPECT_NEAR (now[(size_t) B].gainDb, 3.0f, 0.05f);
        EXPECT_NEAR (outputGainIn (B), 3.0f, 0.06f);
        EXPECT_NEAR (outputGainIn (A), 6.0f, 0.06f);
        EXPECT_NEAR (outputGainIn (C), 5.0f, 0.06f);
        EXPECT_EQ (vocal->undoStack.size() - undoBefore, 0u) << "the press was the step, made before";
    }
}

//==============================================================================
// A (+6 dB), B (+9 dB) and C (+5 dB) hold results. MATCH on A while the host
// plays; the lane moves to B a second later and the run follows; then, while
// the run is on B, it ends for B without a result of B. A has the run's new
// result (+3 dB), B holds what it held before, in the section and at the
// output, with one undo step per user action; undoing them all gives back
// the state before the press.
TEST_F (RunProtocolBreak, ARunThatFollowedTheLaneGivesBackTheSectionItEndsOnWithoutAResult)
{
    enum class End
    {
        laneOnToCAfterATenth,   // B played 0.1 s, the lane moves on to C
        lockB,                  // B locked in the Vocal's window while the run measures it
        lockBKept,              // ... and still locked after the stop
        rmsTimeHere,            // RMS Time typed in the Vocal's own window
        abSwitchAndBack,        // A/B switched and back in the Vocal's window
        undoThePress,           // Undo in the Vocal's window while the run measures B
        hostLoadsTheVocalsState, // the host loads the Vocal's state saved before the press
        vocalSilentInA,         // the Vocal sings digital silence in A, then B to the stop
        waitThenInstDeleted,    // the Inst suspended in B, the host stops, the Inst deleted in the wait
        waitThenLockB,          // ... B locked in the wait
        waitThenInstRoleless    // ... a state with no role loaded into the Inst in the wait
    };
    enum class Expect { kept, fresh };
    struct Case
    {
        const char* name;
        End end;
        Expect a, b, c;
        int undoSteps;   // -1: not checked
    };
    const Case cases[] = {
        { "the lane moves on to C after 0.1 s in B", End::laneOnToCAfterATenth, Expect::fresh, Expect::kept, Expect::fresh, 1 },
        { "B locked while the run measures it, unlocked after the stop", End::lockB, Expect::fresh, Expect::kept, Expect::kept, 3 },
        { "B locked while the run measures it, still locked after the stop", End::lockBKept, Expect::fresh, Expect::kept, Expect::kept, 2 },
        { "RMS Time typed in the Vocal's own window", End::rmsTimeHere, Expect::fresh, Expect::kept, Expect::kept, 2 },
        { "A/B switched and back", End::abSwitchAndBack, Expect::fresh, Expect::kept, Expect::kept, 3 },
        { "Undo while the run measures B", End::undoThePress, Expect::kept, Expect::kept, Expect::kept, 0 },
        { "the Vocal sings digital silence in A, then B to the stop", End::vocalSilentInA, Expect::kept, Expect::fresh, Expect::kept, 1 },
        { "the Inst deleted while B waits for its side", End::waitThenInstDeleted, Expect::fresh, Expect::kept, Expect::kept, 1 },
        { "B locked while it waits for the Inst's side", End::waitThenLockB, Expect::fresh, Expect::kept, Expect::kept, 2 },
        { "a state with no role loaded into the Inst while B waits", End::waitThenInstRoleless, Expect::fresh, Expect::kept, Expect::kept, 1 },
        { "the host loads the Vocal's earlier state", End::hostLoadsTheVocalsState, Expect::kept, Expect::kept, Expect::kept, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        auto& e = openSession();
        storeResult (*vocal, A, 30, -30.0f, -24.0f);
        storeResult (*vocal, B, 30, -30.0f, -21.0f);
        storeResult (*vocal, C, 30, -30.0f, -25.0f);
        feed (blocksFor (0.3));
        click (e.sectionRows[(size_t) A]);
        head.playing = true;
        feed (blocksFor (0.3));
        ASSERT_EQ (vocal->committedSection.load(), A);
        const auto before = resultsOf (*vocal);
        const auto undoBefore = vocal->undoStack.size();
        juce::MemoryBlock earlier;
        vocal->getStateInformation (earlier);

        vocalDb = c.end == End::vocalSilentInA ? -300.0f : -20.0f;
        instDb = -17.0f;
        click (e.matchButton);
        e.timerCallback();
        ASSERT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
        feed (blocksFor (1.0));
        setParameter (*vocal, ids::section, (float) B);
        feedUntilTheRunIsOn (B);
        vocalDb = -20.0f;
        if (c.end != End::laneOnToCAfterATenth)
            feed (blocksFor (0.6));
        ASSERT_EQ (vocal->measuringSectionIndex(), B);

        switch (c.end)
        {
            case End::laneOnToCAfterATenth:
                feed (blocksFor (0.1) - 1);
                setParameter (*vocal, ids::section, (float) C);
                feedUntilTheRunIsOn (C);
                feed (blocksFor (2.0));
                break;
            case End::lockB:
            case End::lockBKept:
                click (e.rowLockButtons[(size_t) B]);
                ASSERT_TRUE (vocal->sections[(size_t) B].locked.load());
                feed (blocksFor (1.0));
                break;
            case End::rmsTimeHere:
                vocal->setRmsTimeSecFromUi (5.0f);
                feed (blocksFor (1.0));
                break;
            case End::abSwitchAndBack:
                click (e.abToggle);
                feed (blocksFor (0.2));
                click (e.abToggle);
                feed (blocksFor (0.2));
                ASSERT_EQ (vocal->currentAB.load(), 0);
                break;
            case End::undoThePress:
                vocal->undo();
                feed (blocksFor (1.0));
                break;
            case End::vocalSilentInA:
                feed (blocksFor (1.5));
                break;
            case End::waitThenInstDeleted:
            case End::waitThenLockB:
            case End::waitThenInstRoleless:
                instSuspended = true;
                feed (blocksFor (0.5));
                head.playing = false;
                feed (blocksFor (0.2));
                ASSERT_EQ (vocal->measuringSectionIndex(), -1);
                ASSERT_FALSE (vocal->sections[(size_t) B].frozen.load()) << "B waits for the Inst's side";
                if (c.end == End::waitThenInstDeleted)
                {
                    removeInst();
                }
                else if (c.end == End::waitThenLockB)
                {
                    click (e.rowLockButtons[(size_t) B]);
                }
                else
                {
                    juce::MemoryBlock roleless;
                    {
                        QuorvaneProcessor fresh;
                        fresh.getStateInformation (roleless);
                    }
                    inst->setStateInformation (roleless.getData(), (int) roleless.getSize());
                    inst->handleUpdateNowIfNeeded();
                }
                feed (blocksFor (0.3));
                instSuspended = false;
                break;
            case End::hostLoadsTheVocalsState:
                vocal->setStateInformation (earlier.getData(), (int) earlier.getSize());
                vocal->handleUpdateNowIfNeeded();
                setParameter (*vocal, ids::section, (float) B);
                feed (blocksFor (1.0));
                break;
        }

        head.playing = false;
        feed (blocksFor (0.5));
        if (c.end == End::lockB)
        {
            click (e.rowLockButtons[(size_t) B]);   // unlocked again once the host stopped
            feed (blocksFor (0.3));
        }
        e.timerCallback();
        EXPECT_EQ (vocal->measuringSectionIndex(), -1);

        const auto now = resultsOf (*vocal);
        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE (sectionName (i));
            const auto expect = i == A ? c.a : i == B ? c.b : i == C ? c.c : Expect::kept;
            if (expect == Expect::kept)
            {
                expectSameResult (now[(size_t) i], before[(size_t) i]);
            }
            else
            {
                EXPECT_TRUE (now[(size_t) i].frozen);
                EXPECT_NEAR (now[(size_t) i].gainDb, 3.0f, 0.05f);
            }
        }
        const auto gainOf = [&] (int s, float kept) { return (s == A ? c.a : s == B ? c.b : c.c) == Expect::kept ? kept : 3.0f; };
        EXPECT_NEAR (outputGainIn (A), gainOf (A, 6.0f), 0.06f) << "A's gain at the output";
        EXPECT_NEAR (outputGainIn (B), gainOf (B, 9.0f), 0.06f) << "B's gain at the output";
        EXPECT_NEAR (outputGainIn (C), gainOf (C, 5.0f), 0.06f) << "C's gain at the output";

        if (c.undoSteps < 0)
            continue;
        ASSERT_EQ ((int) vocal->undoStack.size() - (int) undoBefore, c.undoSteps);
        for (int k = 0; k < c.undoSteps; ++k)
        {
            vocal->undo();
            feed (blocksFor (0.1));
        }
        const auto undone = resultsOf (*vocal);
        expectSameResults (undone, before, "after the undos, ");

        // Redone, every step brings back what the user had after the run.
        for (int k = 0; k < c.undoSteps; ++k)
        {
            vocal->redo();
            feed (blocksFor (0.1));
        }
        const auto redone = resultsOf (*vocal);
        expectSameResults (redone, now, "after the redos, ");
    }
}

//==============================================================================
// Two Vocals, each with A (+6 dB) and B (+9 dB), press MATCH on A at once
// while the host plays; the lane moves both to B and both runs follow; then
// the Inst plug-in is deleted. Each keeps the run's new result in A (+3 dB)
// and gets back +9 dB in B, in the section and at its output, with the press
// its only undo step.
TEST_F (RunProtocolBreak, TwoVocalsWhoseRunsFollowedTheLaneBothGetBackWhenTheInstGoes)
{
    auto& e = openSession();
    other = &addProcessor (2);
    other->setPlayConfigDetails (2, 2, 48000.0, 480);
    other->prepareToPlay (48000.0, 480);
    other->setPlayHead (&head);
    other->linkMeasurementToTransport = true;
    auto& e2 = open (*other);
    e2.setSize (1092, 612);
    e2.timerCallback();

    for (auto* p : { vocal, other })
    {
        storeResult (*p, A, 30, -30.0f, -24.0f);
        storeResult (*p, B, 30, -30.0f, -21.0f);
    }
    feed (blocksFor (0.3));
    click (e.sectionRows[(size_t) A]);
    click (e2.sectionRows[(size_t) A]);
    head.playing = true;
    feed (blocksFor (0.3));
    const auto before = resultsOf (*vocal);
    const auto beforeOther = resultsOf (*other);
    const auto undoBefore = vocal->undoStack.size();
    const auto undoBeforeOther = other->undoStack.size();

    vocalDb = -20.0f;
    instDb = -17.0f;
    click (e.matchButton);
    click (e2.matchButton);
    e.timerCallback();
    e2.timerCallback();
    ASSERT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
    ASSERT_EQ (e2.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
    feed (blocksFor (1.0));
    setParameter (*vocal, ids::section, (float) B);
    setParameter (*other, ids::section, (float) B);
    feed (blocksFor (1.0));
    ASSERT_EQ (vocal->measuringSectionIndex(), B);
    ASSERT_EQ (other->measuringSectionIndex(), B);
    removeInst();
    feed (blocksFor (1.0));
    head.playing = false;
    feed (blocksFor (0.5));

    for (auto* p : { vocal, other })
    {
        SCOPED_TRACE (p == vocal ? "first Vocal" : "second Vocal");
        const auto& was = p == vocal ? before : beforeOther;
        const auto now = resultsOf (*p);
        EXPECT_EQ (p->measuringSectionIndex(), -1);
        EXPECT_TRUE (now[(size_t) A].frozen);
        EXPECT_NEAR (now[(size_t) A].gainDb, 3.0f, 0.05f);
        for (int i = 1; i < 16; ++i)
        {
            SCOPED_TRACE (sectionName (i));
            expectSameResult (now[(size_t) i], was[(size_t) i]);
        }
        EXPECT_EQ (p->undoStack.size() - (p == vocal ? undoBefore : undoBeforeOther), 1u);
    }
    feed (blocksFor (0.2));
    EXPECT_NEAR (lastVocalGainDb, 9.0f, 0.06f) << "B's gain at the first Vocal's output";
    EXPECT_NEAR (lastOtherGainDb, 9.0f, 0.06f) << "B's gain at the second Vocal's output";
}

//==============================================================================
// MATCH on A (+6 dB) while the Inst's track is suspended; the host stops and
// the Vocal hands its side in, waiting for the Inst's. The user presses Undo
// in that wait: the press is undone, A holds +6 dB again. Then the Inst's
// track comes back and hands in its side of the undone run: A keeps +6 dB (a
// result of a press the user undid never lands).
TEST_F (RunProtocolBreak, AnInstSideArrivingAfterTheUndoOfItsPressChangesNothing)
{
    auto& e = openSession();
    storeResult (*vocal, A, 30, -30.0f, -24.0f);
    storeResult (*vocal, B, 30, -30.0f, -21.0f);
    feed (blocksFor (0.3));
    click (e.sectionRows[(size_t) A]);
    head.playing = true;
    feed (blocksFor (0.3));
    const auto before = resultsOf (*vocal);
    const auto undoBefore = vocal->undoStack.size();

    vocalDb = -20.0f;
    instDb = -17.0f;
    click (e.matchButton);
    e.timerCallback();
    ASSERT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
    feed (blocksFor (1.0));
    instSuspended = true;   // the Inst measured 1 s, then its track is suspended
    feed (blocksFor (1.0));
    head.playing = false;
    feed (blocksFor (0.2));
    ASSERT_EQ (vocal->measuringSectionIndex(), -1);
    ASSERT_FALSE (vocal->sections[(size_t) A].frozen.load()) << "the Vocal waits for the Inst's side";

    ASSERT_EQ (vocal->undoStack.size(), undoBefore + 1);
    vocal->undo();
    feed (blocksFor (0.1));
    {
        const auto now = resultsOf (*vocal);
        expectSameResults (now, before, "after the undo, ");
    }

    instSuspended = false;
    feed (blocksFor (0.5));
    e.timerCallback();
    {
        const auto now = resultsOf (*vocal);
        expectSameResults (now, before, "the Inst's side came, ");
    }
    EXPECT_NEAR (outputGainIn (A), 6.0f, 0.06f);
    EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
    EXPECT_EQ (vocal->undoStack.size(), undoBefore);
}

//==============================================================================
/** Host cycles released by the test's thread; the Inst and the Vocal each
    play every cycle on an audio thread of its own, in any order against the
    other, at the cycle's place on the timeline. */
class CycleThreads
{
public:
    struct Track
    {
        QuorvaneProcessor* proc = nullptr;
        std::atomic<float>* db = nullptr;
        struct Head : juce::AudioPlayHead
        {
            juce::Optional<PositionInfo> getPosition() const override
            {
                PositionInfo info;
                info.setIsPlaying (true);
                info.setTimeInSamples (position);
                return info;
            }
            std::int64_t position = 0;   // written by the track's thread only
        } head;
        std::atomic<int> done { 0 };
        std::atomic<bool> paused { false };
        std::atomic<float> gainDb { 0.0f };
    };

    CycleThreads (QuorvaneProcessor& inst, std::atomic<float>& instDb, QuorvaneProcessor& vocal, std::atomic<float>& vocalDb,
                  std::int64_t startPosition)
        : origin (startPosition)
    {
        tracks[0].proc = &inst;
        tracks[0].db = &instDb;
        tracks[1].proc = &vocal;
        tracks[1].db = &vocalDb;
        for (auto& t : tracks)
        {
            t.head.position = origin;
            t.proc->setPlayHead (&t.head);
        }
        for (auto& t : tracks)
            threads.emplace_back ([this, &t]
            {
                juce::AudioBuffer<float> buffer (2, 480);
                juce::MidiBuffer midi;
                double phase = 0.0;
                unsigned jitter = (unsigned) (std::uintptr_t) &t;
                while (running.load())
                {
                    if (t.paused.load() || t.done.load() >= released.load())
                    {
                        std::this_thread::sleep_for (std::chrono::microseconds (100));
                        continue;
                    }
                    const float a = juce::Decibels::decibelsToGain (t.db->load(), -400.0f);
                    fillSine (buffer, a, phase);
                    t.head.position = origin + (std::int64_t) t.done.load() * 480;
                    const auto in = buffer.getRMSLevel (0, 0, 480);
                    t.proc->processBlock (buffer, midi);
                    RecordListGrowth::growAllNow();
                    if (in > 0.0f)
                        t.gainDb = juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, 480) / in);
                    t.done.fetch_add (1);
                    jitter = jitter * 1664525u + 1013904223u;
                    std::this_thread::sleep_for (std::chrono::microseconds ((jitter >> 16) % 400));
                }
            });
    }

    ~CycleThreads() { stop(); }

    void stop()
    {
        running = false;
        for (auto& th : threads)
            if (th.joinable())
                th.join();
        threads.clear();
    }

    /** Releases n cycles and waits until every track not paused played them,
        the message thread taking its turn meanwhile. */
    void play (int n, const std::function<void()>& messageThreadTurn)
    {
        for (int k = 0; k < n; ++k)
        {
            released.fetch_add (1);
            for (auto& t : tracks)
                while (! t.paused.load() && t.done.load() < released.load())
                {
                    messageThreadTurn();
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
        }
        messageThreadTurn();
    }

    /** Keeps a paused track's cycles counted as played (its host skips them). */
    void resume (Track& t)
    {
        t.done = released.load();
        t.paused = false;
    }

    std::array<Track, 2> tracks;

private:
    std::int64_t origin;
    std::atomic<int> released { 0 };
    std::atomic<bool> running { true };
    std::vector<std::thread> threads;
};

// The Inst and the Vocal on audio threads of their own, racing within each
// host cycle, with the message thread between. MATCH on A; the lane moves to
// B a second later and the run follows; the Inst's track is then suspended
// for 1.5 s and comes back: with the Vocal 3 dB below the Inst throughout,
// A and B both hold +3 dB; then the same session plays on with the Inst
// deleted during a second run on B, which gives B back its +3 dB.
TEST_F (RunProtocolBreak, RunsOnRacingAudioThreadsGiveEachSectionItsOwnResultOrBackWhatItHeld)
{
    auto& e = openSession();
    storeResult (*vocal, A, 30, -30.0f, -24.0f);
    storeResult (*vocal, B, 30, -30.0f, -21.0f);
    storeResult (*vocal, C, 30, -30.0f, -25.0f);
    feed (blocksFor (0.3));
    click (e.sectionRows[(size_t) A]);
    feed (blocksFor (0.3));
    const auto before = resultsOf (*vocal);

    std::atomic<float> vdb { -20.0f }, idb { -17.0f };
    auto threads = std::make_unique<CycleThreads> (*inst, idb, *vocal, vdb, 480000);
    auto& instTrack = threads->tracks[0];
    const auto turn = [&] { vocal->handleUpdateNowIfNeeded(); if (inst != nullptr) inst->handleUpdateNowIfNeeded(); e.timerCallback(); };
    threads->play (blocksFor (0.3), turn);

    click (e.matchButton);
    turn();
    ASSERT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
    threads->play (blocksFor (1.0), turn);
    setParameter (*vocal, ids::section, (float) B);
    threads->play (blocksFor (0.5), turn);
    ASSERT_EQ (vocal->measuringSectionIndex(), B);
    instTrack.paused = true;
    threads->play (blocksFor (1.5), turn);
    threads->resume (instTrack);
    threads->play (blocksFor (1.5), turn);
    click (e.matchButton);   // STOP
    threads->play (blocksFor (0.5), turn);
    EXPECT_EQ (vocal->measuringSectionIndex(), -1);

    {
        const auto now = resultsOf (*vocal);
        for (int s : { A, B })
        {
            SCOPED_TRACE (sectionName (s));
            EXPECT_TRUE (now[(size_t) s].frozen);
            EXPECT_NEAR (now[(size_t) s].gainDb, 3.0f, 0.05f);
            EXPECT_EQ (now[(size_t) s].selfHistory.size(), now[(size_t) s].partnerHistory.size());
        }
        EXPECT_NEAR (now[(size_t) B].analysisSeconds, 2.0f - 0.12f, 0.15f) << "B: the span both measured";
        for (int i = 2; i < 16; ++i)
            expectSameResult (now[(size_t) i], before[(size_t) i]);
    }
    const auto afterFirst = resultsOf (*vocal);

    // A second run on B, the Vocal now 8 dB below: the Inst is deleted 1 s in.
    vdb = -25.0f;
    click (e.matchButton);
    turn();
    threads->play (blocksFor (1.0), turn);
    ASSERT_EQ (vocal->measuringSectionIndex(), B);
    instTrack.paused = true;
    threads->play (2, turn);
    threads->stop();
    instTrack.proc = nullptr;
    removeInst();
    // The Vocal plays on at the threads' place on the timeline, through the
    // test's own play head: the threads' heads go with them.
    head.playing = true;
    head.position = threads->tracks[1].head.position + 480;
    vocal->setPlayHead (&head);
    threads.reset();
    feed (blocksFor (0.5));
    e.timerCallback();
    EXPECT_EQ (vocal->measuringSectionIndex(), -1);
    const auto now = resultsOf (*vocal);
    expectSameResults (now, afterFirst, "after the second run, ");
    EXPECT_NEAR (outputGainIn (B), 3.0f, 0.06f);
}

//==============================================================================
// A gap: the Inst's track is suspended for 1 s in the middle of a 4 s MATCH
// run on A (a host suspending a track it thinks silent), the Vocal louder
// while the Inst is away. VOCAL and INST are the levels of the 3 s both
// sides measured, side by side on the timeline, from libebur128 fed those
// 3 s; the length shown is those 3 s.
TEST_F (RunProtocolBreak, AnInstSideWithAGapIsComparedWithTheSpanBothMeasured)
{
    // (A reactivation at another rate in the middle of a run ends it:
    // another protocol.)
    {
        startOver();
        auto& e = openSession();
        storeResult (*vocal, A, 30, -30.0f, -27.0f);
        feed (blocksFor (0.3));
        click (e.sectionRows[(size_t) A]);
        head.playing = true;
        feed (blocksFor (0.3));

        vocalDb = -20.0f;
        instDb = -20.0f;
        click (e.matchButton);
        e.timerCallback();
        startRecording();
        feed (blocksFor (1.0));
        instSuspended = true;
        vocalDb = -10.0f;
        feed (blocksFor (1.0));
        instSuspended = false;
        vocalDb = -30.0f;
        feed (blocksFor (2.0));
        ASSERT_EQ (vocal->measuringSectionIndex(), A);
        const auto [vocalRef, instRef] = endRecording();
        head.playing = false;
        feed (blocksFor (0.3));
        e.timerCallback();

        const auto now = resultsOf (*vocal)[(size_t) A];
        EXPECT_TRUE (now.frozen);
        EXPECT_NEAR (now.selfLufs, vocalRef, 0.1) << "VOCAL over the span both measured";
        EXPECT_NEAR (now.partnerLufs, instRef, 0.05);
        EXPECT_NEAR (now.gainDb, instRef - vocalRef, 0.1);
        EXPECT_NEAR (lastVocalGainDb, instRef - vocalRef, 0.1) << "the gain reaches the output";
        EXPECT_NEAR (now.analysisSeconds, 3.0f, 0.051f);
    }
}

//==============================================================================
// The run followed the lane from A to B; the Inst's track is suspended in B
// and the host stops: the Vocal has handed B's side in and waits for the
// Inst's. The host saves the Vocal's state in that wait. Reopened alone, the
// session holds the run's new result in A and what B held before (+9 dB).
TEST_F (RunProtocolBreak, AStateSavedWhileARunThatFollowedTheLaneWaitsReopensWithWhatBHeld)
{
    auto& e = openSession();
    storeResult (*vocal, A, 30, -30.0f, -24.0f);
    storeResult (*vocal, B, 30, -30.0f, -21.0f);
    feed (blocksFor (0.3));
    click (e.sectionRows[(size_t) A]);
    head.playing = true;
    feed (blocksFor (0.3));
    const auto before = resultsOf (*vocal);

    vocalDb = -20.0f;
    instDb = -17.0f;
    click (e.matchButton);
    e.timerCallback();
    feed (blocksFor (1.0));
    setParameter (*vocal, ids::section, (float) B);
    feedUntilTheRunIsOn (B);
    feed (blocksFor (0.5));
    instSuspended = true;
    feed (blocksFor (0.5));
    head.playing = false;
    feed (blocksFor (0.2));
    ASSERT_EQ (vocal->measuringSectionIndex(), -1);
    ASSERT_FALSE (vocal->sections[(size_t) B].frozen.load()) << "B waits for the Inst's side";
    const auto live = resultsOf (*vocal);
    ASSERT_NEAR (live[(size_t) A].gainDb, 3.0f, 0.05f);

    juce::MemoryBlock saved;
    vocal->getStateInformation (saved);
    editors.clear();
    processors.clear();
    inst = vocal = nullptr;
    QuorvaneProcessor reopened;
    reopened.setPlayConfigDetails (2, 2, 48000.0, 480);
    reopened.prepareToPlay (48000.0, 480);
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    reopened.handleUpdateNowIfNeeded();
    const auto loaded = resultsOf (reopened);
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE (sectionName (i));
        expectSameResult (loaded[(size_t) i], i == A ? live[(size_t) i] : before[(size_t) i]);
    }
}

//==============================================================================
// Both sides late at once: from the press the host plays no block on the
// Vocal's track for 1 s and none on the Inst's for 2 s. The Vocal sings 20 dB
// louder alone (1-2 s) than with the Inst (2-5 s); the Inst plays -20 dB.
// VOCAL, INST and the gain are those of the 3 s both measured.
TEST_F (RunProtocolBreak, BothSidesLateAreComparedWithTheSpanBothMeasured)
{
    auto& e = openSession();
    storeResult (*vocal, A, 30, -30.0f, -27.0f);
    feed (blocksFor (0.3));
    click (e.sectionRows[(size_t) A]);
    head.playing = true;
    feed (blocksFor (0.3));

    click (e.matchButton);
    e.timerCallback();
    vocalSuspended = instSuspended = true;
    feed (blocksFor (1.0));
    vocalSuspended = false;
    vocalDb = -10.0f;
    feed (blocksFor (1.0));
    instSuspended = false;
    vocalDb = -30.0f;
    instDb = -20.0f;
    startRecording();
    feed (blocksFor (3.0));
    ASSERT_EQ (vocal->measuringSectionIndex(), A);
    const auto [vocalRef, instRef] = endRecording();
    head.playing = false;
    feed (blocksFor (0.3));
    e.timerCallback();

    const auto now = resultsOf (*vocal)[(size_t) A];
    EXPECT_TRUE (now.frozen);
    EXPECT_NEAR (now.selfLufs, vocalRef, 0.05);
    EXPECT_NEAR (now.partnerLufs, instRef, 0.05);
    EXPECT_NEAR (now.gainDb, instRef - vocalRef, 0.03);
    EXPECT_NEAR (lastVocalGainDb, instRef - vocalRef, 0.03) << "the gain reaches the output";
    EXPECT_NEAR (now.analysisSeconds, 3.0f, 0.051f);
}
} // namespace
