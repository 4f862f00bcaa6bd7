// Every way a MATCH run can end for a section without a result of that
// section, on real processors (an Inst and two Vocals) driven block by block
// on the test's thread with one play head, the message thread's turn between
// blocks, and the first Vocal's window pressed through its real buttons and
// rows. Section A holds +6 dB and B +9 dB before each case; a section keeps
// or gets back what it held before the run reached it, unless the run gave
// it a new result. Levels are hand-worked: two 997 Hz sines 3 dB apart give
// a gain of +3 dB; stored results are 30 gating blocks at constant levels.

#include "MatchRunSupport.h"

namespace
{
constexpr int A = 0, B = 1;
constexpr float vocalRunDb = -20.0f, instRunDb = -17.0f;   // a run's own result: +3 dB
constexpr float newGain = instRunDb - vocalRunDb;

enum class End
{
    followInstSilentInA,       // the Inst plays digital silence in A, the lane moves to B
    followAfterATenth,         // the lane moves to B 0.1 s after the press
    followThenInstDeleted,     // A measured, the run on B when the Inst is deleted
    followThenVocalReactivated,
    followThenInstReactivated,
    instStateWithoutRole,      // the host loads a state with no role into the Inst
    instEarlierState,          // ... or the Inst's own earlier state
    rmsTimeElsewhere,          // RMS Time typed in the other Vocal's window
    weightingElsewhere,        // a custom weighting Applied in the other Vocal's window
    newMatchInTheWait,         // MATCH on B while A's run waits for the Inst's side
    lockInTheWait,             // A locked while its run waits for the Inst's side
    abSwitchInTheWait          // A/B switched to B and back while A's run waits
};

enum class Expect { kept, fresh };

struct Case
{
    const char* name;
    End end;
    Expect a, b;
    size_t undoSteps;   // the first Vocal's steps: one per user action made there or shared with it
};

class EditorRunEnd : public MatchRunSession
{
protected:
    /** A case begins afresh: an Inst, a Vocal with its window and a second
        Vocal at -30 dB with its own; A holds +6 dB and B +9 dB, the window
        has selected A and the host plays. */
    void openWithAAndBPlaying()
    {
        startOver();
        blockCount = 0;

        // A state with no role, taken from an instance that never had one.
        {
            QuorvaneProcessor fresh;
            fresh.getStateInformation (stateWithoutRole);
        }

        auto& e = openSession();
        openOtherVocal();
        otherDb = -30.0f;
        inst->getStateInformation (instEarlierState);

        storeResult (*vocal, A, 30, -30.0f, -24.0f);
        storeResult (*vocal, B, 30, -30.0f, -21.0f);
        selectAndPlay (e, A);
        window = &e;
        ASSERT_EQ (vocal->committedSection.load(), A);
        const auto now = resultsOf (*vocal);
        ASSERT_NEAR (now[(size_t) A].gainDb, 6.0f, 0.001f);
        ASSERT_NEAR (now[(size_t) B].gainDb, 9.0f, 0.001f);
    }

    QuorvaneEditor* window = nullptr;   // the first Vocal's
    juce::MemoryBlock stateWithoutRole, instEarlierState;
};

CustomWeightedRmsSettings bellAt1k()
{
    CustomWeightedRmsSettings w;
    w.slots[3].enabled = true;
    w.slots[3].gainDb = 6.0;
    return w;
}

TEST_F (EditorRunEnd, NoSectionLosesItsResultWhenARunEndsWithoutOne)
{
    const Case cases[] = {
        { "the Inst plays digital silence in A, the lane moves on to B", End::followInstSilentInA, Expect::kept, Expect::fresh, 1 },
        { "the lane moves on to B 0.1 s after the press", End::followAfterATenth, Expect::kept, Expect::fresh, 1 },
        { "the run moved on to B, then the Inst is deleted", End::followThenInstDeleted, Expect::fresh, Expect::kept, 1 },
        { "the run moved on to B, then the Vocal's track is reactivated at another rate", End::followThenVocalReactivated, Expect::fresh, Expect::kept, 1 },
        { "the run moved on to B, then the Inst's track is reactivated at another rate", End::followThenInstReactivated, Expect::fresh, Expect::kept, 1 },
        { "a state with no role loaded into the Inst", End::instStateWithoutRole, Expect::kept, Expect::kept, 1 },
        { "the Inst's own earlier state loaded into it", End::instEarlierState, Expect::kept, Expect::kept, 1 },
        { "RMS Time typed in the other Vocal's window", End::rmsTimeElsewhere, Expect::kept, Expect::kept, 2 },
        { "a custom weighting Applied in the other Vocal's window", End::weightingElsewhere, Expect::kept, Expect::kept, 2 },
        { "MATCH on B while A's run waits for the Inst", End::newMatchInTheWait, Expect::kept, Expect::fresh, 3 },
        { "A locked while its run waits for the Inst", End::lockInTheWait, Expect::kept, Expect::kept, 3 },
        { "A/B switched and back while A's run waits for the Inst", End::abSwitchInTheWait, Expect::kept, Expect::kept, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NO_FATAL_FAILURE (openWithAAndBPlaying());
        auto& e = *window;
        const auto before = resultsOf (*vocal);
        const auto undoBefore = vocal->undoStack.size();

        const bool waits = c.end == End::newMatchInTheWait || c.end == End::lockInTheWait || c.end == End::abSwitchInTheWait;
        vocalDb = vocalRunDb;
        instDb = c.end == End::followInstSilentInA ? -300.0f : instRunDb;
        instSuspended = waits;
        click (e.matchButton);
        e.timerCallback();
        ASSERT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");

        switch (c.end)
        {
            case End::followInstSilentInA:
            case End::followAfterATenth:
                feed (c.end == End::followAfterATenth ? blocksFor (0.1) : blocksFor (1.0));
                setParameter (*vocal, ids::section, (float) B);   // the host's automation
                feedUntilTheRunIsOn (B);
                instDb = instRunDb;
                feed (blocksFor (2.0));
                break;

            case End::followThenInstDeleted:
            case End::followThenVocalReactivated:
            case End::followThenInstReactivated:
                feed (blocksFor (1.0));
                setParameter (*vocal, ids::section, (float) B);
                feedUntilTheRunIsOn (B);
                feed (blocksFor (1.0));
                ASSERT_FALSE (vocal->sections[(size_t) B].frozen.load()) << "the run on B shows no result of B";
                if (c.end == End::followThenInstDeleted)
                    removeInst();
                else
                    (c.end == End::followThenInstReactivated ? inst : vocal)->prepareToPlay (44100.0, 480);
                feed (blocksFor (1.0));
                break;

            case End::instStateWithoutRole:
            case End::instEarlierState:
            {
                feed (blocksFor (1.0));
                const auto& state = c.end == End::instStateWithoutRole ? stateWithoutRole : instEarlierState;
                inst->setStateInformation (state.getData(), (int) state.getSize());
                inst->handleUpdateNowIfNeeded();
                feed (blocksFor (1.0));
                break;
            }

            case End::rmsTimeElsewhere:
                feed (blocksFor (1.0));
                other->setRmsTimeSecFromUi (5.0f);
                feed (blocksFor (1.0));
                break;

            case End::weightingElsewhere:
                feed (blocksFor (1.0));
                other->setCustomWeightedRmsSettingsFromUi (bellAt1k(), 3.0f);
                feed (blocksFor (1.0));
                break;

            case End::newMatchInTheWait:
            case End::lockInTheWait:
            case End::abSwitchInTheWait:
                feed (blocksFor (1.0));
                click (e.matchButton);   // STOP: the Vocal hands its side in, the Inst's is not coming
                feed (blocksFor (0.2));
                ASSERT_EQ (vocal->measuringSectionIndex(), -1);
                ASSERT_FALSE (vocal->sections[(size_t) A].frozen.load());
                if (c.end == End::newMatchInTheWait)
                {
                    click (e.sectionRows[(size_t) B]);
                    feed (blocksFor (0.3));
                    ASSERT_EQ (vocal->committedSection.load(), B);
                    e.timerCallback();
                    click (e.matchButton);
                    instSuspended = false;
                    feedOverTheInstWait (2.0);
                }
                else if (c.end == End::lockInTheWait)
                {
                    click (e.rowLockButtons[(size_t) A]);
                    ASSERT_TRUE (vocal->sections[(size_t) A].locked.load());
                    feed (blocksFor (0.3));   // well inside the Vocal's wait for the Inst
                }
                else
                {
                    click (e.abToggle);
                    ASSERT_EQ (vocal->currentAB.load(), 1);
                    feed (blocksFor (0.2));
                    click (e.abToggle);
                    ASSERT_EQ (vocal->currentAB.load(), 0);
                    feed (blocksFor (0.2));
                }
                break;
        }

        head.playing = false;
        instSuspended = false;
        feed (blocksFor (0.5));
        e.timerCallback();
        EXPECT_EQ (vocal->measuringSectionIndex(), -1);

        const auto now = resultsOf (*vocal);
        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE (sectionName (i));
            const auto expect = i == A ? c.a : i == B ? c.b : Expect::kept;
            if (expect == Expect::kept)
            {
                expectSameResult (now[(size_t) i], before[(size_t) i]);
            }
            else
            {
                EXPECT_TRUE (now[(size_t) i].frozen);
                EXPECT_NEAR (now[(size_t) i].gainDb, newGain, 0.05f);
                EXPECT_NE (now[(size_t) i].selfHistory, before[(size_t) i].selfHistory);
            }
        }

        const auto gainOf = [&] (int s) { return s == A ? (c.a == Expect::kept ? 6.0f : newGain) : (c.b == Expect::kept ? 9.0f : newGain); };
        EXPECT_NEAR (outputGainIn (A), gainOf (A), 0.06f) << "A's gain at the output";
        EXPECT_NEAR (outputGainIn (B), gainOf (B), 0.06f) << "B's gain at the output";

        // One step per user action; no step holds A or B emptied by the run,
        // and undoing them all gives back the state before the press.
        ASSERT_EQ (vocal->undoStack.size() - undoBefore, c.undoSteps);
        for (size_t k = 0; k < c.undoSteps; ++k)
        {
            SCOPED_TRACE ("undo " + juce::String ((int) k + 1));
            vocal->undo();
            feed (blocksFor (0.1));
            // (The other A/B slot was never filled: it holds no results.)
            if (c.end != End::abSwitchInTheWait)
            {
                EXPECT_TRUE (vocal->sections[(size_t) A].frozen.load());
                EXPECT_TRUE (vocal->sections[(size_t) B].frozen.load());
            }
        }
        expectSameResults (resultsOf (*vocal), before, "after the undos, ");
    }
}
} // namespace

namespace
{
enum class SaveAt
{
    runOnA,         // the run measures A, which it emptied
    runMovedToB     // the run moved on from A to B, whose result the run switch left in place
};

TEST_F (EditorRunEnd, AStateSavedDuringARunHoldsWhatEachSectionHeldBefore)
{
    const struct
    {
        const char* name;
        SaveAt at;
        Expect a, b;
    } cases[] = {
        { "the host saves the Vocal while the run measures A", SaveAt::runOnA, Expect::kept, Expect::kept },
        { "the host saves the Vocal once the run moved on from A to B", SaveAt::runMovedToB, Expect::fresh, Expect::kept },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NO_FATAL_FAILURE (openWithAAndBPlaying());
        auto& e = *window;
        const auto before = resultsOf (*vocal);

        vocalDb = vocalRunDb;
        instDb = instRunDb;
        click (e.matchButton);
        e.timerCallback();
        ASSERT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
        feed (blocksFor (1.0));

        if (c.at == SaveAt::runMovedToB)
        {
            setParameter (*vocal, ids::section, (float) B);   // the host's automation
            feedUntilTheRunIsOn (B);
            feed (blocksFor (1.0));
            ASSERT_FALSE (vocal->sections[(size_t) B].frozen.load()) << "the run on B shows no result of B";
            ASSERT_TRUE (vocal->sections[(size_t) A].frozen.load()) << "A has the run's result";
        }
        else
        {
            ASSERT_EQ (vocal->measuringSectionIndex(), A);
            ASSERT_FALSE (vocal->sections[(size_t) A].frozen.load()) << "the run on A shows no result of A";
        }

        const auto live = resultsOf (*vocal);
        juce::MemoryBlock saved;
        vocal->getStateInformation (saved);

        // The session reopened: a fresh processor, alone, loads the state.
        editors.clear();
        processors.clear();
        inst = vocal = other = nullptr;
        QuorvaneProcessor reopened;
        reopened.setPlayConfigDetails (2, 2, 48000.0, 480);
        reopened.prepareToPlay (48000.0, 480);
        reopened.setStateInformation (saved.getData(), (int) saved.getSize());
        reopened.handleUpdateNowIfNeeded();
        ASSERT_EQ (reopened.getRole(), 2);

        const auto loaded = resultsOf (reopened);
        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE (sectionName (i));
            const auto expect = i == A ? c.a : i == B ? c.b : Expect::kept;
            expectSameResult (loaded[(size_t) i], expect == Expect::kept ? before[(size_t) i] : live[(size_t) i]);
        }
        if (c.a == Expect::fresh)
            EXPECT_NEAR (loaded[(size_t) A].gainDb, newGain, 0.05f);

        // What the reopened Vocal applies at its output, host stopped.
        const auto outputGainOfReopenedIn = [&] (int section)
        {
            setParameter (reopened, ids::section, (float) section);
            juce::AudioBuffer<float> buffer (2, 480);
            juce::MidiBuffer midi;
            double phase = 0.0;
            float gain = 0.0f;
            for (int b = 0; b < blocksFor (0.2); ++b)
            {
                fillSine (buffer, juce::Decibels::decibelsToGain (-30.0f), phase);
                const auto in = buffer.getRMSLevel (0, 0, 480);
                reopened.processBlock (buffer, midi);
                gain = juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, 480) / in);
                reopened.handleUpdateNowIfNeeded();
            }
            EXPECT_EQ (reopened.committedSection.load(), section);
            return gain;
        };
        EXPECT_NEAR (outputGainOfReopenedIn (A), c.a == Expect::kept ? 6.0f : newGain, 0.06f) << "A's gain at the output";
        EXPECT_NEAR (outputGainOfReopenedIn (B), 9.0f, 0.06f) << "B's gain at the output";
    }
}
} // namespace
