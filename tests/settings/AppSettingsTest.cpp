/*
 * Tests the AppSettings store with GoogleTest. Each test drives the single store returned by
 * AppSettings::get() inside the fixture's home folder, then checks the settings file on disk
 * through fileValues() or seeds it first with writeSettingsFile(). qvntest::closeSettingsStore()
 * drops the open store so the next get() opens a new one from the file; this is how the tests show
 * that values survive a reopen. Parameterised suites pass stored text, range pairs and broken
 * files through the readers' sanitising rules. Threaded tests race the store against other writers
 * and readers, and the last test checks that a comma locale changes neither the bytes written nor
 * the values read.
 */
#include "SettingsTestSupport.h"
#include "../support/CommaLocale.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using qvntest::SettingsFixture;
using qvntest::writeSettingsFile;
namespace keys = qvn::settingsKeys;

namespace
{
    // Shared by the range cases and the offset-target writer test to feed non-finite ends; a quiet
    // NaN compares unequal to everything, including itself.
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
}

//==============================================================================
// Where the file lives

TEST_F (SettingsFixture, FileLivesInTheXdgConfigFolderUnderHome)
{
    // A write is needed before the file exists at all, because reading alone creates nothing (see
    // the fresh-user test).
    AppSettings::get().setSidebarVisible (false);

    EXPECT_EQ (AppSettings::settingsFileLocation(), settingsFile());
    EXPECT_TRUE (settingsFile().existsAsFile());
    // No application folder may appear directly under home; the file belongs only under the config
    // folder.
    EXPECT_FALSE (home.getChildFile ("Quorvane").exists());
    EXPECT_EQ (fileValues()[keys::sidebarVisible], "0");
}

TEST_F (SettingsFixture, AbsoluteXdgConfigHomeIsUsedAndARelativeOneIgnored)
{
    const auto xdg = home.getChildFile ("elsewhere/config");
    // The third argument 1 makes setenv overwrite any value already set, so the test does not
    // depend on the caller's environment.
    setenv ("XDG_CONFIG_HOME", xdg.getFullPathName().toRawUTF8(), 1);
    // The location is checked again only when a store opens, so the old store must be dropped
    // before the new XDG_CONFIG_HOME has any effect.
    qvntest::closeSettingsStore();

    AppSettings::get().setZoomLinked (false);
    const auto expected = xdg.getChildFile ("Quorvane/Quorvane.settings");
    EXPECT_EQ (AppSettings::settingsFileLocation(), expected);
    EXPECT_TRUE (expected.existsAsFile());
    // With an absolute XDG_CONFIG_HOME, nothing is written to the default ~/.config location.
    EXPECT_FALSE (settingsFile().exists());

    // A relative XDG_CONFIG_HOME is invalid and falls back to ~/.config.
    setenv ("XDG_CONFIG_HOME", "relative/config", 1);
    qvntest::closeSettingsStore();
    AppSettings::get().setZoomLinked (true);
    EXPECT_TRUE (settingsFile().existsAsFile());
    // The fallback store writes "1" for true, so the file really came from this second store and
    // not the first.
    EXPECT_EQ (fileValues()[keys::zoomLinked], "1");
}

TEST_F (SettingsFixture, ReopenedStoreReadsWhatThePreviousOneWrote)
{
    auto& s = AppSettings::get();
    s.setEditorZoom (1.5);
    s.setMeterRange (-48.0f, -6.0f);
    s.setLatestSeen ("1.2.3", "https://example.invalid/r");
    // Closing here makes the reads below come from the file rather than from the first store's
    // memory.
    qvntest::closeSettingsStore();

    auto& reopened = AppSettings::get();
    EXPECT_DOUBLE_EQ (reopened.editorZoom(), 1.5);
    EXPECT_FLOAT_EQ (reopened.meterRange().low, -48.0f);
    EXPECT_FLOAT_EQ (reopened.meterRange().high, -6.0f);
    EXPECT_EQ (reopened.latestSeenVersion(), "1.2.3");
    EXPECT_EQ (reopened.latestSeenUrl(), "https://example.invalid/r");
}

//==============================================================================
// Defaults and writes

TEST_F (SettingsFixture, FreshUserReadsEveryDefaultAndReadingWritesNothing)
{
    auto& s = AppSettings::get();
    EXPECT_TRUE (s.updateChecksEnabled());
    EXPECT_TRUE (s.sidebarVisible());
    EXPECT_TRUE (s.zoomLinked());
    EXPECT_FALSE (s.linkMeasurementToTransport());
    EXPECT_DOUBLE_EQ (s.editorZoom(), 1.0);
    EXPECT_FLOAT_EQ (s.meterRange().low, -36.0f);
    EXPECT_FLOAT_EQ (s.meterRange().high, 0.0f);
    EXPECT_FLOAT_EQ (s.learnRange().low, -30.0f);
    EXPECT_FLOAT_EQ (s.learnRange().high, -6.0f);
    EXPECT_EQ (s.lastUpdateCheckUnix(), 0);
    EXPECT_TRUE (s.latestSeenVersion().isEmpty());
    EXPECT_TRUE (s.latestSeenUrl().isEmpty());
    EXPECT_TRUE (s.customWeightedRmsPresets().empty());

    const auto targets = s.offsetTargets();
    ASSERT_EQ (targets.size(), 2u);
    EXPECT_EQ (targets[0].name, "Main");
    EXPECT_FLOAT_EQ (targets[0].lo, -2.0f);
    EXPECT_FLOAT_EQ (targets[0].hi, 2.0f);
    EXPECT_EQ (targets[1].name, "Harmony");
    EXPECT_FLOAT_EQ (targets[1].lo, -10.0f);
    EXPECT_FLOAT_EQ (targets[1].hi, -5.0f);

    // Every getter above returns a built-in default without creating the file, so a user who only
    // reads leaves no trace on disk.
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (SettingsFixture, EveryWriterSavesToDiskAtOnce)
{
    auto& s = AppSettings::get();

    // Pairs a writer with the key it should touch and the exact text expected on disk, so one loop
    // can check every setter.
    struct Step { std::function<void()> write; const char* key; juce::String expected; };
    // The editorZoom step writes 3.5 but expects "2.0": the writer clamps to the 2.0 maximum
    // before storing. The last step goes through the generic writeValue because the body snippet
    // has no setter of its own.
    const std::vector<Step> steps {
        { [&] { s.setUpdateChecksEnabled (false); },          keys::updateChecksEnabled,        "0" },
        { [&] { s.setSidebarVisible (false); },               keys::sidebarVisible,             "0" },
        { [&] { s.setZoomLinked (false); },                   keys::zoomLinked,                 "0" },
        { [&] { s.setLinkMeasurementToTransport (true); },    keys::linkMeasurementToTransport, "1" },
        { [&] { s.setEditorZoom (3.5); },                     keys::editorZoom,                 "2.0" },
        { [&] { s.setLastFetchStatus ("http 404"); },         keys::lastFetchStatus,            "http 404" },
        { [&] { s.writeValue (keys::lastFetchBodySnippet, "<b>not found"); }, keys::lastFetchBodySnippet, "<b>not found" },
    };

    for (const auto& step : steps)
    {
        // Each step is checked right after its own write, so a setter that only saved on a later
        // write would fail at its own key.
        step.write();
        // Read the file straight from disk, not through the store.
        EXPECT_EQ (fileValues()[step.key], step.expected) << step.key;
    }

    s.setLastUpdateCheckUnix (1765411234);
    // Compared as a number so the check does not depend on how the integer is formatted as text.
    EXPECT_EQ (fileValues()[keys::lastUpdateCheckUnix].getDoubleValue(), 1765411234.0);

    s.setLatestSeen ("1.0.2", "https://example.invalid/release");
    auto values = fileValues();
    EXPECT_EQ (values[keys::latestSeenVersion], "1.0.2");
    EXPECT_EQ (values[keys::latestSeenUrl], "https://example.invalid/release");
    // The root tag shows the file keeps the framework's properties layout that
    // juce::PropertiesFile reads.
    EXPECT_EQ (juce::parseXML (settingsFile())->getTagName(), "PROPERTIES");
}

TEST_F (SettingsFixture, DisplayRangeWritersApplyTheRangeRuleBeforeStoring)
{
    auto& s = AppSettings::get();
    // Worked example: (-200, -190) is clamped to a -100 low and then kept at least 3 wide, giving
    // (-100, -97).
    s.setMeterRange (-200.0f, -190.0f);
    // (-2, -1) has its high end held at 0 and the low end pushed down to keep 3 apart, giving (-3,
    // 0).
    s.setLearnRange (-2.0f, -1.0f);

    auto values = fileValues();
    EXPECT_DOUBLE_EQ (values[keys::meterRangeMin].getDoubleValue(), -100.0);
    EXPECT_DOUBLE_EQ (values[keys::meterRangeMax].getDoubleValue(), -97.0);
    EXPECT_DOUBLE_EQ (values[keys::learnRangeMin].getDoubleValue(), -3.0);
    EXPECT_DOUBLE_EQ (values[keys::learnRangeMax].getDoubleValue(), 0.0);
}

//==============================================================================
// Sanitising on read, from values placed in the file on disk

struct StoredValueCase
{
    // Settings key whose stored text is replaced before the store opens.
    const char* key;
    // Raw text placed in the file, often deliberately malformed or out of range.
    const char* stored;
    // Turns the reader under test into a double, so booleans, integers and ranges fit one case
    // type.
    std::function<double (AppSettings&)> read;
    double expected;
};

// GoogleTest calls this overload to print a case in failure messages instead of dumping the
// struct's raw bytes.
void PrintTo (const StoredValueCase& c, std::ostream* os) { *os << c.key << "='" << c.stored << "'"; }

class StoredValueTest : public SettingsFixture,
                        public ::testing::WithParamInterface<StoredValueCase> {};

TEST_P (StoredValueTest, ReaderSanitisesTheStoredText)
{
    const auto& c = GetParam();
    // The file is written before get() opens the store, so the reader sees exactly this stored
    // text.
    writeSettingsFile (settingsFile(), { { c.key, c.stored } });

    EXPECT_DOUBLE_EQ (c.read (AppSettings::get()), c.expected) << c.key << " = '" << c.stored << "'";
}

namespace
{
    // Adapters from each getter to double; boolean readers map true to 1 and false to 0 so
    // EXPECT_DOUBLE_EQ can compare them.
    double zoom (AppSettings& s)      { return s.editorZoom(); }
    double meterLow (AppSettings& s)  { return s.meterRange().low; }
    double meterHigh (AppSettings& s) { return s.meterRange().high; }
    double learnLow (AppSettings& s)  { return s.learnRange().low; }
    double learnHigh (AppSettings& s) { return s.learnRange().high; }
    double lastCheck (AppSettings& s) { return (double) s.lastUpdateCheckUnix(); }
    double updates (AppSettings& s)   { return s.updateChecksEnabled() ? 1 : 0; }
    double sidebar (AppSettings& s)   { return s.sidebarVisible() ? 1 : 0; }
    double transport (AppSettings& s) { return s.linkMeasurementToTransport() ? 1 : 0; }
}

// Zoom cases: values clamp to 0.5..2.0 and -inf clamps to 0.5, while NaN, empty, non-numeric or
// trailing-garbage text ("1.5x") reads as the default 1.0. The learn max "-29" with the default
// -30 low is widened to (-30, -27). The update-check time truncates toward zero (-5.5 reads -5)
// and caps at 9.0e18. Unrecognised booleans take their defaults (true for update checks, false for
// transport), while "false" is still read as false.
INSTANTIATE_TEST_SUITE_P (Settings, StoredValueTest, ::testing::Values (
    StoredValueCase { keys::editorZoom, "3.5", zoom, 2.0 },
    StoredValueCase { keys::editorZoom, "0.1", zoom, 0.5 },
    StoredValueCase { keys::editorZoom, "1.25", zoom, 1.25 },
    StoredValueCase { keys::editorZoom, "-inf", zoom, 0.5 },
    StoredValueCase { keys::editorZoom, "nan", zoom, 1.0 },
    StoredValueCase { keys::editorZoom, "huge", zoom, 1.0 },
    StoredValueCase { keys::editorZoom, "", zoom, 1.0 },
    StoredValueCase { keys::editorZoom, "1.5x", zoom, 1.0 },
    StoredValueCase { keys::meterRangeMax, "nan", meterHigh, 0.0 },
    StoredValueCase { keys::meterRangeMax, "abc", meterHigh, 0.0 },
    StoredValueCase { keys::meterRangeMin, "-1e400", meterLow, -36.0 },
    StoredValueCase { keys::learnRangeMin, "inf", learnLow, -30.0 },
    StoredValueCase { keys::learnRangeMax, "-29", learnHigh, -27.0 },
    StoredValueCase { keys::lastUpdateCheckUnix, "1700000000.9", lastCheck, 1700000000.0 },
    StoredValueCase { keys::lastUpdateCheckUnix, "-5.5", lastCheck, -5.0 },
    StoredValueCase { keys::lastUpdateCheckUnix, "yesterday", lastCheck, 0.0 },
    StoredValueCase { keys::lastUpdateCheckUnix, "nan", lastCheck, 0.0 },
    StoredValueCase { keys::lastUpdateCheckUnix, "1e300", lastCheck, 9.0e18 },
    StoredValueCase { keys::updateChecksEnabled, "0", updates, 0.0 },
    StoredValueCase { keys::updateChecksEnabled, "maybe", updates, 1.0 },
    StoredValueCase { keys::updateChecksEnabled, "false", updates, 0.0 },
    StoredValueCase { keys::sidebarVisible, "", sidebar, 1.0 },
    StoredValueCase { keys::linkMeasurementToTransport, "1", transport, 1.0 },
    StoredValueCase { keys::linkMeasurementToTransport, "yes please", transport, 0.0 }));

// Raw min/max written to the file and the low/high that meterRange() should report afterwards.
struct RangeCase { float storedMin, storedMax, low, high; };

void PrintTo (const RangeCase& c, std::ostream* os) { *os << c.storedMin << "/" << c.storedMax; }

class MeterRangeTest : public SettingsFixture,
                       public ::testing::WithParamInterface<RangeCase> {};

TEST_P (MeterRangeTest, StoredPairReadsThroughTheRangeRule)
{
    const auto& c = GetParam();
    // juce::String (float) turns the floats into text, so NaN and infinity reach the file as the
    // framework spells them.
    writeSettingsFile (settingsFile(), { { keys::meterRangeMin, juce::String (c.storedMin) },
                                         { keys::meterRangeMax, juce::String (c.storedMax) } });
    const auto r = AppSettings::get().meterRange();
    EXPECT_FLOAT_EQ (r.low, c.low);
    EXPECT_FLOAT_EQ (r.high, c.high);
}

// Cases in order: clamp to -100 and widen by 3; a reversed pair is swapped; high capped at 0; a
// high above 0 is pulled down to 0; equal ends widened to 3 apart; non-finite ends fall back to
// the -36/0 defaults.
INSTANTIATE_TEST_SUITE_P (Settings, MeterRangeTest, ::testing::Values (
    RangeCase { -200.0f, -190.0f, -100.0f, -97.0f },
    RangeCase { -10.0f, -50.0f, -50.0f, -10.0f },
    RangeCase { -2.0f, -1.0f, -3.0f, 0.0f },
    RangeCase { -20.0f, 12.0f, -20.0f, 0.0f },
    RangeCase { -20.0f, -20.0f, -20.0f, -17.0f },
    RangeCase { kNaN, kNaN, -36.0f, 0.0f },
    RangeCase { kInf, -kInf, -36.0f, 0.0f }));

TEST (DisplayRangeRule, NonFiniteEndsTakeTheirDefaults)
{
    // Only the NaN high end takes the default high of -6; the finite low of -20 is kept, so a
    // single bad end does not discard the good one.
    const auto r = qvn::sanitiseDisplayRange (-20.0f, kNaN, -30.0f, -6.0f);
    EXPECT_FLOAT_EQ (r.low, -20.0f);
    EXPECT_FLOAT_EQ (r.high, -6.0f);
}

//==============================================================================
// Broken files

class BrokenFileTest : public SettingsFixture,
                       public ::testing::WithParamInterface<const char*> {};

TEST_P (BrokenFileTest, ReadersGetDefaultsAndTheNextWriteMakesAValidFile)
{
    settingsFile().getParentDirectory().createDirectory();
    // Raw bytes are written rather than text so invalid UTF-8 and the empty case reach the disk
    // unchanged.
    ASSERT_TRUE (settingsFile().replaceWithData (GetParam(), std::strlen (GetParam())));

    // Each getter below must return its default, whatever part of the broken file might have
    // looked readable, such as the editorZoom value of 2 in several cases.
    auto& s = AppSettings::get();
    EXPECT_TRUE (s.updateChecksEnabled());
    EXPECT_DOUBLE_EQ (s.editorZoom(), 1.0);
    EXPECT_FLOAT_EQ (s.meterRange().low, -36.0f);
    EXPECT_EQ (s.offsetTargets().size(), 2u);
    EXPECT_TRUE (s.customWeightedRmsPresets().empty());
    EXPECT_EQ (s.lastUpdateCheckUnix(), 0);

    // Nothing is lost: a file that could not be read is kept whole beside
    // the new one.
    const auto* file = s.properties.getUserSettings();
    // The copy is checked only when the store reports it set the file aside; other outcomes, such
    // as an empty file, need not leave a copy.
    if (file->howOpened() == SettingsFile::Opened::setAside)
    {
        juce::MemoryBlock kept;
        ASSERT_TRUE (file->setAsideCopy().loadFileAsData (kept));
        // Byte for byte: the broken files need not be valid UTF-8, which the
        // framework's text conversion asserts on.
        EXPECT_EQ (kept, juce::MemoryBlock (GetParam(), std::strlen (GetParam())));
    }

    s.setEditorZoom (1.5);
    const auto values = fileValues();
    // Only one key is present, so nothing from the broken file was merged into the rewritten one.
    ASSERT_EQ (values.size(), 1u);
    EXPECT_EQ (values.at (keys::editorZoom), "1.5");

    qvntest::closeSettingsStore();
    // Reopening proves the rewritten file is valid and now holds the new value.
    EXPECT_DOUBLE_EQ (AppSettings::get().editorZoom(), 1.5);
}

INSTANTIATE_TEST_SUITE_P (Settings, BrokenFileTest, ::testing::Values (
    "",
    "this is not XML at all",
    "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"editorZoom\" val=\"2\"",
    "<?xml version=\"1.0\"?><SOMETHING><VALUE name=\"editorZoom\" val=\"2\"/></SOMETHING>",
    "\x01\x02\x03\x04 binary garbage \xff\xfe",
    "{\"editorZoom\": 2}",
    // Text the framework's own XML reader cannot take safely: a processing
    // instruction followed by text inside an element (it never returns) and
    // an entity-expanding DOCTYPE.
    "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"editorZoom\"><?x?>text</VALUE></PROPERTIES>",
    "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
    "<PROPERTIES><VALUE name=\"editorZoom\" val=\"&b;\"/></PROPERTIES>"));

TEST_F (SettingsFixture, DeeplyNestedFileIsSetAsideWholeAndTheStoreStartsFromDefaults)
{
    // Nesting this deep overflows the stack of the framework's recursive
    // XML reader; the store must not hand it the file.
    std::string raw ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"editorZoom\" val=\"2\"/>");
    // 200000 levels, enough to exhaust a recursive parser's stack.
    constexpr int depth = 200000;
    // Each level adds "<a>" (3 characters) plus "</a>" (4), hence 7 bytes per level; the extra 16
    // leave room for the closing root tag.
    raw.reserve (raw.size() + (size_t) depth * 7 + 16);
    for (int i = 0; i < depth; ++i) raw += "<a>";
    for (int i = 0; i < depth; ++i) raw += "</a>";
    raw += "</PROPERTIES>";
    const juce::String text (raw.data(), raw.size());

    settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (settingsFile().replaceWithText (text));

    auto& s = AppSettings::get();
    // 1.0 is the default, so the editorZoom value of 2 inside the file was not taken.
    EXPECT_DOUBLE_EQ (s.editorZoom(), 1.0);

    // The set-aside copy sits beside the settings file, named after it with ".unreadable"
    // appended.
    const auto aside = settingsFile().getSiblingFile (settingsFile().getFileName() + ".unreadable");
    EXPECT_EQ (aside.loadFileAsString(), text);

    s.setEditorZoom (1.25);
    EXPECT_EQ (fileValues().at (keys::editorZoom), "1.25");
}

TEST_F (SettingsFixture, UnwritableLocationDoesNotCrashAndKeepsValuesInMemory)
{
    // A plain file where the folder should be: nothing can be saved.
    home.getChildFile (".config").createDirectory();
    // A plain file with the application folder's name prevents that folder from being created, so
    // every save fails.
    ASSERT_TRUE (home.getChildFile (".config/Quorvane").replaceWithText ("in the way"));

    auto& s = AppSettings::get();
    s.setEditorZoom (0.75);
    // The setter still updates the in-memory value even though the save failed.
    EXPECT_DOUBLE_EQ (s.editorZoom(), 0.75);
    // Saving a preset reports the failed write by returning false instead of throwing.
    EXPECT_FALSE (s.saveCustomWeightedRmsPreset ("Mine", {}));
}

TEST_F (SettingsFixture, FileRewrittenByAnotherProcessDoesNotUpsetTheStore)
{
    auto& s = AppSettings::get();
    s.setEditorZoom (1.25);

    // Someone else replaces the file with junk while the store is open.
    ASSERT_TRUE (settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"editorZoom\" val=\"junk\""));
    // The store keeps serving its in-memory value and does not re-read a file changed behind it.
    EXPECT_DOUBLE_EQ (s.editorZoom(), 1.25);

    // The next write puts a complete, valid file back.
    s.setSidebarVisible (false);
    auto values = fileValues();
    // The write of an unrelated key writes the whole store again, so the junk is replaced and the
    // earlier zoom comes back.
    EXPECT_EQ (values[keys::editorZoom], "1.25");
    EXPECT_EQ (values[keys::sidebarVisible], "0");
}

TEST_F (SettingsFixture, ConcurrentWritersNeverLeaveAHalfWrittenFile)
{
    // The store and a second writer of the same file (another process in the
    // field) save in a loop while a reader keeps parsing the file from disk.
    auto& s = AppSettings::get();
    s.setEditorZoom (1.0);

    std::atomic<bool> stop { false };
    // Atomics because the main thread, writer thread and reader thread all touch these without a
    // lock.
    std::atomic<int> unreadable { 0 }, reads { 0 };

    std::thread other ([&]
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Quorvane";
        // -1 turns off timed saving, so this writer saves only through the explicit saveIfNeeded()
        // below.
        o.millisecondsBeforeSaving = -1;
        juce::PropertiesFile foreign (settingsFile(), o);

        for (int i = 0; ! stop; ++i)
        {
            // A changing value makes each saveIfNeeded() a real write instead of a no-op.
            foreign.setValue ("foreignCounter", i);
            foreign.saveIfNeeded();
        }
    });

    std::thread reader ([&]
    {
        while (! stop)
        {
            std::map<juce::String, juce::String> values;

            // A false result counts a moment when the file on disk was not a complete, parsable
            // file.
            if (! qvntest::readSettingsFile (settingsFile(), values))
                ++unreadable;

            ++reads;
        }
    });

    for (int i = 0; i < 300; ++i)
        s.setEditorZoom (0.5 + (i % 100) / 100.0);

    stop = true;
    other.join();
    reader.join();

    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (unreadable.load(), 0);
    // The other writer's saves must not wipe out the store's own last value.
    EXPECT_DOUBLE_EQ (s.editorZoom(), 0.5 + 99 / 100.0);
}

TEST_F (SettingsFixture, OpeningWhileAnotherProcessReplacesTheFileStillReadsIt)
{
    // Another writer keeps replacing the file with a long and a short
    // version; every opening must see one of them whole.
    writeSettingsFile (settingsFile(), { { keys::editorZoom, "1.5" } });

    std::atomic<bool> stop { false };
    std::thread other ([&]
    {
        // Written the way most programs replace a file: a complete copy
        // beside it, then a rename over it.
        const std::string shortText = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"editorZoom\" val=\"1.5\"/></PROPERTIES>";
        // Built by appending: GCC 12 warns falsely on the temporaries of a chain of "+".
        std::string longText = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"editorZoom\" val=\"1.5\"/><VALUE name=\"padding\" val=\"";
        // The padding makes the long version much larger than the short one, so a reader that
        // catches a half-written file gets visibly wrong text.
        longText.append (4000, 'x').append ("\"/></PROPERTIES>");
        const auto target = settingsFile().getFullPathName().toStdString();
        const auto temp = target + ".tmp";

        for (int i = 0; ! stop; ++i)
        {
            {
                std::ofstream out (temp, std::ios::binary | std::ios::trunc);
                // The stream goes out of scope at the closing brace, so the temporary file is
                // flushed and closed before the rename.
                out << (i % 2 == 0 ? longText : shortText);
            }

            // On POSIX, rename replaces the target in one step, so any reader opens either the old
            // file or the new one.
            std::rename (temp.c_str(), target.c_str());
        }
    });

    int misreads = 0;
    int opens = 0;
    // The loop runs for 2.5 seconds of wall time instead of a fixed count, so a quick open cannot
    // end it early.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 2500;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        ++opens;
        // Each pass drops the store so the get() below opens and reads the file afresh.
        qvntest::closeSettingsStore();

        if (AppSettings::get().editorZoom() != 1.5)
            ++misreads;
    }

    stop = true;
    other.join();
    // The open count is printed with any failure to show how many openings raced the writer.
    EXPECT_EQ (misreads, 0) << "of " << opens;
}

TEST_F (SettingsFixture, FirstUseFromManyThreadsCreatesOneStore)
{
    constexpr int numThreads = 8;
    std::vector<AppSettings*> seen (numThreads, nullptr);
    std::vector<std::thread> threads;
    std::atomic<bool> go { false };

    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back ([&, t]
        {
            // Busy-waits so every thread calls get() for the first time at about the same moment,
            // which widens the race on creating the store.
            while (! go) {}

            auto& store = AppSettings::get();
            seen[(size_t) t] = &store;

            for (int i = 0; i < 20; ++i)
            {
                // Even threads write their own key and odd ones only read, so reads and writes
                // interleave on the shared store.
                if (t % 2 == 0)
                    store.writeValue ("thread" + juce::String (t), i);
                else
                    (void) store.linkMeasurementToTransport();

                (void) store.properties.getUserSettings()->getValue (keys::latestSeenVersion);
            }
        });
    }

    go = true;

    for (auto& t : threads)
        t.join();

    for (auto* p : seen)
        EXPECT_EQ (p, &AppSettings::get());

    const auto values = fileValues();
    // Each even thread's last write was i = 19, and no write may be lost, so "thread0", "thread2",
    // "thread4" and "thread6" all hold "19".
    for (int t = 0; t < numThreads; t += 2)
        EXPECT_EQ (values.at ("thread" + juce::String (t)), "19");
}

//==============================================================================
// Offset Targets

TEST (OffsetTargetName, RuleRefusesEmptyNoneAndDuplicates)
{
    // The existing list that candidate names are checked against; skip is the index of the entry
    // being edited, and -1 means none.
    const std::vector<qvn::OffsetTarget> targets { { "Main", -2, 2 }, { "Harmony", -10, -5 } };

    struct Case { const char* name; int skip; bool valid; };
    // Names are trimmed and compared without regard to case; blank names and "none" in any case
    // are refused, while names that merely contain "none" or an existing name are allowed. A name
    // that matches only the entry at the skip index is allowed.
    const Case cases[] = {
        { "Lead", -1, true },
        { "   ", -1, false },
        { "", -1, false },
        { "none", -1, false },
        { " NONE ", -1, false },
        { "None of these", -1, true },
        { "main", -1, false },
        { "  HARMONY  ", -1, false },
        { "main", 0, true },     // editing "Main" itself
        { "main", 1, false },
        { "Harmony and then some more", -1, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qvn::isValidOffsetTargetName (c.name, targets, c.skip), c.valid) << "'" << c.name << "' skip " << c.skip;

    // Only the first 24 characters count.
    const std::vector<qvn::OffsetTarget> longOne { { "ABCDEFGHIJKLMNOPQRSTUVWX", 0, 1 } };
    // The two names share their first 24 characters, ignoring case, and differ only after that, so
    // they count as duplicates.
    EXPECT_FALSE (qvn::isValidOffsetTargetName ("abcdefghijklmnopqrstuvwxYZ", longOne, -1));
}

TEST_F (SettingsFixture, OffsetTargetWriterSanitisesAndTheReaderReadsBack)
{
    auto& s = AppSettings::get();
    // Writer rules seen in the expectations: ends are kept within ±12 and at least 0.5 apart,
    // reversed ends are swapped, NaN ends become -2/2, blank names are dropped, and names are
    // trimmed and cut to 24 characters.
    s.setOffsetTargets ({
        { "Same", 5.0f, 5.0f },
        { "High", 20.0f, 30.0f },
        { "NaNs", kNaN, kNaN },
        { "Reversed", 3.0f, -4.0f },
        { "Low", -40.0f, -30.0f },
        { "  ", 1.0f, 2.0f },
        { "  A name of thirty characters!", -1.0f, 1.0f },
    });

    const auto text = fileValues()[keys::offsetTargets];
    // The list is kept as single-line text in one value.
    EXPECT_FALSE (text.containsChar ('\n'));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("offsetTargets"));
    // Seven entries go in and six come out; the blank-named one is dropped.
    EXPECT_EQ (xml->getNumChildElements(), 6);

    struct Expect { const char* name; float lo, hi; };
    const Expect expected[] = {
        { "Same", 5.0f, 5.5f },
        { "High", 11.5f, 12.0f },
        { "NaNs", -2.0f, 2.0f },
        { "Reversed", -4.0f, 3.0f },
        { "Low", -12.0f, -11.5f },
        { "A name of thirty charact", -1.0f, 1.0f },
    };

    // Read back from the file itself by a fresh store.
    qvntest::closeSettingsStore();
    const auto targets = AppSettings::get().offsetTargets();
    ASSERT_EQ (targets.size(), std::size (expected));

    for (size_t i = 0; i < targets.size(); ++i)
    {
        EXPECT_EQ (targets[i].name, expected[i].name);
        EXPECT_FLOAT_EQ (targets[i].lo, expected[i].lo) << expected[i].name;
        EXPECT_FLOAT_EQ (targets[i].hi, expected[i].hi) << expected[i].name;
    }
}

TEST_F (SettingsFixture, EmptyOffsetTargetListIsStoredAsTheBareRootAndStaysEmpty)
{
    AppSettings::get().setOffsetTargets ({});
    const auto xml = juce::parseXML (fileValues()[keys::offsetTargets]);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("offsetTargets"));
    // An empty list is stored as a bare root with no children rather than being left out.
    EXPECT_EQ (xml->getNumChildElements(), 0);

    qvntest::closeSettingsStore();
    // An explicitly empty list stays empty on reopening and does not fall back to the two
    // defaults.
    EXPECT_TRUE (AppSettings::get().offsetTargets().empty());
}

TEST_F (SettingsFixture, OffsetTargetReaderDropsBadEntriesAndSanitisesEnds)
{
    // Reader rules: names are trimmed, duplicates that differ only in case are ignored after the
    // first, "None", empty names and non-target elements are skipped, missing ends read as 0, and
    // ends pass through the same sanitising as on write.
    writeSettingsFile (settingsFile(), { { keys::offsetTargets,
        "<offsetTargets>"
          "<target name=' Lead ' lo='-3' hi='1'/>"
          "<target name='lead' lo='0' hi='1'/>"            // duplicate ignoring case
          "<target name='None' lo='0' hi='1'/>"
          "<target name='' lo='0' hi='1'/>"
          "<other name='Stray' lo='0' hi='1'/>"
          "<target name='NoEnds'/>"                         // both ends read as 0
          "<target name='Bad' lo='nan' hi='x'/>"
          "<target name='Wide' lo='-50' hi='50'/>"
        "</offsetTargets>" } });

    const auto targets = AppSettings::get().offsetTargets();
    ASSERT_EQ (targets.size(), 4u);
    EXPECT_EQ (targets[0].name, "Lead");
    EXPECT_FLOAT_EQ (targets[0].lo, -3.0f);
    EXPECT_FLOAT_EQ (targets[0].hi, 1.0f);
    EXPECT_EQ (targets[1].name, "NoEnds");
    EXPECT_FLOAT_EQ (targets[1].lo, 0.0f);
    // Both ends read as 0, so the high end is pushed up to keep the 0.5 minimum width.
    EXPECT_FLOAT_EQ (targets[1].hi, 0.5f);
    EXPECT_EQ (targets[2].name, "Bad");
    // The lo "nan" falls back to -2, while hi "x" reads as 0, so the pair becomes (-2, 0).
    EXPECT_FLOAT_EQ (targets[2].lo, -2.0f);
    EXPECT_FLOAT_EQ (targets[2].hi, 0.0f);
    EXPECT_EQ (targets[3].name, "Wide");
    EXPECT_FLOAT_EQ (targets[3].lo, -12.0f);
    EXPECT_FLOAT_EQ (targets[3].hi, 12.0f);
}

TEST_F (SettingsFixture, OffsetTargetTextThatIsNotTheListReadsEmpty)
{
    // Each case starts from a fresh store so the text written just before is what gets read.
    for (const char* text : { "garbage <<", "<presets/>", "" })
    {
        qvntest::closeSettingsStore();
        writeSettingsFile (settingsFile(), { { keys::offsetTargets, text } });
        // Text that is not an offsetTargets list gives an empty list, not the defaults.
        EXPECT_TRUE (AppSettings::get().offsetTargets().empty()) << text;
    }
}

//==============================================================================
// The file format and text values

TEST_F (SettingsFixture, FileInTheFrameworksPropertiesFormatLoadsWithEveryValue)
{
    // Every key, written the way the framework's properties writer does it
    // (the two lists as child elements, everything else as "val" text).
    {
        auto& s = AppSettings::get();
        s.setEditorZoom (1.75);
        s.setSidebarVisible (false);
        s.setZoomLinked (false);
        s.setLinkMeasurementToTransport (true);
        s.setMeterRange (-48.0f, -6.0f);
        s.setLearnRange (-40.0f, -10.0f);
        // The second name holds "&" and "<>", which must survive being stored as XML.
        s.setOffsetTargets ({ { "Lead", -3.0f, 1.5f }, { "Pad & <Air>", -9.0f, -4.0f } });
        CustomWeightedRmsSettings custom;
        custom.slots[3].gainDb = 4.5;
        ASSERT_TRUE (s.saveCustomWeightedRmsPreset ("Bright \"mix\"", custom));
        s.setLastUpdateCheckUnix (1700000000);
        s.setLatestSeen ("1.2.3", "https://example.invalid/r?a=1&b=2");
        s.setLastFetchStatus ("ok 200");
        s.writeValue (keys::lastFetchBodySnippet, "{\"version\":\"1.2.3\"}");
    }

    // Copied before the store closes so the framework writer below can save exactly the same keys
    // and values.
    const auto stored = AppSettings::get().properties.getUserSettings()->getAllProperties();
    const auto targets = AppSettings::get().offsetTargets();
    const auto presets = AppSettings::get().customWeightedRmsPresets();
    qvntest::closeSettingsStore();
    // The file is deleted so only the framework's own writer produces what is read next.
    settingsFile().deleteFile();

    juce::PropertiesFile::Options o;
    o.applicationName = "Quorvane";
    o.millisecondsBeforeSaving = -1;
    // storeAsXML makes the framework write the same PROPERTIES layout the store uses.
    o.storageFormat = juce::PropertiesFile::storeAsXML;

    {
        juce::PropertiesFile framework (settingsFile(), o);
        for (int i = 0; i < stored.size(); ++i)
            framework.setValue (stored.getAllKeys()[i], stored.getAllValues()[i]);
        ASSERT_TRUE (framework.save());
    }

    // Shows that the framework wrote the list as a child element and not as escaped text.
    ASSERT_TRUE (settingsFile().loadFileAsString().contains ("<offsetTargets>"));

    auto& s = AppSettings::get();
    auto* file = s.properties.getUserSettings();
    // Opened::read means the store parsed the file normally instead of setting it aside.
    EXPECT_EQ (file->howOpened(), SettingsFile::Opened::read);
    EXPECT_EQ (file->getAllProperties().size(), stored.size());

    for (int i = 0; i < stored.size(); ++i)
    {
        const auto key = stored.getAllKeys()[i];
        // The two lists are skipped in this text comparison because they are stored as elements;
        // they are compared field by field below.
        if (key != keys::offsetTargets && key != keys::customWeightedRmsPresets)
            EXPECT_EQ (file->getValue (key), stored.getAllValues()[i]) << key;
    }

    EXPECT_DOUBLE_EQ (s.editorZoom(), 1.75);
    EXPECT_FALSE (s.sidebarVisible());
    EXPECT_TRUE (s.linkMeasurementToTransport());
    EXPECT_FLOAT_EQ (s.learnRange().low, -40.0f);
    EXPECT_EQ (s.lastUpdateCheckUnix(), 1700000000);

    const auto reread = s.offsetTargets();
    ASSERT_EQ (reread.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
    {
        EXPECT_EQ (reread[i].name, targets[i].name);
        // Exact equality is used because these values were already sanitised once and must come
        // back unchanged.
        EXPECT_EQ (reread[i].lo, targets[i].lo);
        EXPECT_EQ (reread[i].hi, targets[i].hi);
    }

    const auto rereadPresets = s.customWeightedRmsPresets();
    ASSERT_EQ (rereadPresets.size(), 1u);
    EXPECT_EQ (rereadPresets[0].name, presets[0].name);
    EXPECT_EQ (rereadPresets[0].settings.slots[3].gainDb, 4.5);

    // Written by the store again, the framework's reader (an earlier build)
    // still finds every value, with the lists as elements.
    s.setZoomLinked (true);
    qvntest::closeSettingsStore();
    // The file the store just wrote is opened with the framework's own reader to show it can still
    // read the store's output.
    juce::PropertiesFile framework (settingsFile(), o);
    EXPECT_TRUE (framework.getXmlValue (keys::offsetTargets) != nullptr);
    EXPECT_EQ (framework.getValue (keys::latestSeenUrl), "https://example.invalid/r?a=1&b=2");
    EXPECT_EQ (framework.getValue (keys::editorZoom), "1.75");
    EXPECT_EQ (framework.getValue (keys::zoomLinked), "1");
}

TEST_F (SettingsFixture, UserTypedNamesWithMarkupRoundTripAsText)
{
    // Names that look like XML markup, entities, a comment opener or control characters; each must
    // come back as the same text.
    const juce::String names[] = { "<b>Lead</b>", "<?x?>text", "]]>&amp; <!--", "\"q' <a x='1'/>",
                                   "<!DOCTYPE p [<!ENTITY", "&lt;tag&gt;", "a\tb\nc" };

    {
        auto& s = AppSettings::get();
        std::vector<qvn::OffsetTarget> targets;

        for (const auto& name : names)
        {
            targets.push_back ({ name, -1.0f, 1.0f });
            ASSERT_TRUE (s.saveCustomWeightedRmsPreset (name, {})) << name;
        }

        s.setOffsetTargets (targets);
        s.setLatestSeen ("<v><?x?>1.0.2</v>", "<?x?>text");
    }

    qvntest::closeSettingsStore();
    auto& s = AppSettings::get();
    EXPECT_EQ (s.properties.getUserSettings()->howOpened(), SettingsFile::Opened::read);

    const auto targets = s.offsetTargets();
    ASSERT_EQ (targets.size(), std::size (names));
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ (targets[i].name, qvn::normaliseOffsetTargetName (names[i]));

    juce::StringArray presetNames;
    for (const auto& p : s.customWeightedRmsPresets())
        presetNames.add (p.name);

    for (const auto& name : names)
        EXPECT_TRUE (presetNames.contains (name.trim())) << name;

    EXPECT_EQ (presetNames.size(), (int) std::size (names));
    EXPECT_EQ (s.latestSeenVersion(), "<v><?x?>1.0.2</v>");
    EXPECT_EQ (s.latestSeenUrl(), "<?x?>text");

    // Only the two lists are elements in the file; the version is text.
    const auto text = settingsFile().loadFileAsString();
    // Neither marker may appear literally, because the version text is escaped and never turned
    // into XML elements.
    EXPECT_FALSE (text.contains ("<v>"));
    EXPECT_FALSE (text.contains ("<?x?>"));
}

TEST_F (SettingsFixture, TextFollowedByAnElementInAStoredListStillReadsTheList)
{
    // The framework's own reader crashed turning this list back into text.
    settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (settingsFile().replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROPERTIES><VALUE name=\"offsetTargets\"><offsetTargets>"
        "text<target name=\"Main\" lo=\"-1\" hi=\"3\"><note/></target></offsetTargets></VALUE></PROPERTIES>"));

    // The text node before the element and the child inside the target are ignored, and the one
    // target is still read.
    const auto targets = AppSettings::get().offsetTargets();
    ASSERT_EQ (targets.size(), 1u);
    EXPECT_EQ (targets[0].name, "Main");
    EXPECT_FLOAT_EQ (targets[0].hi, 3.0f);
}

//==============================================================================
// Locale

namespace
{
/** Every stored value with a fraction, as the store reads it back. */
struct FractionalValues
{
    // Zoom as the store reads it back after a reopen.
    double zoom;
    float meterLow, meterHigh, learnLow, learnHigh, targetLo, targetHi;
    juce::int64 lastCheck;
    CustomWeightedRmsSettings preset;
    // The defaulted comparison requires CustomWeightedRmsSettings to support ==, and lets one
    // check compare every field at once.
    bool operator== (const FractionalValues&) const = default;
};

// Uses fractional values in several slots, including the repeating 1/3, to catch any loss of
// precision or locale change in the decimal text.
CustomWeightedRmsSettings fractionalWeighting()
{
    CustomWeightedRmsSettings w;
    w.slots[3].enabled = true;
    w.slots[3].frequencyHz = 2345.6;
    w.slots[3].gainDb = -3.7;
    w.slots[3].q = 0.8;
    w.slots[0].slopeDbPerOct = 18.0;
    w.slots[5].gainDb = 1.0 / 3.0;
    return w;
}

void writeFractionalValues()
{
    auto& s = AppSettings::get();
    s.setEditorZoom (1.25);
    s.setMeterRange (-41.5f, -3.5f);
    s.setLearnRange (-23.7f, -6.3f);
    s.setLastUpdateCheckUnix (1765432123);
    s.setOffsetTargets ({ { "Verse", -2.5f, 1.3f } });
    // ASSERT_TRUE in a void helper only returns from this helper on failure; the calling test
    // carries on.
    ASSERT_TRUE (s.saveCustomWeightedRmsPreset ("Bright", fractionalWeighting()));
}

FractionalValues readFractionalValues()
{
    auto& s = AppSettings::get();
    // Value-initialised so the target fields stay 0 when the list is unexpectedly empty.
    FractionalValues v {};
    v.zoom = s.editorZoom();
    v.meterLow = s.meterRange().low;
    v.meterHigh = s.meterRange().high;
    v.learnLow = s.learnRange().low;
    v.learnHigh = s.learnRange().high;
    const auto targets = s.offsetTargets();
    EXPECT_EQ (targets.size(), 1u);
    // Guards the index because EXPECT_EQ does not stop the function when the list is empty.
    if (! targets.empty())
    {
        v.targetLo = targets[0].lo;
        v.targetHi = targets[0].hi;
    }
    v.lastCheck = s.lastUpdateCheckUnix();
    const auto presets = s.customWeightedRmsPresets();
    EXPECT_EQ (presets.size(), 1u);
    if (! presets.empty())
        v.preset = presets[0].settings;
    return v;
}
} // namespace

TEST_F (SettingsFixture, FractionalValuesAreStoredAndReadTheSameUnderACommaLocale)
{
    // Reads the raw file text so writes from different locales can be compared byte for byte.
    const auto fileBytes = [this] { return settingsFile().loadFileAsString(); };

    // The file as written under the classic locale, and what it reads as.
    writeFractionalValues();
    const auto classicFile = fileBytes();
    qvntest::closeSettingsStore();
    // A new store is opened here, so these values come from the file and not from memory.
    const auto classicValues = readFractionalValues();

    EXPECT_EQ (classicValues.zoom, 1.25);
    EXPECT_EQ (classicValues.meterLow, -41.5f);
    EXPECT_EQ (classicValues.learnLow, -23.7f);
    EXPECT_EQ (classicValues.learnHigh, -6.3f);
    EXPECT_EQ (classicValues.targetLo, -2.5f);
    EXPECT_EQ (classicValues.targetHi, 1.3f);
    EXPECT_EQ (classicValues.lastCheck, 1765432123);
    EXPECT_TRUE (classicValues.preset == fractionalWeighting());
    // The decimal point in the stored text is a dot.
    EXPECT_TRUE (classicFile.contains ("val=\"-41.5\""));

    // Written under a comma locale: the same bytes on disk, read back the same
    // under the classic locale.
    qvntest::closeSettingsStore();
    // Deleted so the comma-locale write below produces the file from nothing and cannot inherit
    // the old bytes.
    ASSERT_TRUE (settingsFile().deleteFile());
    {
        // The comma locale is held only for this block; the store is closed inside it so that
        // opening, writing and closing all happen under that locale.
        qvn::test::CommaLocale comma;
        writeFractionalValues();
        qvntest::closeSettingsStore();
    }
    // Identical bytes mean the comma locale did not change how numbers were written.
    EXPECT_EQ (fileBytes(), classicFile);
    EXPECT_TRUE (readFractionalValues() == classicValues);

    // The other way round: today's file read under a comma locale.
    qvntest::closeSettingsStore();
    {
        qvn::test::CommaLocale comma;
        // Reading the classic file under the comma locale must give the same values, so parsing
        // does not depend on the locale either.
        EXPECT_TRUE (readFractionalValues() == classicValues);
        // And written again from there, it stays the same file.
        writeFractionalValues();
        // Rewriting under the comma locale leaves the file byte-for-byte identical, so a save
        // under either locale keeps the file unchanged.
        EXPECT_EQ (fileBytes(), classicFile);
        qvntest::closeSettingsStore();
    }
}
