// Measurement mode, RMS time and custom weighting across linked instances.

#include "GainTestUtils.h"

using namespace qvn::test;

namespace
{
/** One Inst, two Vocals and one instance without a role (not active). */
class Settings : public ProcessorTest
{
protected:
    Settings()
    {
        idle.prepareToPlay (48000.0, 480);
        s.run (3); // the Inst instance joins measurements started from now on
    }

    std::vector<QuorvaneProcessor*> active() { return s.all(); }

    /** What the editor's measurement-mode menu does. */
    bool editorSetsMode (QuorvaneProcessor& p, int mode)
    {
        if (LinkRegistry::get().anyMeasurementActive())
            return false;

        p.applyMeasurementSettings (mode, p.rmsTimeSec.load());
        LinkRegistry::get().broadcastMeasurementSettings (&p, p.measMode.load(), p.rmsTimeSec.load());
        return true;
    }

    static CustomWeightedRmsSettings bell (double gainDb)
    {
        CustomWeightedRmsSettings w;
        w.slots[3].enabled = true;
        w.slots[3].type = (int32_t) CustomSlotType::Bell;
        w.slots[3].frequencyHz = 1000.0;
        w.slots[3].gainDb = gainDb;
        w.slots[3].q = 1.0;
        return w;
    }

    static CustomWeightedRmsSettings weightingOf (QuorvaneProcessor& p)
    {
        const std::lock_guard<std::mutex> lock (p.settingsMutex);
        return p.customSettings;
    }

    QuorvaneProcessor idle;
    Session s { 2 };
};
} // namespace

TEST_F (Settings, ModeChangeIsRefusedWhileASectionMeasuresAnywhere)
{
    auto& measuring = s.vocal (1);
    startMeasuring (measuring, 0);
    s.run (2);

    EXPECT_TRUE (LinkRegistry::get().anyMeasurementActive());
    EXPECT_FALSE (editorSetsMode (s.vocal (0), 1));

    // The measuring instance refuses by itself too; its RMS time still applies.
    measuring.applyMeasurementSettings (1, 4.0f);
    EXPECT_EQ (measuring.measMode.load(), 0);
    EXPECT_FLOAT_EQ (measuring.rmsTimeSec.load(), 4.0f);
    measuring.applyMeasurementSettings (0, 3.0f);

    // A run held open across a locked section counts as measuring.
    stopMeasuring (measuring);
    s.run (3);
    EXPECT_FALSE (LinkRegistry::get().anyMeasurementActive());
    s.vocal (0).runHeldOpen = true;
    EXPECT_TRUE (LinkRegistry::get().anyMeasurementActive());
    s.vocal (0).runHeldOpen = false;

    ASSERT_TRUE (editorSetsMode (s.vocal (0), 1));

    for (auto* p : active())
        EXPECT_EQ (p->measMode.load(), 1);

    EXPECT_EQ (idle.measMode.load(), 0);
}

TEST_F (Settings, RmsTimeChangeCancelsEverywhereAndReachesEveryActiveInstance)
{
    setParam (s.vocal (1), ids::section, 2.0f);
    s.run (s.blocksFor (0.2));
    startMeasuring (s.vocal (1), 2);
    s.run (s.blocksFor (1.0));
    ASSERT_GT (s.vocal (1).ownSlot->instSections[2].elapsedSeconds.load(), 0.5f);
    const auto undoSteps = s.vocal (0).undoStack.size();

    s.vocal (0).setRmsTimeSecFromUi (5.0f);

    EXPECT_EQ (s.vocal (0).undoStack.size(), undoSteps + 1);
    EXPECT_FALSE (s.vocal (1).ownSlot->ownSections[2].measuring.load());

    for (auto* p : active())
        EXPECT_FLOAT_EQ (p->rmsTimeSec.load(), 5.0f);

    EXPECT_FLOAT_EQ (idle.rmsTimeSec.load(), 3.0f);

    // Neither side publishes what it measured under the old time.
    s.run (5);
    auto& slot = *s.vocal (1).ownSlot;
    EXPECT_FALSE (slot.ownSections[2].done.load());
    EXPECT_FALSE (slot.instSections[2].done.load());
    EXPECT_FALSE (slot.instSections[2].measuring.load());
    EXPECT_FALSE (s.vocal (1).sections[2].frozen.load());
}

TEST_F (Settings, WeightingChangeCancelsEverywhereAndReachesEveryActiveInstance)
{
    startMeasuring (s.vocal (0), 0);
    s.run (s.blocksFor (0.5));
    const auto undoSteps = s.inst->undoStack.size();

    s.inst->setCustomWeightedRmsSettingsFromUi (bell (6.0), 2.0f);

    EXPECT_EQ (s.inst->undoStack.size(), undoSteps + 1);
    EXPECT_FALSE (s.vocal (0).ownSlot->ownSections[0].measuring.load());

    auto expected = bell (6.0);
    expected.normalize();

    for (auto* p : active())
    {
        EXPECT_EQ (p->customSettingsGeneration.load(), 2u);
        EXPECT_EQ (weightingOf (*p), expected);
        EXPECT_FLOAT_EQ (p->rmsTimeSec.load(), 2.0f);
    }

    EXPECT_EQ (idle.customSettingsGeneration.load(), 1u);
    EXPECT_EQ (weightingOf (idle), CustomWeightedRmsSettings {});

    s.run (3);
    EXPECT_FALSE (s.vocal (0).ownSlot->instSections[0].done.load());
}

TEST_F (Settings, UnchangedValuesDoNothing)
{
    auto& v = s.vocal (0);
    startMeasuring (v, 0);
    s.run (2);

    const auto undoSteps = v.undoStack.size();
    const auto stops = v.ownSlot->stopCounter.load();
    const auto serial = v.customSettingsSerial.load();

    v.setRmsTimeSecFromUi (3.0005f);
    v.setCustomWeightedRmsSettingsFromUi (CustomWeightedRmsSettings {}, 3.0f);
    v.applyCustomWeightedRmsSettings (CustomWeightedRmsSettings {}, 3.0f, 1);

    EXPECT_EQ (v.undoStack.size(), undoSteps);
    EXPECT_EQ (v.ownSlot->stopCounter.load(), stops);
    EXPECT_TRUE (v.ownSlot->ownSections[0].measuring.load());
    EXPECT_EQ (v.customSettingsSerial.load(), serial);
    EXPECT_FLOAT_EQ (v.rmsTimeSec.load(), 3.0f);

    // The same weighting with another time is an RMS time change: the
    // generation stays.
    v.setCustomWeightedRmsSettingsFromUi (CustomWeightedRmsSettings {}, 6.0f);
    EXPECT_EQ (v.undoStack.size(), undoSteps + 1);
    EXPECT_FALSE (v.ownSlot->ownSections[0].measuring.load());
    for (auto* p : active())
    {
        EXPECT_EQ (p->customSettingsGeneration.load(), 1u);
        EXPECT_FLOAT_EQ (p->rmsTimeSec.load(), 6.0f);
    }
}

TEST_F (Settings, RmsTimeIsClampedAndADragRecordsOneStep)
{
    auto& v = s.vocal (0);
    const auto base = v.undoStack.size();
    const auto partnerBase = s.vocal (1).undoStack.size();
    const auto instBase = s.inst->undoStack.size();

    v.setRmsTimeSecFromUi (0.2f);
    EXPECT_FLOAT_EQ (v.rmsTimeSec.load(), 0.5f);
    v.setRmsTimeSecFromUi (12.0f);
    EXPECT_FLOAT_EQ (v.rmsTimeSec.load(), 10.0f);
    v.setRmsTimeSecFromUi (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (v.rmsTimeSec.load(), 3.0f);
    EXPECT_EQ (v.undoStack.size(), base + 3);

    v.rmsTimeDragActive = true;
    v.rmsTimeDragUndoPending = true;
    for (int i = 0; i < 20; ++i)
        v.setRmsTimeSecFromUi (1.0f + 0.2f * (float) i);
    v.rmsTimeDragActive = false;
    v.rmsTimeDragUndoPending = false;

    EXPECT_EQ (v.undoStack.size(), base + 4);
    EXPECT_FLOAT_EQ (s.inst->rmsTimeSec.load(), 4.8f);

    // The linked instances, whose results the new time recomputes, record the
    // same steps; the instance without a role is not changed and records none.
    EXPECT_EQ (s.vocal (1).undoStack.size(), partnerBase + 4);
    EXPECT_EQ (s.inst->undoStack.size(), instBase + 4);
    EXPECT_TRUE (idle.undoStack.empty());
}

// A restore (here the other A/B slot) that puts another weighting on every
// instance releases the Custom RMS results of another Vocal: that Vocal
// records a step first and its own undo brings its result back. An instance
// without Custom RMS data records nothing, and a restore that keeps the
// weighting records nothing anywhere.
TEST_F (Settings, RestoreThatReleasesAnotherInstancesResultsRecordsAStepThere)
{
    auto& v1 = s.vocal (0);
    auto& v2 = s.vocal (1);
    ASSERT_TRUE (editorSetsMode (v1, 2));
    s.vocalLevelDb = -29.0f;
    startMeasuring (v2, 0);
    s.run (s.blocksFor (1.0));
    stopMeasuring (v2);
    s.run (3);
    ASSERT_TRUE (v2.hasAnyCustomMeasurementResults());
    const auto gain = v2.sections[0].gainDb.load();
    ASSERT_NEAR (gain, 9.0f, 0.1f);

    // Slot B: the same state under another weighting.
    v1.copyToOtherABSlot();
    v1.setCustomWeightedRmsSettingsFromUi (bell (6.0), 3.0f);
    v1.copyToOtherABSlot();
    v1.undo();
    v1.undo();
    ASSERT_EQ (weightingOf (v1), CustomWeightedRmsSettings {});
    ASSERT_FALSE (v2.hasAnyCustomMeasurementResults()) << "the Apply cleared it";
    v2.undo();
    ASSERT_TRUE (v2.hasAnyCustomMeasurementResults());
    ASSERT_NEAR (v2.sections[0].gainDb.load(), gain, 0.001f);

    const auto v2Steps = v2.undoStack.size();
    const auto instSteps = s.inst->undoStack.size();
    v1.selectABSlot (1);
    for (auto* p : active())
        EXPECT_FALSE (weightingOf (*p) == CustomWeightedRmsSettings {});
    EXPECT_FALSE (v2.hasAnyCustomMeasurementResults());
    EXPECT_EQ (v2.sections[0].gainDb.load(), 0.0f);
    EXPECT_EQ (v2.undoStack.size(), v2Steps + 1);
    EXPECT_EQ (s.inst->undoStack.size(), instSteps) << "nothing of the Inst's was released";

    v2.undo();
    EXPECT_TRUE (v2.hasAnyCustomMeasurementResults());
    EXPECT_NEAR (v2.sections[0].gainDb.load(), gain, 0.001f);
    EXPECT_FALSE (v2.sections[0].needsRemeasure.load());
    for (auto* p : active())
        EXPECT_EQ (weightingOf (*p), CustomWeightedRmsSettings {}) << "its weighting comes back with it, on all";

    // Back to A with the weighting it already has: no step on the others.
    const auto v2Now = v2.undoStack.size();
    v1.selectABSlot (0);
    EXPECT_EQ (v2.undoStack.size(), v2Now);
    EXPECT_TRUE (v2.hasAnyCustomMeasurementResults());
}

TEST_F (Settings, NewWeightingRetiresCustomResults)
{
    auto& v = s.vocal (0);
    startMeasuring (v, 0);
    s.run (s.blocksFor (1.0));
    stopMeasuring (v);
    s.run (3);
    ASSERT_TRUE (v.sections[0].frozen.load());
    ASSERT_TRUE (v.hasAnyCustomMeasurementResults());
    const auto gain = v.sections[0].gainDb.load();

    // LUFS mode: only the Custom RMS lists go.
    v.setCustomWeightedRmsSettingsFromUi (bell (3.0), 3.0f);
    EXPECT_FALSE (v.hasAnyCustomMeasurementResults());
    EXPECT_EQ (v.sections[0].gainDb.load(), gain);
    EXPECT_FALSE (v.sections[0].needsRemeasure.load());

    // Custom Weighted RMS mode: the result needs a new measurement.
    setParam (v, ids::section, 1.0f);
    s.run (s.blocksFor (0.2));
    startMeasuring (v, 1);
    s.run (s.blocksFor (1.0));
    stopMeasuring (v);
    s.run (3);
    ASSERT_TRUE (v.sections[1].frozen.load());
    ASSERT_TRUE (editorSetsMode (v, 2));
    v.setCustomWeightedRmsSettingsFromUi (bell (-3.0), 3.0f);
    EXPECT_EQ (v.sections[1].selfLufs.load(), -120.0f);
    EXPECT_EQ (v.sections[1].gainDb.load(), 0.0f);
    EXPECT_TRUE (v.sections[1].needsRemeasure.load());
}

TEST_F (Settings, PartnerMetersFollowAWeightingThatReusesAGeneration)
{
    // Both tracks carry the same sine, so with equal weightings on both sides
    // the Custom RMS levels match and the gain is 0 dB.
    s.vocalLevelDb = -20.0f;
    s.instLevelDb = -20.0f;
    auto& v = s.vocal (0);
    ASSERT_TRUE (editorSetsMode (v, 2));

    v.setCustomWeightedRmsSettingsFromUi (bell (12.0), 3.0f);
    s.run (3);
    ASSERT_EQ (s.inst->customSettingsGeneration.load(), 2u);

    // An undo puts generation 1 back everywhere, and the next weighting from
    // the editor takes generation 2 again, all before the audio threads run.
    v.applyCustomWeightedRmsSettings (CustomWeightedRmsSettings {}, 3.0f, 1);
    LinkRegistry::get().broadcastCustomWeightedRmsSettings (&v, CustomWeightedRmsSettings {}, 3.0f, 1);
    v.setCustomWeightedRmsSettingsFromUi (bell (-12.0), 3.0f);
    ASSERT_EQ (s.inst->customSettingsGeneration.load(), 2u);
    s.run (3);

    startMeasuring (v, 0);
    s.run (s.blocksFor (2.0));
    stopMeasuring (v);
    s.run (3);

    ASSERT_TRUE (v.sections[0].frozen.load());
    EXPECT_FALSE (v.sections[0].needsRemeasure.load());
    EXPECT_NEAR (v.sections[0].gainDb.load(), 0.0f, 0.1f);
    EXPECT_NEAR (v.sections[0].selfLufs.load(), v.sections[0].partnerLufs.load(), 0.1f);
}

// Results measured under two weightings cannot stand side by side: whichever
// weighting an undo puts back releases the results measured under the other,
// and the instance that held them records a step first. A Vocal measures
// again after an Apply made in the other; undos in either Vocal then give the
// undoing Vocal its own result each time, and both first results are back in
// the end: none is lost on the way.
TEST_F (Settings, ResultsUnderTwoWeightingsComeBackInTurnAndNoneIsLost)
{
    auto& v1 = s.vocal (0);
    auto& v2 = s.vocal (1);
    ASSERT_TRUE (editorSetsMode (v1, 2));

    const auto measure = [this] (QuorvaneProcessor& v, float levelDb)
    {
        v.pushUndoSnapshot();   // as MATCH does
        s.vocalLevelDb = levelDb;
        startMeasuring (v, 0);
        s.run (s.blocksFor (1.0));
        stopMeasuring (v);
        s.run (3);
        ASSERT_TRUE (v.hasAnyCustomMeasurementResults());
    };

    constexpr float none = -999.0f;   // no Custom RMS result
    const auto gainOf = [] (QuorvaneProcessor& v)
    {
        return v.hasAnyCustomMeasurementResults() && ! v.sections[0].needsRemeasure.load() ? v.sections[0].gainDb.load()
                                                                                            : none;
    };

    measure (v1, -26.0f);   // +6 dB against the Inst's -20 dB, under the default weighting
    measure (v2, -29.0f);   // +9 dB
    v1.setCustomWeightedRmsSettingsFromUi (bell (6.0), 3.0f);
    measure (v2, -33.0f);   // +13 dB under the Bell
    ASSERT_EQ (gainOf (v1), none);

    struct Step
    {
        QuorvaneProcessor* undoIn;
        bool defaultWeighting;   // the weighting on every instance afterwards
        float v1Gain, v2Gain;
    };
    const Step steps[] = {
        { &v1, true, 6.0f, none },    // the Apply undone; Vocal 2's new result released
        { &v2, false, none, 13.0f },  // Vocal 2's new result back, the Bell with it
        { &v1, true, 6.0f, none },
        { &v2, false, none, 13.0f },
        { &v2, false, none, none },   // Vocal 2 before its second measurement
        { &v2, true, none, 9.0f },    // Vocal 2's first result
        { &v1, true, 6.0f, 9.0f },    // and Vocal 1's: both as before the Apply
    };

    for (size_t k = 0; k < std::size (steps); ++k)
    {
        const auto& step = steps[k];
        SCOPED_TRACE ("undo " + std::to_string (k + 1) + " in Vocal " + (step.undoIn == &v1 ? "1" : "2"));
        step.undoIn->undo();
        for (auto* p : active())
            EXPECT_EQ (weightingOf (*p) == CustomWeightedRmsSettings {}, step.defaultWeighting);
        EXPECT_NEAR (gainOf (v1), step.v1Gain, 0.1f);
        EXPECT_NEAR (gainOf (v2), step.v2Gain, 0.1f);
    }
}

// Reproduction of a fault. An undo followed at once by a redo in the same
// instance, with nothing in between, must leave everything as it was before
// the undo. Vocal 2 measures again under the new weighting; another window
// (Vocal 1, where the Apply was made, or the Inst) undoes the Apply (Vocal 2
// records a step that holds its new result) and redoes it. Vocal 2's undo
// then gives its new result back under the new weighting, and its redo must
// take just that result away again: the weighting (on every instance) stays
// the new one, as it was before that undo.
namespace
{
struct PartnerRedoCase
{
    const char* name;
    int undoneIn;   // where the Apply is undone and redone: 0 the Inst, 1 Vocal 1 (where it was made)
};

void PrintTo (const PartnerRedoCase& c, std::ostream* os) { *os << c.name; }

class SettingsPartnerRedo : public Settings, public ::testing::WithParamInterface<PartnerRedoCase>
{
};
} // namespace

TEST_P (SettingsPartnerRedo, UndoThenRedoInAVocalKeepsTheWeightingAPartnersRedoPutBack)
{
    auto& v1 = s.vocal (0);
    auto& v2 = s.vocal (1);
    auto& other = GetParam().undoneIn == 0 ? *s.inst : v1;
    ASSERT_TRUE (editorSetsMode (v1, 2));

    const auto measure = [this] (QuorvaneProcessor& v, float levelDb)
    {
        v.pushUndoSnapshot();   // as MATCH does
        s.vocalLevelDb = levelDb;
        startMeasuring (v, 0);
        s.run (s.blocksFor (1.0));
        stopMeasuring (v);
        s.run (3);
        ASSERT_TRUE (v.hasAnyCustomMeasurementResults());
    };

    measure (v1, -26.0f);   // +6 dB under the default weighting
    measure (v2, -29.0f);   // +9 dB
    v1.setCustomWeightedRmsSettingsFromUi (bell (6.0), 3.0f);
    measure (v2, -33.0f);   // +13 dB under the Bell

    auto belled = bell (6.0);
    belled.normalize();

    other.undo();           // the default weighting back; Vocal 2's +13 dB released
    ASSERT_TRUE (weightingOf (v2) == CustomWeightedRmsSettings {});
    ASSERT_FALSE (v2.hasAnyCustomMeasurementResults());
    other.redo();           // the Bell again, on all
    for (auto* p : active())
        ASSERT_TRUE (weightingOf (*p) == belled);

    v2.undo();              // Vocal 2's +13 dB back, under the Bell it was measured with
    for (auto* p : active())
        ASSERT_TRUE (weightingOf (*p) == belled);
    ASSERT_TRUE (v2.hasAnyCustomMeasurementResults());
    ASSERT_NEAR (v2.sections[0].gainDb.load(), 13.0f, 0.1f);

    v2.redo();              // as before that undo: the Bell on all, Vocal 2 without a result
    for (auto* p : active())
        EXPECT_TRUE (weightingOf (*p) == belled) << "a redo in Vocal 2 took back the other window's redo of the Apply";
    EXPECT_FALSE (v2.hasAnyCustomMeasurementResults());
}

INSTANTIATE_TEST_SUITE_P (Windows, SettingsPartnerRedo,
                          ::testing::Values (PartnerRedoCase { "ApplyUndoneAndRedoneInVocal1", 1 },
                                             PartnerRedoCase { "ApplyUndoneAndRedoneInTheInst", 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Reproduction of a fault. A Vocal whose role is taken away for a moment
// misses an Apply made meanwhile; given its role back, it takes the weighting
// every linked instance has, which releases the Custom RMS result it measured
// under the old one. As with an Apply made while it was linked, its own undo
// must give that result back (with the weighting it was measured under).
TEST_F (Settings, AVocalRelinkedAfterAnApplyGetsItsReleasedResultBackWithItsUndo)
{
    auto& v1 = s.vocal (0);
    auto& v2 = s.vocal (1);
    ASSERT_TRUE (editorSetsMode (v1, 2));

    v2.pushUndoSnapshot();   // as MATCH does
    s.vocalLevelDb = -29.0f;
    startMeasuring (v2, 0);
    s.run (s.blocksFor (1.0));
    stopMeasuring (v2);
    s.run (3);
    ASSERT_TRUE (v2.hasAnyCustomMeasurementResults());
    ASSERT_NEAR (v2.sections[0].gainDb.load(), 9.0f, 0.1f);

    setRole (v2, 0);
    v1.setCustomWeightedRmsSettingsFromUi (bell (6.0), 3.0f);
    ASSERT_TRUE (v2.hasAnyCustomMeasurementResults()) << "not linked: the Apply does not reach it";
    setRole (v2, 2);
    s.run (3);

    auto belled = bell (6.0);
    belled.normalize();
    ASSERT_TRUE (weightingOf (v2) == belled) << "relinked, it takes the weighting of the others";
    ASSERT_FALSE (v2.hasAnyCustomMeasurementResults());

    v2.undo();
    EXPECT_TRUE (v2.hasAnyCustomMeasurementResults()) << "the result measured before the Apply is gone for good";
    EXPECT_NEAR (v2.sections[0].gainDb.load(), 9.0f, 0.1f);
    EXPECT_FALSE (v2.sections[0].needsRemeasure.load());
}

// Reproduction of a fault. The host loads a state saved earlier into Vocal 2
// while Vocal 1's undo of an Apply is pending on Vocal 2's stack. Vocal 2's
// undo then goes back one step, and its redo must give the loaded state back
// (its +5 dB result under the default weighting), as a redo gives back
// whatever stood before the undo.
TEST_F (Settings, ARedoAfterAStateLoadedMeanwhileGivesTheLoadedStateBack)
{
    auto& v1 = s.vocal (0);
    auto& v2 = s.vocal (1);
    ASSERT_TRUE (editorSetsMode (v1, 2));

    const auto measure = [this] (QuorvaneProcessor& v, float levelDb)
    {
        v.pushUndoSnapshot();   // as MATCH does
        s.vocalLevelDb = levelDb;
        startMeasuring (v, 0);
        s.run (s.blocksFor (1.0));
        stopMeasuring (v);
        s.run (3);
        ASSERT_TRUE (v.hasAnyCustomMeasurementResults());
    };

    measure (v2, -25.0f);   // +5 dB
    juce::MemoryBlock saved;
    v2.getStateInformation (saved);
    measure (v2, -29.0f);   // +9 dB

    v1.setCustomWeightedRmsSettingsFromUi (bell (6.0), 3.0f);
    v1.undo();              // the default weighting back on all
    ASSERT_TRUE (weightingOf (v2) == CustomWeightedRmsSettings {});

    v2.setStateInformation (saved.getData(), (int) saved.getSize());
    s.run (3);
    ASSERT_TRUE (v2.hasAnyCustomMeasurementResults());
    ASSERT_NEAR (v2.sections[0].gainDb.load(), 5.0f, 0.1f) << "the saved state loads with its result";

    v2.undo();              // the step before: +9 dB
    ASSERT_NEAR (v2.sections[0].gainDb.load(), 9.0f, 0.1f);
    v2.redo();              // the loaded state again
    EXPECT_TRUE (weightingOf (v2) == CustomWeightedRmsSettings {});
    EXPECT_TRUE (v2.hasAnyCustomMeasurementResults()) << "the loaded state's result is gone";
    EXPECT_NEAR (v2.sections[0].gainDb.load(), 5.0f, 0.1f);
}

// Reproduction of a fault. An Apply made in Vocal 1 is undone there; the Inst
// then changes in a way that records no undo step of its own: the end of
// playback stops the Inst's learn run (transport link on), which gives the
// Inst its level, or the host's automation moves the Target LUFS. An undo and
// a redo in the Inst must give back what stood before the undo.
namespace
{
enum class StepLessChange { learnEndedByPlayback, targetAutomated };

struct StepLessCase
{
    const char* name;
    StepLessChange change;
};

void PrintTo (const StepLessCase& c, std::ostream* os) { *os << c.name; }

class SettingsStepLessChange : public Settings, public ::testing::WithParamInterface<StepLessCase>
{
};
} // namespace

TEST_P (SettingsStepLessChange, AnInstChangeMadeAfterAPartnersUndoComesBackWithTheInstsRedo)
{
    auto& v1 = s.vocal (0);
    auto& inst = *s.inst;
    const bool learn = GetParam().change == StepLessChange::learnEndedByPlayback;
    inst.linkMeasurementToTransport.store (true);

    if (learn)
    {
        inst.pushUndoSnapshot();   // as the INST button does
        inst.startInstMeasurement();
        s.run (s.blocksFor (1.0));
        ASSERT_TRUE (inst.instMeasuring.load());
    }

    v1.setCustomWeightedRmsSettingsFromUi (bell (6.0), 3.0f);
    v1.undo();

    if (learn)
    {
        ASSERT_TRUE (inst.instMeasuring.load()) << "a settings change leaves the Inst's own run going";
        s.run (s.blocksFor (1.0));
        s.setPlaying (false);
        s.run (5);
        ASSERT_FALSE (inst.instMeasuring.load());
        ASSERT_TRUE (inst.instFrozen.load());
        ASSERT_GT (inst.instMeasuredLufs.load(), -40.0f);
    }
    else
    {
        setParam (inst, ids::targetLufs, -14.0f);
        s.run (3);
    }

    const auto frozen = inst.instFrozen.load();
    const auto level = inst.instMeasuredLufs.load();
    const auto target = inst.getTargetLufs();
    ASSERT_FLOAT_EQ (target, learn ? -18.0f : -14.0f);

    inst.undo();
    inst.redo();
    EXPECT_EQ (inst.instFrozen.load(), frozen) << "the level the Inst learned is gone";
    EXPECT_NEAR (inst.instMeasuredLufs.load(), level, 0.01f);
    EXPECT_FLOAT_EQ (inst.getTargetLufs(), target);
}

INSTANTIATE_TEST_SUITE_P (Changes, SettingsStepLessChange,
                          ::testing::Values (StepLessCase { "LearnEndedByPlayback", StepLessChange::learnEndedByPlayback },
                                             StepLessCase { "TargetLufsAutomated", StepLessChange::targetAutomated }),
                          [] (const auto& info) { return std::string (info.param.name); });
