/*
 * Tests of what a freshly built QuorvaneProcessor and its parts hold before any audio runs: the
 * default atomic state, the twenty host parameters in order with ranges and labels, clamped
 * section-offset reads, trimmed name setters, bus-layout acceptance, what prepareToPlay resets and
 * keeps, SectionState copies, and the transport link read from the user setting. Most tests build
 * their own processor under ProcessorTest's JUCE initialiser and read internal fields directly,
 * taking partnerMutex where the shared helpers do. The last test changes XDG_CONFIG_HOME and the
 * AppSettings singleton for the rest of the process.
 */
#include "BusLayoutCases.h"
#include "ProcessorTestUtils.h"
#include "settings/AppSettings.h"

#include <cstdlib>

using namespace qvn::test;

namespace
{
using ShellTest = ProcessorTest;

// One expected float parameter: its id, display name, range bounds and step, default in its own
// units, and unit label.
struct ParamSpec
{
    const char* id;
    const char* name;
    float min, max, step, def;
    const char* label;
};
} // namespace

TEST_F (ShellTest, FreshInstanceHasTheDocumentedDefaults)
{
    QuorvaneProcessor p;
    EXPECT_EQ (p.numSections.load(), 16);
    EXPECT_FALSE (p.showTooltips.load());
    EXPECT_EQ (p.tooltipLang.load(), 1);
    EXPECT_EQ (p.meterDispMode.load(), 1);
    EXPECT_EQ (p.measMode.load(), 0);
    EXPECT_FLOAT_EQ (p.rmsTimeSec.load(), 3.0f);
    EXPECT_EQ (p.hiddenVocalMask.load(), 0);
    // Role index 0 is the first entry of the choice list checked below, not "Inst" or "Vocal".
    EXPECT_EQ (p.getRole(), 0);
    EXPECT_EQ (p.getSectionOffset (0), 0.0f);
    EXPECT_FLOAT_EQ (p.getTargetLufs(), -18.0f);
    EXPECT_EQ (p.getInstOffsetDb(), 0.0f);
    EXPECT_EQ (p.customSettingsGeneration.load(), 1u);
    EXPECT_EQ (p.customSettings, CustomWeightedRmsSettings {});
    EXPECT_EQ (p.measuringSectionIndex(), -1);
    EXPECT_EQ (p.committedSection.load(), 0);
    EXPECT_EQ (p.deferredSectionIndex.load(), -1);
    EXPECT_EQ (p.uiSectionRequest.load(), -1);
    EXPECT_EQ (p.editorSectionEcho.load(), -1);
    EXPECT_FLOAT_EQ (p.instMeasuredLufs.load(), -120.0f);
    EXPECT_FLOAT_EQ (p.instTrimEnd.load(), 1.0f);
    EXPECT_EQ (p.currentAB, 0);
    EXPECT_TRUE (p.undoStack.empty());
    EXPECT_EQ (p.ownSlot->cancelMarker.load(), -1);

    // Every section starts unfrozen, at the -120 LUFS floor, with the full trim end and no link
    // group.
    for (const auto& s : p.sections)
    {
        EXPECT_FALSE (s.frozen.load());
        EXPECT_FLOAT_EQ (s.selfLufs.load(), -120.0f);
        EXPECT_FLOAT_EQ (s.trimEnd.load(), 1.0f);
        EXPECT_EQ (s.linkGroup.load(), 0);
    }

    // Two input channels, the stereo default of the single "Input" bus.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

TEST_F (ShellTest, TwentyParametersInHostOrderWithRangesDefaultsAndLabels)
{
    QuorvaneProcessor p;
    const auto& params = p.getParameters();
    // 20 = role + section + 16 section offsets + targetLufs + instOffset.
    ASSERT_EQ (params.size(), 20);

    auto* role = dynamic_cast<juce::AudioParameterChoice*> (params[0]);
    ASSERT_NE (role, nullptr);
    EXPECT_EQ (role->getParameterID(), "role");
    EXPECT_EQ (role->getName (64), "Role");
    EXPECT_EQ (role->choices, (juce::StringArray { juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), "Inst", "Vocal" }));
    EXPECT_EQ (role->getIndex(), 0);
    EXPECT_EQ (role->getVersionHint(), 1);

    auto* section = dynamic_cast<juce::AudioParameterChoice*> (params[1]);
    ASSERT_NE (section, nullptr);
    EXPECT_EQ (section->getParameterID(), "section");
    EXPECT_EQ (section->getName (64), "Section");
    ASSERT_EQ (section->choices.size(), 16);
    EXPECT_EQ (section->choices[0], "A");
    EXPECT_EQ (section->choices[15], "P");
    EXPECT_EQ (section->getIndex(), 0);

    // ids_ and names are filled completely before any spec takes c_str() from them, and are not
    // grown afterwards, so the pointers stored in floats stay valid through the loop below.
    std::vector<ParamSpec> floats;
    std::vector<std::string> ids_, names;
    for (int i = 0; i < 16; ++i)
    {
        ids_.push_back (std::string ("offset_") + char ('A' + i));
        names.push_back (std::string ("Offset ") + char ('A' + i));
    }
    for (int i = 0; i < 16; ++i)
        floats.push_back ({ ids_[(size_t) i].c_str(), names[(size_t) i].c_str(), -12.0f, 12.0f, 0.1f, 0.0f, "dB" });
    floats.push_back ({ "targetLufs", "Target LUFS", -36.0f, -6.0f, 0.1f, -18.0f, "LUFS" });
    floats.push_back ({ "instOffset", "Inst Offset", -6.0f, 6.0f, 0.1f, 0.0f, "dB" });

    for (size_t k = 0; k < floats.size(); ++k)
    {
        const auto& spec = floats[k];
        // Offset k + 2 skips role and section at indexes 0 and 1: k = 16 is targetLufs at
        // params[18], k = 17 instOffset at params[19].
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (params[(int) k + 2]);
        ASSERT_NE (f, nullptr) << spec.id;
        EXPECT_EQ (f->getParameterID(), spec.id);
        EXPECT_EQ (f->getName (64), spec.name);
        EXPECT_EQ (f->getLabel(), spec.label);
        EXPECT_EQ (f->range.start, spec.min) << spec.id;
        EXPECT_EQ (f->range.end, spec.max) << spec.id;
        EXPECT_FLOAT_EQ (f->range.interval, spec.step) << spec.id;
        // A skew of 1 keeps the mapping linear, so targetLufs' default of -18 sits at (-18 + 36) /
        // 30 = 0.6 normalised.
        EXPECT_EQ (f->range.skew, 1.0f) << spec.id;
        EXPECT_FLOAT_EQ (f->get(), spec.def) << spec.id;
        // The default is checked twice: as the current value and as the host-facing normalised
        // default mapped back to units.
        EXPECT_FLOAT_EQ (f->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (f)->getDefaultValue()), spec.def) << spec.id;
        EXPECT_EQ (f->getVersionHint(), 1);
        EXPECT_TRUE (f->isAutomatable());
    }

    EXPECT_EQ (p.parameters.state.getType().toString(), "params");
}

TEST_F (ShellTest, SectionOffsetReadsClampTheSectionIndex)
{
    QuorvaneProcessor p;
    setParam (p, "offset_A", 3.5f);
    setParam (p, "offset_P", -7.2f);
    // Indexes outside 0..15 clamp to the nearest section: -3 reads A, 99 reads P.
    EXPECT_FLOAT_EQ (p.getSectionOffset (-3), 3.5f);
    EXPECT_FLOAT_EQ (p.getSectionOffset (0), 3.5f);
    EXPECT_FLOAT_EQ (p.getSectionOffset (99), -7.2f);
    EXPECT_FLOAT_EQ (p.getSectionOffset (15), -7.2f);
}

TEST_F (ShellTest, OffsetTargetNameIsTrimmedAndCutTo24Characters)
{
    QuorvaneProcessor p;
    // Reads offsetTarget under partnerMutex, as the test helpers read partner state.
    const auto stored = [&p]
    {
        const std::lock_guard<std::mutex> lock (p.partnerMutex);
        return p.offsetTarget;
    };

    // Surrounding whitespace goes first, then only the first 24 characters are kept, so the
    // 35-character core ends at "X".
    p.setOffsetTargetName ("   ABCDEFGHIJKLMNOPQRSTUVWXYZ01234  ");
    EXPECT_EQ (stored(), "ABCDEFGHIJKLMNOPQRSTUVWX");
    p.setOffsetTargetName ("123456789012345678901234");
    EXPECT_EQ (stored(), "123456789012345678901234");
    // A UTF-8 name with only surrounding spaces is stored as its trimmed text.
    p.setOffsetTargetName (juce::CharPointer_UTF8 (" \xe3\x83\x9c\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xab "));
    EXPECT_EQ (stored(), juce::String (juce::CharPointer_UTF8 ("\xe3\x83\x9c\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xab")));
    // A name of only spaces trims to the empty string.
    p.setOffsetTargetName ("    ");
    EXPECT_EQ (stored(), "");
}

TEST_F (ShellTest, InstanceNameIsTrimmedAndPublishedInTheSlot)
{
    QuorvaneProcessor p;
    // The slot's name pointer stays null until a name is first set.
    EXPECT_EQ (p.ownSlot->name.load(), nullptr);
    p.setInstanceName ("  Lead Vox \t");
    ASSERT_NE (p.ownSlot->name.load(), nullptr);
    EXPECT_EQ (*p.ownSlot->name.load(), "Lead Vox");
    {
        const std::lock_guard<std::mutex> lock (p.partnerMutex);
        EXPECT_EQ (p.instanceName, "Lead Vox");
    }
    // Clearing publishes a non-null pointer to an empty string, so null still means "never set".
    p.setInstanceName ("");
    ASSERT_NE (p.ownSlot->name.load(), nullptr);
    EXPECT_EQ (*p.ownSlot->name.load(), "");
}

TEST_F (ShellTest, BusLayouts)
{
    QuorvaneProcessor p;
    // Each shared case carries its own expected verdict; the description names a failing one.
    for (const auto& c : busLayoutCases())
        EXPECT_EQ (p.checkBusesLayoutSupported (c.layout()), c.ok) << c.description();

    // Without an input, whether the bus is disabled or left out, nothing is accepted.
    const BusLayoutCase disabledInput { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false };
    EXPECT_FALSE (p.checkBusesLayoutSupported (disabledInput.layout()));

    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (noInput));
}

TEST_F (ShellTest, PrepareToPlayRestartsTrackingAndKeepsResults)
{
    QuorvaneProcessor p;
    p.sections[4].frozen.store (true);
    p.sections[4].gainDb.store (2.5f);
    p.sections[4].selfHistory = { 1.0e-3, 2.0e-3 };
    p.instFrozen.store (true);
    // The section parameter in its own units: 6.0 selects index 6, which prepareToPlay commits.
    setParam (p, ids::section, 6.0f);

    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.committedSection.load(), 6);
    EXPECT_TRUE (p.sectionCommit.initialised);
    EXPECT_DOUBLE_EQ (p.preparedSampleRate, 48000.0);
    EXPECT_EQ (p.sectionRun.runSection, -1);

    // The second prepare must drop the pending commit and playback count while leaving the frozen
    // result, gain, history and instFrozen of the earlier run in place.
    p.sectionCommit.pendingSection = 3;
    p.playbackSamples = 1234;
    p.prepareToPlay (96000.0, 64);
    EXPECT_DOUBLE_EQ (p.preparedSampleRate, 96000.0);
    EXPECT_EQ (p.sectionCommit.pendingSection, -1);
    EXPECT_EQ (p.playbackSamples, 0);
    EXPECT_EQ (p.liveIntegratedSection, -1);
    EXPECT_TRUE (p.sections[4].frozen.load());
    EXPECT_FLOAT_EQ (p.sections[4].gainDb.load(), 2.5f);
    EXPECT_EQ (p.sections[4].selfHistory.size(), 2u);
    EXPECT_TRUE (p.instFrozen.load());
}

TEST_F (ShellTest, SectionStateCopiesEveryField)
{
    // Every field away from its default, each to a value of its own, so a
    // field left out of the copy (or copied from its neighbour) shows.
    QuorvaneProcessor::SectionState a;
    a.frozen = true;
    a.selfLufs = -20.0f;
    a.partnerLufs = -14.0f;
    a.gainDb = 4.0f;
    a.seconds = 12.5f;
    a.analysisSeconds = 11.5f;
    a.trimStart = 0.25f;
    a.trimEnd = 0.75f;
    a.selfHistory = { 1.0, 2.0 };
    a.partnerHistory = { 3.0, 4.0, 5.0 };
    // Distinct vector sizes, and shared_ptr equality compares the pointer itself, so a copy must
    // share the very same frame vectors as a, not neighbours' or fresh ones.
    a.selfFrames = std::make_shared<const std::vector<AnalysisFrame>> (3);
    a.partnerFrames = std::make_shared<const std::vector<AnalysisFrame>> (4);
    a.customSelfFrames = std::make_shared<const std::vector<CustomRmsFrame>> (5);
    a.customPartnerFrames = std::make_shared<const std::vector<CustomRmsFrame>> (6);
    a.needsRemeasure = true;
    a.bypass = true;
    a.locked = true;
    a.linkGroup = 2;

    const auto expectCopyOfA = [&a] (const QuorvaneProcessor::SectionState& b, const char* how)
    {
        SCOPED_TRACE (how);
        EXPECT_TRUE (b.frozen.load());
        EXPECT_FLOAT_EQ (b.selfLufs.load(), -20.0f);
        EXPECT_FLOAT_EQ (b.partnerLufs.load(), -14.0f);
        EXPECT_FLOAT_EQ (b.gainDb.load(), 4.0f);
        EXPECT_FLOAT_EQ (b.seconds.load(), 12.5f);
        EXPECT_FLOAT_EQ (b.analysisSeconds.load(), 11.5f);
        EXPECT_FLOAT_EQ (b.trimStart.load(), 0.25f);
        EXPECT_FLOAT_EQ (b.trimEnd.load(), 0.75f);
        EXPECT_EQ (b.selfHistory, a.selfHistory);
        EXPECT_EQ (b.partnerHistory, a.partnerHistory);
        EXPECT_EQ (b.selfFrames, a.selfFrames);
        EXPECT_EQ (b.partnerFrames, a.partnerFrames);
        EXPECT_EQ (b.customSelfFrames, a.customSelfFrames);
        EXPECT_EQ (b.customPartnerFrames, a.customPartnerFrames);
        EXPECT_TRUE (b.needsRemeasure.load());
        EXPECT_TRUE (b.bypass.load());
        EXPECT_TRUE (b.locked.load());
        EXPECT_EQ (b.linkGroup.load(), 2);
    };

    // std::atomic members have no copy operations, so SectionState's copy constructor and
    // assignment are written by hand and both need checking.
    const QuorvaneProcessor::SectionState constructed (a);
    expectCopyOfA (constructed, "copy-constructed");

    QuorvaneProcessor::SectionState assigned;
    assigned = a;
    expectCopyOfA (assigned, "assigned");

    // Undo snapshots hold sections by value and move through the stacks.
    QuorvaneProcessor::UndoSnapshot snap;
    snap.sections[3] = a;
    // The snapshot's move must carry each section's full state, since its atomics cannot be moved
    // either.
    auto moved = std::move (snap);
    expectCopyOfA (moved.sections[3], "moved in a snapshot");
}

TEST_F (ShellTest, TransportLinkComesFromTheUserSetting)
{
    // A unique temporary path made into a directory gives an empty config location; setenv with
    // overwrite 1 keeps it for the rest of the process.
    const juce::TemporaryFile config;
    ASSERT_TRUE (config.getFile().createDirectory());
    setenv ("XDG_CONFIG_HOME", config.getFile().getFullPathName().toRawUTF8(), 1);

    {
        QuorvaneProcessor p;
        // Without a settings file the link defaults to off.
        EXPECT_FALSE (p.linkMeasurementToTransport.load()); // no file yet
    }

    // The setting is written through the AppSettings singleton before construction; the new
    // instance reading true shows the link is taken from the setting when a processor is built.
    AppSettings::get().setLinkMeasurementToTransport (true);
    QuorvaneProcessor p;
    EXPECT_TRUE (p.linkMeasurementToTransport.load());
}
