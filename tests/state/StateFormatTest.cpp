// The plug-in state: round trips into fresh instances, the stored defaults and
// clamps, and blobs that must leave the state untouched.

#include "StateTestUtils.h"

#include "../support/CommaLocale.h"

#include <optional>

using namespace qvn::test;

namespace
{
// Adds nothing to ProcessorTest; it only gives the state tests a fixture name of their own.
class StateTest : public ProcessorTest
{
};

/** A minimal parameter tree around a given "applied" element. */
std::string stateXml (const std::string& applied, const std::string& params = {})
{
    // PARAM entries go before the applied element, the same order a saved tree has, where applied
    // is the last child; with params left empty the tree holds applied alone.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <params>" + params + applied + "</params>";
}
} // namespace

// Saves a fully filled instance, loads the blob into a new one, then checks the stored fields, the
// A/B slots and the undo stack, and checks that a second save gives the same XML.
TEST_F (StateTest, RoundTripIntoAFreshInstanceKeepsEveryField)
{
    QuorvaneProcessor original;
    fillRichState (original);
    const auto blob = blobOf (original);
    // Framing alone takes nine bytes (four magic, four length, one trailing NUL), so a longer blob
    // carries some XML.
    ASSERT_GT (blob.size(), 9u);

    QuorvaneProcessor restored;
    restore (restored, blob);
    // Runs any pending asynchronous update now, so values set by the restore reach the live
    // parameters before they are compared.
    restored.handleUpdateNowIfNeeded();

    expectSnapshotsEqual (original.captureSnapshot(), restored.captureSnapshot());

    // For each of the 16 sections, the stored offset must mirror the offset the parameter reports
    // after the restore.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (restored.storedOffsets[(size_t) i].load(), restored.getSectionOffset (i)) << i;

    EXPECT_EQ (restored.showTooltips.load(), true);
    EXPECT_EQ (restored.tooltipLang.load(), 0);
    EXPECT_EQ (restored.meterDispMode.load(), 2);
    EXPECT_EQ (restored.hiddenVocalMask.load(), 5);
    EXPECT_EQ (restored.instTargetUiOpen.load(), false);
    EXPECT_EQ (restored.linkOffsets.load(), true);
    EXPECT_EQ (restored.instanceName, original.instanceName);
    EXPECT_EQ (restored.offsetTarget, "Pop ballad");
    EXPECT_EQ (restored.currentAB.load(), 1);
    EXPECT_EQ (restored.customSettingsGeneration.load(), 7u);

    // Slot A comes back as stored; slot B, active at the save, as the live
    // state of that moment.
    expectSnapshotsEqual (restored.getABSlot (0), original.getABSlot (0), false);
    // currentAB was 1 at the save, so slot B is compared with the original's live snapshot and not
    // with its stored slot.
    expectSnapshotsEqual (restored.getABSlot (1), original.captureSnapshot(), false);

    // A restore records no undo step and no edit is passed on.
    EXPECT_TRUE (restored.undoStack.empty());

    // Saved again, the state is the same document.
    EXPECT_EQ (xmlOf (blobOf (restored)), xmlOf (blob));
}

TEST_F (StateTest, BlobHasTheFrameworkFramingAndNodeOrder)
{
    QuorvaneProcessor p;
    fillRichState (p);
    const auto blob = blobOf (p);

    ASSERT_GT (blob.size(), 9u);
    // The four magic bytes are compared as raw bytes with an explicit length, not as a C string.
    EXPECT_EQ (blob.substr (0, 4), std::string ("\x56\x43\x32\x21", 4));
    std::uint32_t length = 0;
    // Read in host byte order as a 32-bit value, the length must equal size minus nine: the eight
    // header bytes and the trailing NUL, which leaves the XML text alone.
    std::memcpy (&length, blob.data() + 4, 4);
    EXPECT_EQ (length, blob.size() - 9);
    EXPECT_EQ (blob.back(), '\0');
    // rfind from position 0 returns 0 only when the text starts with the prefix, so this is a
    // starts-with check for the declaration and the opening params tag.
    EXPECT_EQ (xmlOf (blob).rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <params>", 0), 0u);

    auto xml = juce::parseXML (juce::String::fromUTF8 (xmlOf (blob).c_str()));
    ASSERT_NE (xml, nullptr);
    const auto tree = juce::ValueTree::fromXml (*xml);
    // The applied element must be the root's last child, after any parameter entries.
    const auto applied = tree.getChild (tree.getNumChildren() - 1);
    ASSERT_TRUE (applied.hasType ("applied"));
    // The 19 children are one customWeightedRms node, the 16 section nodes at indices 1 to 16, and
    // the two slots at 17 and 18.
    ASSERT_EQ (applied.getNumChildren(), 19);
    EXPECT_TRUE (applied.getChild (0).hasType ("customWeightedRms"));

    for (int i = 0; i < 16; ++i)
    {
        EXPECT_TRUE (applied.getChild (1 + i).hasType ("section"));
        EXPECT_EQ ((int) applied.getChild (1 + i)["idx"], i);
        // Live section nodes carry no offset, because offsets travel as parameters; sections
        // inside a slot, checked below, do carry one.
        EXPECT_FALSE (applied.getChild (1 + i).hasProperty ("offset"));
    }

    EXPECT_TRUE (applied.getChild (17).hasType ("abSlotA"));
    EXPECT_TRUE (applied.getChild (18).hasType ("abSlotB"));
    EXPECT_TRUE (applied.getChild (17).getChild (1).hasProperty ("offset"));

    const juce::StringArray order { "linkOffsets", "numSections", "showTooltips", "tooltipLang", "meterDispMode",
                                    "measMode", "rmsTimeSec", "customSettingsGeneration", "hiddenVocalMask",
                                    "instanceName", "instFrozen", "instMatchGain", "instMeasuredLufs",
                                    "instTrimStart", "instTrimEnd", "instAnalysisSeconds", "instTargetUiOpen",
                                    "instHistory", "offsetTarget", "currentAB" };
    // Checking the count first lets the loop compare position by position, and an extra or missing
    // property fails here.
    ASSERT_EQ (applied.getNumProperties(), order.size());

    for (int k = 0; k < order.size(); ++k)
        EXPECT_EQ (applied.getPropertyName (k).toString(), order[k]);
}

TEST_F (StateTest, ReadDefaultsAndClampsOfStoredValues)
{
    // Each case pairs an applied element with the checks to run on the processor after it is
    // loaded.
    struct Case
    {
        const char* applied;
        std::function<void (QuorvaneProcessor&)> check;
    };

    const std::vector<Case> cases {
        { "<applied tooltipLang=\"5\" measMode=\"7\" meterDispMode=\"-3\" rmsTimeSec=\"0.1\"/>",
          [] (QuorvaneProcessor& p) {
              // Out-of-range values are clamped to the nearest bound, not reset: tooltipLang 5
              // becomes 1, measMode 7 becomes 2, meterDispMode -3 becomes 0 and rmsTimeSec 0.1
              // rises to 0.5.
              EXPECT_EQ (p.tooltipLang.load(), 1);
              EXPECT_EQ (p.measMode.load(), 2);
              EXPECT_EQ (p.meterDispMode.load(), 0);
              EXPECT_EQ (p.rmsTimeSec.load(), 0.5f);
          } },
        { "<applied tooltipLang=\"-1\" rmsTimeSec=\"60\" customSettingsGeneration=\"0\"/>",
          [] (QuorvaneProcessor& p) {
              // At the other bounds, tooltipLang -1 becomes 0 and rmsTimeSec 60 drops to 10; a
              // generation of 0 is raised to 1 for the live instance, while a slot keeps 0 as
              // shown below.
              EXPECT_EQ (p.tooltipLang.load(), 0);
              EXPECT_EQ (p.rmsTimeSec.load(), 10.0f);
              EXPECT_EQ (p.customSettingsGeneration.load(), 1u);
          } },
        { "<applied/>",
          [] (QuorvaneProcessor& p) {
              // An empty applied element resets these fields to their defaults, although
              // fillRichState set other values first, so an absent attribute does not mean keep
              // the current value.
              EXPECT_EQ (p.tooltipLang.load(), 1);
              EXPECT_EQ (p.meterDispMode.load(), 1);
              EXPECT_EQ (p.rmsTimeSec.load(), 3.0f);
              EXPECT_EQ (p.currentAB.load(), 0);
              EXPECT_EQ (p.instMeasuredLufs.load(), -120.0f);
              EXPECT_EQ (p.instTrimEnd.load(), 1.0f);
              // Missing slots become the restored live state.
              expectSnapshotsEqual (p.getABSlot (0), p.captureSnapshot());
              expectSnapshotsEqual (p.getABSlot (1), p.captureSnapshot());
          } },
        { "<applied><section idx=\"2\" trimStart=\"0.8\" trimEnd=\"0.2\" linkGroup=\"9\" offset=\"20\"/></applied>",
          [] (QuorvaneProcessor& p) {
              // A trimStart above trimEnd has the two swapped, so 0.8/0.2 reads as 0.2/0.8;
              // linkGroup 9 is clamped to 3, and offset 20 to 12 on both the parameter and its
              // stored copy.
              EXPECT_EQ (p.sections[2].trimStart.load(), 0.2f);
              EXPECT_EQ (p.sections[2].trimEnd.load(), 0.8f);
              EXPECT_EQ (p.sections[2].linkGroup.load(), 3);
              EXPECT_EQ (p.getSectionOffset (2), 12.0f);
              EXPECT_EQ (p.storedOffsets[2].load(), 12.0f);
          } },
        { "<applied instTrimStart=\"0.8\" instTrimEnd=\"0.2\" instFrozen=\"1\"/>",
          [] (QuorvaneProcessor& p) {
              // The Inst trims are not swapped and stay as written; with instFrozen set and no
              // instTargetUiOpen attribute, the Target view reads as open although fillRichState
              // had it closed.
              EXPECT_EQ (p.instTrimStart.load(), 0.8f);
              EXPECT_EQ (p.instTrimEnd.load(), 0.2f);
              EXPECT_TRUE (p.instTargetUiOpen.load());
          } },
        { "<applied><section idx=\"16\" frozen=\"1\"/><section frozen=\"1\"/><section idx=\"x\" frozen=\"1\"/>"
          "<section idx=\"5\" gainDb=\"1\"/><section idx=\"5\" gainDb=\"2\"/></applied>",
          [] (QuorvaneProcessor& p) {
              // Nodes with idx 16, with no idx or with a non-numeric idx are skipped. Sections 0
              // to 4 keep their earlier frozen flag, and section 5, whose nodes carry no frozen
              // attribute, reads as not frozen.
              for (int i = 0; i < 16; ++i)
                  EXPECT_EQ (p.sections[(size_t) i].frozen.load(), i < 5) << i; // only section 5 was read
              EXPECT_EQ (p.sections[5].gainDb.load(), 2.0f); // the last node of an index wins
          } },
        { "<applied measMode=\"1\"><section idx=\"0\" frozen=\"1\" selfLufs=\"-20\"/></applied>",
          [] (QuorvaneProcessor& p) {
              // K-weighted RMS without frame series: flagged, levels kept.
              EXPECT_TRUE (p.sections[0].needsRemeasure.load());
              EXPECT_EQ (p.sections[0].selfLufs.load(), -20.0f);
          } },
        { "<applied abSlotIgnored=\"1\"><abSlotB rmsTimeSec=\"9\" customSettingsGeneration=\"0\" targetLufs=\"-99\" instOffset=\"nan\">"
          "<section idx=\"3\" offset=\"40\" frozen=\"1\"/></abSlotB></applied>",
          [] (QuorvaneProcessor& p) {
              // The unknown abSlotIgnored attribute changes nothing; inside the slot, targetLufs
              // -99 is clamped to -36 and instOffset "nan" becomes 0.
              const auto b = p.getABSlot (1);
              EXPECT_EQ (b.rmsTime, p.rmsTimeSec.load()); // "rmsTimeSec" is not a slot key
              EXPECT_EQ (b.customSettingsGeneration, 0u);  // 0 stays 0 in a slot
              EXPECT_EQ (b.targetLufs, -36.0f);
              EXPECT_EQ (b.instOffset, 0.0f);
              EXPECT_EQ (b.offsets[3], 40.0f); // clamped only when applied
              EXPECT_TRUE (b.sections[3].frozen.load());
          } },
        { "<applied gen=\"1\" instMatchGain=\"1e99999999999\" instMeasuredLufs=\"-inf\" hiddenVocalMask=\"99999999999999\">"
          "<section idx=\"1\" gainDb=\"nan\" selfLufs=\"abc\" seconds=\"-1e400\" linkGroup=\"-5\"/></applied>",
          [] (QuorvaneProcessor& p) {
              // Each unreadable number falls back to a default: -inf LUFS gives -120, a "nan" gain
              // gives 0, and -1e400 seconds still ends finite; linkGroup -5 is clamped to 0.
              EXPECT_EQ (p.instMatchGain.load(), 0.0f); // too large to read: the default
              EXPECT_EQ (p.instMeasuredLufs.load(), -120.0f);
              EXPECT_EQ (p.sections[1].gainDb.load(), 0.0f);
              EXPECT_EQ (p.sections[1].selfLufs.load(), 0.0f); // no leading number reads as 0
              EXPECT_TRUE (std::isfinite (p.sections[1].seconds.load()));
              EXPECT_EQ (p.sections[1].linkGroup.load(), 0);
          } },
    };

    for (size_t k = 0; k < cases.size(); ++k)
    {
        SCOPED_TRACE (cases[k].applied);
        QuorvaneProcessor p;
        fillRichState (p);
        // Every case starts from fillRichState, so each expected default must really overwrite a
        // value that differs from it.
        restore (p, frame (stateXml (cases[k].applied)));
        cases[k].check (p);
    }
}

// When the instance's generation is raised above the one the sections were measured with, those
// sections are marked as needing a remeasure.
TEST_F (StateTest, CustomModeFlagsSectionsMeasuredWithAnotherWeighting)
{
    QuorvaneProcessor p;
    fillRichState (p);
    auto xml = xmlOf (blobOf (p));

    // Same state, but the instance's generation moves to 8: every measured
    // section's custom frames are now stale.
    const auto at = xml.find ("customSettingsGeneration=\"7\"");
    ASSERT_NE (at, std::string::npos);
    // 28 is the length of the matched text, so only the digit 7 is replaced by 8.
    xml.replace (at, 28, "customSettingsGeneration=\"8\"");

    QuorvaneProcessor q;
    restore (q, frame (xml));

    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE (i);
        // fillRichState leaves sections 0 to 5 measured; after the restore they stay frozen but
        // are flagged.
        EXPECT_EQ (q.sections[(size_t) i].needsRemeasure.load(), i < 6);
        EXPECT_EQ (q.sections[(size_t) i].frozen.load(), i < 6);

        if (i < 6)
        {
            // Unlike a missing frame series, a stale generation also drops the level to -120 and
            // the gain to 0.
            EXPECT_EQ (q.sections[(size_t) i].selfLufs.load(), -120.0f);
            EXPECT_EQ (q.sections[(size_t) i].gainDb.load(), 0.0f);
        }
    }
}

TEST_F (StateTest, WithoutAppliedTheParametersAndSettingsResetAndSectionsStay)
{
    QuorvaneProcessor p;
    fillRichState (p);
    const auto before = p.captureSnapshot();
    const auto steps = p.undoStack.size();

    // The blob has no applied element, only two PARAM entries: offset_A at 4.5 and role at 2.
    restore (p, frame (stateXml ("", "<PARAM id=\"offset_A\" value=\"4.5\"/><PARAM id=\"role\" value=\"2\"/>")));

    // With applied absent, the measurement settings return to their defaults: measMode 0,
    // rmsTimeSec 3 and generation 1.
    EXPECT_EQ (p.measMode.load(), 0);
    EXPECT_EQ (p.rmsTimeSec.load(), 3.0f);
    EXPECT_EQ (p.customSettingsGeneration.load(), 1u);
    EXPECT_EQ (p.getSectionOffset (0), 4.5f);
    EXPECT_EQ (p.storedOffsets[0].load(), 4.5f);
    EXPECT_EQ (p.getRole(), 2);
    EXPECT_EQ (p.getSectionOffset (1), 0.0f); // no PARAM: the framework's default
    EXPECT_EQ (p.storedOffsets[1].load(), 0.0f);

    {
        // customSettings is read while holding settingsMutex.
        const std::lock_guard<std::mutex> lock (p.settingsMutex);
        EXPECT_TRUE (p.customSettings == CustomWeightedRmsSettings {});
    }

    // Section data, the instance name and the A/B choice survive, because only an applied element
    // could change them.
    EXPECT_TRUE (p.sections[0].frozen.load());
    EXPECT_EQ (p.sections[0].selfHistory, before.sections[0].selfHistory);
    EXPECT_EQ (p.instanceName, juce::String (juce::CharPointer_UTF8 ("Lead vocal \xe3\x83\x9c\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xab")));
    EXPECT_EQ (p.currentAB.load(), 1);

    // The restored offset is no edit: nothing is passed on, no undo step.
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.undoStack.size(), steps);
    EXPECT_EQ (p.getSectionOffset (1), 0.0f);
    EXPECT_EQ (p.getSectionOffset (0), 4.5f);
}

TEST_F (StateTest, BlobsThatFailFramingOrParsingChangeNothing)
{
    QuorvaneProcessor reference;
    fillRichState (reference);
    const auto good = blobOf (reference);
    const auto goodXml = xmlOf (good);

    // Copies the good blob and writes a 32-bit length into bytes 4 to 7 in host byte order,
    // leaving the magic and the XML as they were.
    const auto withLength = [&good] (std::int32_t length)
    {
        auto b = good;
        std::memcpy (b.data() + 4, &length, 4);
        return b;
    };

    std::string deep = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

    // 100000 opening tags with no closing ones build a document nested that deep.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    // Each blob either breaks the framing or cannot be parsed into a state, and none of them may
    // change anything.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "empty", std::string() },
        { "eight bytes", good.substr (0, 8) },
        { "magic reversed", std::string ("\x21\x32\x43\x56", 4) + good.substr (4) },
        { "length zero", withLength (0) },
        { "length negative", withLength (-5) },
        { "text not XML", frame ("this is not a state") },
        { "empty text", frame ("") },
        { "NUL first", frame (std::string ("\0", 1) + goodXml) },
        { "truncated XML", good.substr (0, good.size() / 2) },
        { "entity expansion", frame ("<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><params>&b;</params>") },
        { "deep nesting", frame (deep) },
        { "processing instruction", frame ("<?xml version=\"1.0\"?><params><?pi x?>text</params>") },
    };

    for (const auto& [name, blob] : cases)
    {
        SCOPED_TRACE (name);
        QuorvaneProcessor p;
        fillRichState (p);
        // The save before the restore is the reference; afterwards, the re-saved XML and the undo
        // count must both match it.
        const auto before = blobOf (p);
        const auto steps = p.undoStack.size();
        restore (p, blob);
        // Pending updates run before the comparison, so a change applied late would still show up.
        p.handleUpdateNowIfNeeded();
        EXPECT_EQ (xmlOf (blobOf (p)), xmlOf (before));
        EXPECT_EQ (p.undoStack.size(), steps);
    }
}

TEST_F (StateTest, LengthBeyondTheDataReadsWhatIsThere)
{
    QuorvaneProcessor original;
    fillRichState (original);
    auto blob = blobOf (original);
    // The length field claims 0x7fffffff bytes, far beyond the data, and the trailing NUL is also
    // removed.
    const std::int32_t huge = 0x7fffffff;
    std::memcpy (blob.data() + 4, &huge, 4);
    blob.pop_back(); // no NUL either

    QuorvaneProcessor restored;
    restore (restored, blob);
    // The whole state still loads, so the reader uses the bytes that are actually present.
    expectSnapshotsEqual (original.captureSnapshot(), restored.captureSnapshot());
}

// Levels and gains out of every range a measurement can give: the restored
// instance must still put finite, bounded audio out, as a Vocal and as an Inst
// with its Target view open.
TEST_F (StateTest, HostileLevelsAndGainsKeepTheOutputFiniteAndBounded)
{
    // maxGainDb sets the limit: the input level times that gain, with 0.1% slack, is the largest
    // sample allowed.
    struct Case { const char* name; int role; const char* applied; float maxGainDb; };
    // For the vocal case, 172 dB is about 3.98e8 times, so samples of 1e-6 may reach about 398;
    // for the inst case, 30 dB is about 31.6 times, or about 3.16e-5.
    const Case cases[] {
        { "vocal", 2, "<applied><section idx=\"0\" frozen=\"1\" selfLufs=\"-200\" partnerLufs=\"250\" gainDb=\"450\"/></applied>",
          40.0f + 120.0f + 12.0f },
        { "inst", 1, "<applied instFrozen=\"1\" instTargetUiOpen=\"1\" instMatchGain=\"300\" instMeasuredLufs=\"-300\"/>",
          24.0f + 6.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuorvaneProcessor p;
        // A fresh instance with no fillRichState, so the hostile values are the only stored state.
        restore (p, frame (stateXml (c.applied)));
        auto* role = p.parameters.getParameter (ids::role);
        // The role is set through its parameter after the restore, with the role number mapped to
        // its normalized value.
        role->setValueNotifyingHost (role->convertTo0to1 ((float) c.role));
        p.handleUpdateNowIfNeeded();
        p.prepareToPlay (48000.0, 512);

        // The loaded values come back bounded: gain 450 ends within ±200 dB, partnerLufs 250 at
        // most 40, and selfLufs -200 at least -120.
        EXPECT_LE (std::abs (p.sections[0].gainDb.load()), 200.0f);
        EXPECT_LE (p.sections[0].partnerLufs.load(), 40.0f);
        EXPECT_GE (p.sections[0].selfLufs.load(), -120.0f);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        const float level = 1.0e-6f;

        // Twenty blocks of 512 samples, about 0.21 s at 48 kHz, with the same constant input on
        // both channels.
        for (int block = 0; block < 20; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, 512);

            p.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    const auto y = buffer.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (y)) << "block " << block << " sample " << i;
                    // ASSERT stops at the first sample out of bounds, so one failure does not
                    // flood the output.
                    ASSERT_LE (std::abs (y), level * juce::Decibels::decibelsToGain (c.maxGainDb) * 1.001f);
                }
        }
    }
}

TEST_F (StateTest, HostileParameterValuesGetSafeNumbers)
{
    QuorvaneProcessor p;
    restore (p, frame (stateXml ("<applied/>", "<PARAM id=\"offset_A\" value=\"nan\"/><PARAM id=\"offset_B\" value=\"1e99999999999\"/>"
                                                 "<PARAM id=\"targetLufs\" value=\"-inf\"/><PARAM id=\"instOffset\" value=\"3.04\"/>"
                                                 "<PARAM id=\"offset_C\" value=\"2\"/><PARAM id=\"offset_C\" value=\"-2\"/>"
                                                 "<PARAM id=\"unknown\" value=\"1e400\"/>")));
    // Values that are no finite number give the parameter's default.
    EXPECT_EQ (p.getSectionOffset (0), 0.0f);
    // offset_B overflows when read and also falls back to its default of 0.
    EXPECT_EQ (p.getSectionOffset (1), 0.0f);
    // -inf gives targetLufs its default of -18.
    EXPECT_EQ (p.getTargetLufs(), -18.0f);
    // 3.04 is read back as 3.0 within 1e-5, not as written.
    EXPECT_NEAR (p.getInstOffsetDb(), 3.0f, 1.0e-5);
    // offset_C appears twice and the later value -2 wins; the entry with the unknown id is
    // ignored.
    EXPECT_EQ (p.getSectionOffset (2), -2.0f);
    // The stored copies follow the corrected values, not the raw text.
    EXPECT_EQ (p.storedInstOffset.load(), p.getInstOffsetDb());

    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (p.storedOffsets[(size_t) i].load(), p.getSectionOffset (i)) << offsetId (i);

    p.handleUpdateNowIfNeeded();
    // None of these corrections counts as an edit.
    EXPECT_TRUE (p.undoStack.empty());
}

TEST_F (StateTest, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    QuorvaneProcessor p;
    // A lone continuation byte, a cut three-byte sequence and an overlong
    // encoding inside the name; the rest of the state is read as usual.
    restore (p, frame (stateXml ("<applied measMode=\"1\" instanceName=\"a\x80z\xe3\x83 \xc0\xafq\"/>")));
    // The bad bytes stay inside the name, and measMode written before them still reads 1.
    EXPECT_EQ (p.measMode.load(), 1);
    // Invalid bytes are replaced, not dropped, and the letters around them keep their places.
    EXPECT_EQ (p.instanceName, juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbdq")));

    // A multi-byte sequence cut by the end of the data is never read past.
    QuorvaneProcessor q;
    auto blob = frame (stateXml ("<applied measMode=\"2\"/>") + "\xf0\x9f");
    blob.pop_back();
    restore (q, blob);
    // The XML before the cut bytes still loads.
    EXPECT_EQ (q.measMode.load(), 2);
}

TEST_F (StateTest, NamesWithMarkupRoundTripAsText)
{
    // The names hold tags, a processing instruction, a CDATA end, a comment, a doctype, entities
    // and both kinds of quote.
    for (const juce::String name : { "<b>Lead</b><?x?>text", "]]>&amp; <!-- -->", "<!DOCTYPE a>&x; \"q'" })
    {
        QuorvaneProcessor original;
        original.setInstanceName (name);
        original.setOffsetTargetName (name);

        QuorvaneProcessor restored;
        restore (restored, blobOf (original));
        EXPECT_EQ (restored.instanceName, name);
        // The offset target keeps only its first 24 characters, while the instance name comes back
        // whole.
        EXPECT_EQ (restored.offsetTarget, name.substring (0, 24));
    }
}

TEST_F (StateTest, ACommaLocaleChangesNeitherTheSavedStateNorWhatItLoadsAs)
{
    // A session whose every kind of stored number has a fraction: Offset
    // Gains, levels and gains, trims, Target LUFS, Inst Offset, RMS time and a
    // custom weighting.
    QuorvaneProcessor original;
    fillRichState (original);
    setParam (original, ids::targetLufs, -23.7f);
    setParam (original, ids::instOffset, -1.3f);
    setParam (original, "offset_A", -2.5f);
    setParam (original, "offset_B", 1.3f);
    original.handleUpdateNowIfNeeded();

    const auto classicBlob = blobOf (original);
    const auto classicXml = xmlOf (classicBlob);
    // These checks make sure the fractional numbers really are in the saved text, so the locale
    // comparisons below have something that could differ.
    ASSERT_TRUE (juce::String (classicXml).contains ("rmsTimeSec=\"4.5\""));
    ASSERT_TRUE (juce::String (classicXml).contains ("q=\"1.4\""));
    ASSERT_TRUE (juce::String (classicXml).contains ("trimStart=\"0.125\""));
    ASSERT_GT (original.sections[0].selfLufs.load(), -100.0f);
    ASSERT_TRUE (juce::String (classicXml).contains ("value=\"-2.5\""));

    std::string commaBlob;
    {
        qvn::test::CommaLocale comma;
        // Shows the locale is active, because the framework's own number formatting now writes a
        // comma.
        ASSERT_EQ (juce::String (-2.5, 1), "-2,5") << "the framework writes a comma now";
        commaBlob = blobOf (original);
    }
    // The saved bytes must not depend on the locale.
    EXPECT_EQ (commaBlob, classicBlob) << "saved under a comma locale, the state is another document";

    // Loaded under either locale, either blob gives the original session,
    // which saves again as the same document.
    struct Case
    {
        const char* name;
        const std::string* blob;
        bool commaWhileLoading;
    } cases[] = {
        { "comma save, classic load", &commaBlob, false },
        { "classic save, comma load", &classicBlob, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuorvaneProcessor restored;
        {
            // The optional holds the locale only for the comma-load case, and leaving the block
            // destroys it before the checks run.
            std::optional<qvn::test::CommaLocale> comma;
            if (c.commaWhileLoading)
                comma.emplace();
            restore (restored, *c.blob);
            restored.handleUpdateNowIfNeeded();
        }

        expectSnapshotsEqual (original.captureSnapshot(), restored.captureSnapshot());
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (restored.getSectionOffset (i), original.getSectionOffset (i)) << i;
        EXPECT_EQ (restored.getSectionOffset (0), -2.5f);
        EXPECT_EQ (restored.rmsTimeSec.load(), 4.5f);
        // targetLufs and instOffset are compared as raw parameter values.
        for (const auto* id : { ids::targetLufs, ids::instOffset })
            EXPECT_EQ (restored.parameters.getRawParameterValue (id)->load(),
                       original.parameters.getRawParameterValue (id)->load()) << id;
        EXPECT_NEAR (restored.parameters.getRawParameterValue (ids::targetLufs)->load(), -23.7f, 1.0e-5f);
        // For either pair, saving again gives the classic document.
        EXPECT_EQ (xmlOf (blobOf (restored)), classicXml);
    }

    // The host's texts for the parameters.
    qvn::test::CommaLocale comma;
    // The host-facing texts still use a point under the comma locale, which stays active to the
    // end of the test.
    EXPECT_EQ (original.parameters.getParameter ("offset_A")->getCurrentValueAsText(), "-2.5");
    EXPECT_EQ (original.parameters.getParameter (ids::targetLufs)->getCurrentValueAsText(), "-23.7");
}
