// The section list, the gain card and the section actions of the plug-in
// window, driven through the real widgets on real processors.

#include "EditorTestSupport.h"
#include "../support/CommaLocale.h"

#include "ui/LearnHistoryChart.h"
#include "ui/MeterComponents.h"
#include "ui/PopupHelpers.h"
#include "ui/RangeEditPopup.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <locale>
#include <thread>

using namespace qvn::test;

namespace
{
// Em dash that the cells show where no value exists; several tests below compare against it.
const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x94");
// Colours the tests expect on cell text, built from the same ARGB values the window is checked
// against.
const juce::Colour light (0xffeaefe9), grey (0xff7e7f83), orange (0xffe0922f), teal (0xff7cf2c8);

// A click carrying the right-button modifier; the link buttons read it as unlink.
void rightClick (juce::Component& c) { click (c, juce::ModifierKeys::rightButtonModifier); }


// Snapshot of everything a section action can change, so a whole section can be compared with one
// == (defaulted memberwise).
struct SectionValues
{
    bool frozen, bypass, locked;
    float self, partner, gain, seconds, offset;
    int group;
    bool operator== (const SectionValues&) const = default;
};

// Reads all 16 sections in index order. Offset comes from getSectionOffset rather than a section
// field, because it is a host parameter.
std::vector<SectionValues> sectionValues (QuorvaneProcessor& p)
{
    std::vector<SectionValues> v;
    for (int i = 0; i < 16; ++i)
    {
        const auto& s = p.sections[(size_t) i];
        // Atomics are loaded one at a time, so the snapshot is only consistent when no other
        // thread is writing.
        v.push_back ({ s.frozen.load(), s.bypass.load(), s.locked.load(), s.selfLufs.load(), s.partnerLufs.load(),
                       s.gainDb.load(), s.seconds.load(), p.getSectionOffset (i), s.linkGroup.load() });
    }
    return v;
}

// Fakes a finished measurement. The section is frozen and its gain is partner minus self, so
// giveResult(p, 0, -14.26f, -12.04f) stores a gain of about 2.22.
void giveResult (QuorvaneProcessor& p, int i, float self, float partner, float seconds = 12.34f)
{
    auto& s = p.sections[(size_t) i];
    s.frozen = true;
    s.selfLufs = self;
    s.partnerLufs = partner;
    s.gainDb = partner - self;
    s.seconds = seconds;
}

// Maps 0 to "A", 1 to "B" and so on, to build parameter IDs such as "offset_C" from a section
// index.
juce::String letter (int i) { return juce::String::charToString ((juce::juce_wchar) ('A' + i)); }

class EditorSections : public EditorFixture
{
protected:
    /** A linked Inst and Vocal, the window open on the Vocal. */
    QuorvaneEditor& openVocal()
    {
        // Editors go before processors, since each JUCE editor refers to the processor it was
        // opened on.
        editors.clear();
        processors.clear();
        addProcessor (1);
        // Only the second processor gets a window. vocal() relies on it being the last one added.
        auto& v = addProcessor (2);
        auto& e = open (v);
        // A fixed size plus one timer pass, so widgets have bounds and text before any test reads
        // or clicks them.
        e.setSize (1092, 612);
        e.timerCallback();
        return e;
    }

    // Same processor openVocal opened the window on, as long as no processor is added later.
    QuorvaneProcessor& vocal() { return *processors.back(); }
    // Calls the editor's timer callback directly, so tests can count refresh passes exactly
    // instead of waiting on a real timer.
    void tick (QuorvaneEditor& e, int n = 1)
    {
        for (int i = 0; i < n; ++i)
            e.timerCallback();
    }
};
} // namespace

//==============================================================================
TEST_F (EditorSections, NumbersHaveOneDecimalAndAPointWhateverTheLocale)
{
    struct Case
    {
        double value;
        const char* plain;
        const char* sign;
    };
    // Edge cases in this table: -0.0 keeps its minus in the plain form but becomes "+0.0" signed,
    // while -0.04 stays "-0.0" in both forms. 2.96 rounds up into the next unit and 11.95 reads
    // 11.9.
    const Case cases[] = {
        { 0.0, "0.0", "+0.0" },       { -0.0, "-0.0", "+0.0" },     { 0.04, "0.0", "+0.0" },
        { -0.04, "-0.0", "-0.0" },    { -18.0, "-18.0", "-18.0" },  { 12.34, "12.3", "+12.3" },
        { -14.26, "-14.3", "-14.3" }, { 2.96, "3.0", "+3.0" },       { 11.95, "11.9", "+11.9" },
        { -119.4, "-119.4", "-119.4" }, { 1234.56, "1234.6", "+1234.6" },
    };

    // Runs once under the classic locale and once under the comma locale, so any dependence on the
    // global locale shows up as a mismatch.
    auto checkTable = [&]
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.value);
            EXPECT_EQ (QuorvaneEditor::fmtOneDecimal (c.value), juce::String (c.plain));
            EXPECT_EQ (QuorvaneEditor::fmtSigned (c.value), juce::String (c.sign));
        }
        // fmtGain appends " dB" to the signed text; -0.04 keeps its sign, as in fmtSigned.
        EXPECT_EQ (QuorvaneEditor::fmtGain (1.0f), "+1.0 dB");
        EXPECT_EQ (QuorvaneEditor::fmtGain (-0.04f), "-0.0 dB");
        EXPECT_EQ (QuorvaneEditor::fmtGain (0.0f), "+0.0 dB");
        // round1: ties go to the even tenth.
        EXPECT_FLOAT_EQ (QuorvaneEditor::round1 (-14.25f), -14.2f);
        EXPECT_FLOAT_EQ (QuorvaneEditor::round1 (-14.75f), -14.8f);
        EXPECT_FLOAT_EQ (QuorvaneEditor::round1 (-14.26f), -14.3f);
    };

    {
        SCOPED_TRACE ("classic locale");
        checkTable();
    }
    {
        SCOPED_TRACE ("comma-decimal global locale");
        // The comma-decimal global locale is active only inside this scope. The framework's own
        // number formatting follows it, as the printed line shows.
        CommaLocale comma;
        std::cout << "[ info ] under the comma locale the framework writes -14.26 as \""
                  << juce::String (-14.26, 1) << "\"" << std::endl;
        checkTable();

        // The window's cells under that locale.
        auto& e = openVocal();
        giveResult (vocal(), 0, -14.26f, -12.04f);
        setParameter (vocal(), "offset_A", 1.0f);
        tick (e);
        // The INST level -12.04 rounds to -12.0 and the Vocal level -14.26 to -14.3. The expected
        // TOTAL of +3.3 is the match of +2.3 plus the Offset of +1.0, not the raw 2.22 plus 1.0.
        EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellInst][0].getText(), "-12.0");
        EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellTotal][0].getText(), "+3.3");
        // giveResult's default of 12.34 s reads 12.3 s in both the cell and the status line.
        EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellLearnTime][0].getText(), "12.3 s");
        EXPECT_EQ (e.vocalLufsValue.getText(), "-14.3");
        EXPECT_EQ (e.learnStatus.getText(), "Learned in 12.3 s");
    }
}

// Every number text outside the section cells, taken under the classic locale
// and again under a comma locale: the same text, with a point.
TEST_F (EditorSections, EveryNumberTextIsTheSameUnderACommaLocale)
{
    auto& e = openVocal();
    auto& v = vocal();
    // The 2.5 s given here is what the RMS Time entries in both menus and the slider text box must
    // show.
    v.applyMeasurementSettings (1, 2.5f);
    auto& settings = AppSettings::get();
    // AppSettings::get() is shared beyond this test. The RangePopup test below clears these
    // targets again at its end.
    settings.setOffsetTargets ({ { "Verse", -2.5f, 1.3f } });
    v.setOffsetTargetName ("Verse");
    tick (e);

    // Walks every item, submenus included, and joins the texts with "|". The std::function is
    // needed so the lambda can call itself.
    auto menuTexts = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray out;
        std::function<void (const juce::PopupMenu&)> walk = [&] (const juce::PopupMenu& m)
        {
            for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
            {
                out.add (it.getItem().text);
                if (auto* sub = it.getItem().subMenu.get())
                    walk (*sub);
            }
        };
        walk (menu);
        return out.joinIntoString ("|");
    };

    // Opens the RMS Time popup and digs through call-out box, content and slider to the text-box
    // label. The last label found wins, and an empty string comes back if no call-out box is open.
    auto rmsTimeTextBox = [&]
    {
        e.showRmsTimePopup (e.railModeButton.getScreenBounds());
        juce::String text;
        if (auto* box = dynamic_cast<juce::CallOutBox*> (e.openCallOut.getComponent()))
            for (auto* c : box->getChildren())
                for (auto* cc : c->getChildren())
                    if (auto* slider = dynamic_cast<juce::Slider*> (cc))
                        for (auto* part : slider->getChildren())
                            if (auto* label = dynamic_cast<juce::Label*> (part))
                                text = label->getText();
        return text;
    };

    // A chart with no editor behind it. The trims keep the middle half of 10.9 s, about 5.45 s,
    // which the footer must show as 5.4s.
    LearnHistoryChart chart;
    chart.displayMinLufs = -41.5f;
    chart.displayMaxLufs = -3.5f;
    chart.lengthSeconds = 10.9f;
    chart.trimStart = 0.25f;
    chart.trimEnd = 0.75f;

    struct Case
    {
        const char* what;
        std::function<juce::String()> text;
        // Each case is evaluated twice, first here under the classic locale and then under the
        // comma locale, and the two texts must be equal.
        const char* classic; // the text, or the part of it that carries the number
    };
    const Case cases[] = {
        { "range popup field", [] { return qvn::popup::formatNumber (-23.5f); }, "-23.5" },
        { "meter level", [] { return qvn_meter::levelText (-23.7f); }, "-23.7" },
        { "meter column value", [] { return qvn_meter::columnValueText (-23.7f, 60.0f).text; }, "-23.7" },
        { "meter scale labels",
          [] { return qvn_meter::columnScaleLabels (0.0f, 466.0f, -41.5f, -3.5f).joinIntoString (" "); }, "-41.5" },
        { "chart range pill", [&] { return chart.rangeStringFull() + " / " + chart.rangeStringMin(); }, "RANGE -41.5 TO -3.5" },
        { "chart footer", [&] { return chart.footerTexts().joinIntoString (" "); }, "Length 5.4s" },
        { "TARGET range", [] { return QuorvaneEditor::offsetTargetRangeText ({ "Verse", -2.5f, 1.3f }); },
          "-2.5 \xef\xbd\x9e +1.3 dB" },
        { "TARGET menu", [&] { return menuTexts (e.buildOffsetTargetMenu()); }, "Verse" },
        { "TARGET tooltip", [&] { return e.offsetTargetButtonTooltipText (0); }, "(-2.5 \xef\xbd\x9e +1.3 dB)" },
        { "RMS Time in the meter mode menu", [&] { return menuTexts (e.buildMeterModeMenu()); }, "RMS Time: 2.5 s ..." },
        { "RMS Time in the mode menu", [&] { return menuTexts (e.buildMeasurementModeMenu()); }, "RMS Time: 2.5 s ..." },
        { "RMS Time slider text box", rmsTimeTextBox, "2.5 s" },
        { "integrated marker (drawn)",
          []
          {
              // The marker's text is only drawn: the pixels stand for it.
              juce::Image image (juce::Image::ARGB, 400, 40, true);
              {
                  // Inner scope ends the Graphics context before the pixels are read back.
                  juce::Graphics g (image);
                  qvn_meter::drawBarRow (g, { 0.0f, 0.0f, 400.0f, 40.0f }, "Vocal", -20.0f, 1.0f,
                                         qvn_meter::MeasureState::Normal, -200.0f, -23.7f, -200.0f, false);
              }
              // Folds every byte of every row into one 64-bit value by XOR then multiply. A comma
              // drawn instead of a point changes the pixels and so the value compared between the
              // two passes.
              std::uint64_t hash = 1469598103934665603ull;
              const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
              for (int y = 0; y < image.getHeight(); ++y)
                  for (int x = 0; x < image.getWidth() * pixels.pixelStride; ++x)
                      hash = (hash ^ pixels.getLinePointer (y)[x]) * 1099511628211ull;
              // The empty expected part below is contained in any text, so this case is only
              // checked by the comparison between the two locales.
              return juce::String::toHexString ((juce::int64) hash);
          },
          "" },
        { "host text of an Offset", [&] { setParameter (v, "offset_C", -2.5f); return v.parameters.getParameter ("offset_C")->getCurrentValueAsText(); }, "-2.5" },
    };

    std::vector<juce::String> classicTexts;
    for (const auto& c : cases)
    {
        classicTexts.push_back (c.text());
        // Only the part carrying the number needs to appear, so surrounding words and units do not
        // have to be listed.
        EXPECT_TRUE (classicTexts.back().contains (juce::String::fromUTF8 (c.classic))) << c.what << ": " << classicTexts.back();
    }

    {
        CommaLocale comma;
        // Guards the test's premise: if the framework still wrote a point here, equal texts would
        // prove nothing.
        ASSERT_EQ (juce::String (-23.5, 1), "-23,5") << "the framework writes a comma now";
        for (size_t i = 0; i < std::size (cases); ++i)
            EXPECT_EQ (cases[i].text(), classicTexts[i]) << cases[i].what;
    }
    pump();
}

// The display range popup under a comma locale, through its own widgets: it
// opens on the stored range, the user changes the last digit, and OK stores
// what was typed.
TEST_F (EditorSections, RangePopupUnderACommaLocaleCommitsTheEditedValue)
{
    auto& e = openVocal();
    auto& settings = AppSettings::get();
    settings.setMeterRange (-23.5f, -3.5f);

    {
        CommaLocale comma;
        // The menu result given here must leave a RangeEditPopup inside the open call-out box, or
        // the ASSERT below stops the test.
        e.handleMeterModeMenuResult (200);
        RangeEditPopup* popup = nullptr;
        if (auto* box = dynamic_cast<juce::CallOutBox*> (e.openCallOut.getComponent()))
            for (auto* child : box->getChildren())
                if (auto* p = dynamic_cast<RangeEditPopup*> (child))
                    popup = p;
        ASSERT_NE (popup, nullptr);
        EXPECT_EQ (popup->minField.getText(), "-23.5");
        EXPECT_EQ (popup->maxField.getText(), "-3.5");

        // Click into the field, take the last digit away and type another.
        click (popup->minField);
        // The keystrokes go straight to the TextEditor: "-23.5" loses its "5" to backspace and
        // gains "7", giving "-23.7" typed with a point while the comma locale is active.
        popup->minField.moveCaretToEnd();
        popup->minField.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
        popup->minField.keyPressed (juce::KeyPress ('7', {}, '7'));
        EXPECT_EQ (popup->minField.getText(), "-23.7");

        click (popup->okButton);
        pump();
    }

    // Checked after the comma scope has ended: the committed value reaches the settings, the meter
    // and the file unchanged.
    EXPECT_EQ (settings.meterRange().low, -23.7f);
    EXPECT_EQ (settings.meterRange().high, -3.5f);
    EXPECT_EQ (e.ownMeter.rangeMinLufs, -23.7f);

    std::map<juce::String, juce::String> stored;
    auto xml = juce::parseXML (AppSettings::settingsFileLocation());
    ASSERT_NE (xml, nullptr);
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        stored[value->getStringAttribute ("name")] = value->getStringAttribute ("val");
    // -23.7f widened to double is written with all its digits, and with a point, so the file holds
    // float precision rather than the typed -23.7.
    EXPECT_EQ (stored["meterRangeMin"], "-23.70000076293945");
    EXPECT_EQ (stored["meterRangeMax"], "-3.5");

    // Puts the shared settings back so later tests start from the default range and no targets.
    settings.setMeterRange (qvn::kDefaultMeterRangeMin, qvn::kDefaultMeterRangeMax);
    settings.setOffsetTargets ({});
}

TEST_F (EditorSections, CellsAndGainCardOfAFinishedSection)
{
    auto& e = openVocal();
    auto& p = vocal();
    giveResult (p, 0, -14.26f, -12.04f);
    setParameter (p, "offset_A", 1.0f);
    tick (e);

    auto cell = [&] (int column) -> juce::Label& { return e.sectionCells[(size_t) column][0]; };
    // Match +2.3 is the difference of the shown levels (-12.0 minus -14.3), not the stored gain of
    // 2.22, which would read +2.2.
    EXPECT_EQ (cell (QuorvaneEditor::cellMatch).getText(), "+2.3");
    EXPECT_EQ (cell (QuorvaneEditor::cellMatchGain).getText(), "+2.3 dB");
    EXPECT_EQ (cell (QuorvaneEditor::cellMatchGain).findColour (juce::Label::textColourId), orange);
    EXPECT_EQ (cell (QuorvaneEditor::cellOffsetGain).getText(), "+1.0 dB");
    EXPECT_EQ (cell (QuorvaneEditor::cellOffsetGain).findColour (juce::Label::textColourId), teal);
    EXPECT_EQ (cell (QuorvaneEditor::cellTotal).getText(), "+3.3");
    EXPECT_EQ (cell (QuorvaneEditor::cellTotal).findColour (juce::Label::textColourId), light);
    EXPECT_EQ (e.matchValue.getText(), "+2.3");
    EXPECT_EQ (e.offsetValue.getText(), "+1.0");
    EXPECT_EQ (e.totalValue.getText(), "+3.3");
    for (auto* unit : { &e.matchUnit, &e.offsetUnit, &e.totalUnit })
        EXPECT_EQ (unit->getText(), "dB");
    EXPECT_EQ (e.sectionTitle.getText(), "SECTION A");
    EXPECT_EQ (e.instLufsValue.getText(), "-12.0");
    EXPECT_EQ (e.vocalLufsUnit.getText(), "LUFS");
    EXPECT_FLOAT_EQ (e.sectionChart.lengthSeconds, 12.34f);
    // Once analysisSeconds is set it replaces seconds (12.34) as the learn time in both the chart
    // and the status line.
    p.sections[0].analysisSeconds = 10.0f;     // a trimmed range is what the chart spans
    tick (e);
    EXPECT_FLOAT_EQ (e.sectionChart.lengthSeconds, 10.0f);
    EXPECT_EQ (e.learnStatus.getText(), "Learned in 10.0 s");

    // An unmeasured section, a Japanese re-measure note, a link badge.
    EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellLearnTime][1].getText(), "--");
    // Writing committedSection directly stands in for a committed choice; the next tick moves the
    // title and the Offset binding to B.
    p.committedSection = 1;
    tick (e);
    EXPECT_EQ (e.learnStatus.getText(), "Not learned yet");
    EXPECT_EQ (e.sectionTitle.getText(), "SECTION B");
    EXPECT_EQ (e.boundOffsetSection, 1);
    p.sections[1].needsRemeasure = true;
    // needsRemeasure alone is not enough here: the note appears once the measurement mode is also
    // set, and it follows tooltipLang on the next tick.
    p.measMode = 1;
    tick (e);
    EXPECT_EQ (e.learnStatus.getText(), "Re-measure for K-RMS");
    p.tooltipLang = 1;
    tick (e);
    EXPECT_EQ (e.learnStatus.getText(), juce::String::fromUTF8 ("K-RMS \xe3\x81\xa7\xe3\x81\xae\xe5\x86\x8d\xe6\xb8\xac\xe5\xae\x9a\xe3\x81\x8c\xe5\xbf\x85\xe8\xa6\x81\xe3\x81\xa7\xe3\x81\x99"));
    // A link group on the shown section brings up the badge and changes the Offset cell's colour.
    p.sections[1].linkGroup = 2;
    tick (e);
    EXPECT_EQ (e.sectionStatusBadge.getText(), juce::String::fromUTF8 ("\xc2\xb7 LINK"));
    EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellOffset][1].findColour (juce::Label::textColourId), juce::Colour (0xff3ecf82));

    // A frozen section whose INST level drops out keeps its match for 3 ticks.
    p.sections[0].partnerLufs = -120.0f;
    for (int t = 0; t < 3; ++t)
    {
        tick (e);
        EXPECT_EQ (cell (QuorvaneEditor::cellMatch).getText(), "+2.3") << t;
    }
    tick (e);
    EXPECT_EQ (cell (QuorvaneEditor::cellMatch).getText(), dash);
}

TEST_F (EditorSections, TheChartsLengthAndTheCardsLearnTimeAreOneValue)
{
    // The length a finished run settles on is often a few hundredths away
    // from the one the chart showed a tick before (the last live tick, or a
    // trim): card and chart must still read the same tenth.
    struct Row { float before, after; const char* text; };
    // The expected text always follows the later length: 10.98 reads 11.0, 6.66 reads 6.7, 6.62
    // reads 6.6, and a drop from 12.0 to 3.0 reads 3.0.
    const Row rows[] = { { 10.94f, 10.98f, "11.0" }, { 6.62f, 6.66f, "6.7" }, { 6.66f, 6.62f, "6.6" }, { 12.0f, 3.0f, "3.0" } };
    auto& e = openVocal();
    auto& p = vocal();
    giveResult (p, 0, -14.26f, -12.04f);
    for (const auto& row : rows)
    {
        // One tick on the earlier length, then one on the later, so the chart has shown the
        // earlier value before the change.
        p.sections[0].analysisSeconds = row.before;
        tick (e);
        p.sections[0].analysisSeconds = row.after;
        tick (e);
        EXPECT_EQ (e.learnStatus.getText(), juce::String ("Learned in ") + row.text + " s") << row.before << " -> " << row.after;
        EXPECT_EQ (e.sectionChart.footerTexts()[1], juce::String ("Length ") + row.text + "s") << row.before << " -> " << row.after;
        // The chart keeps the exact later length; only the displayed texts are rounded.
        EXPECT_FLOAT_EQ (e.sectionChart.lengthSeconds, row.after);
    }
}

TEST_F (EditorSections, TotalCellPerState)
{
    struct Case
    {
        const char* name;
        bool frozen, withInst, bypass, measuring;
        float offset;
        const char* text;
        juce::Colour colour;
    };
    // Each case runs on the section with its own index, so all eight are set up together and
    // checked after one tick. "Not complete" means a partner level of -120.
    const Case cases[] = {
        { "bypassed, complete", true, true, true, false, 1.0f, "+3.3", grey },
        { "bypassed, not complete, offset", true, false, true, false, 1.0f, "+1.0", grey },
        { "bypassed, not complete, no offset", true, false, true, false, 0.0f, "\xe2\x80\x94", grey },
        { "complete", true, true, false, false, 1.0f, "+3.3", light },
        { "not complete, frozen", true, false, false, false, 1.0f, "\xe2\x80\x94", grey },
        { "not frozen, offset", false, false, false, false, -2.0f, "-2.0", light },
        { "not frozen, no offset", false, false, false, false, 0.0f, "\xe2\x80\x94", grey },
        { "measuring", false, false, false, true, 1.0f, "Learning", orange },
    };

    auto& e = openVocal();
    auto& p = vocal();
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        if (c.frozen)
            giveResult (p, i, -14.26f, c.withInst ? -12.04f : -120.0f);
        p.sections[(size_t) i].bypass = c.bypass;
        // The measuring flag lives on the processor's own slot, not on the section record.
        p.ownSlot->ownSections[(size_t) i].measuring = c.measuring;
        setParameter (p, "offset_" + letter (i), c.offset);
    }
    tick (e);
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].name);
        const auto& total = e.sectionCells[QuorvaneEditor::cellTotal][(size_t) i];
        EXPECT_EQ (total.getText(), juce::String::fromUTF8 (cases[i].text));
        EXPECT_EQ (total.findColour (juce::Label::textColourId), cases[i].colour);
    }

    // The shown (bypassed, complete) section's card TOTAL is grey.
    p.ownSlot->ownSections[7].measuring = false;
    p.committedSection = 0;
    tick (e);
    EXPECT_EQ (e.totalValue.getText(), "+3.3");
    EXPECT_EQ (e.totalValue.findColour (juce::Label::textColourId), grey);

    // After a measurement stops without a result, "Learning" stays 9 more ticks.
    for (int t = 0; t < 9; ++t)
    {
        EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellTotal][7].getText(), "Learning") << t;
        tick (e);
    }
    EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellTotal][7].getText(), "+1.0");
}

//==============================================================================
TEST_F (EditorSections, LockedSectionActionsAndTheirUndoSteps)
{
    // Section C is locked (bypass off, group 1, a result, Offset Gain +3.0);
    // section D is unlocked with a result and group 2. Each action is clicked
    // on its real button; undo of the step it records puts everything back.
    enum Target { rowOfC, allButton };
    struct Case
    {
        const char* name;
        std::function<void (QuorvaneEditor&)> act;
        SectionValues lockedAfter;
        int undoSteps;
    };
    // Field order follows SectionValues: frozen, bypass, locked, self -14, partner -12, gain 2,
    // seconds 12.34, offset 3, group 1.
    const SectionValues lockedBefore { true, false, true, -14.0f, -12.0f, 2.0f, 12.34f, 3.0f, 1 };
    // Copies the locked baseline and applies one change, so each expectation names only what
    // differs.
    auto lockedWith = [&] (auto change)
    {
        auto v = lockedBefore;
        change (v);
        return v;
    };
    const Case cases[] = {
        { "row bypass", [] (QuorvaneEditor& e) { click (e.rowBypassButtons[2]); }, lockedBefore, 0 },
        { "row reset", [] (QuorvaneEditor& e) { click (e.rowResetButtons[2]); }, lockedBefore, 0 },
        { "row link", [] (QuorvaneEditor& e) { click (e.rowLinkButtons[2]); }, lockedBefore, 0 },
        { "row unlink", [] (QuorvaneEditor& e) { rightClick (e.rowLinkButtons[2]); }, lockedBefore, 0 },
        { "row lock (unlocks)", [] (QuorvaneEditor& e) { click (e.rowLockButtons[2]); },
          lockedWith ([] (SectionValues& v) { v.locked = false; }), 1 },
        { "bypass all", [] (QuorvaneEditor& e) { click (e.allBypassButton); }, lockedBefore, 1 },
        { "reset all", [] (QuorvaneEditor& e) { click (e.allResetButton); }, lockedBefore, 1 },
        { "link all sections", [] (QuorvaneEditor& e) { click (e.allLinkButton); }, lockedBefore, 1 },
        { "unlink all sections", [] (QuorvaneEditor& e) { rightClick (e.allLinkButton); }, lockedBefore, 1 },
        { "lock all", [] (QuorvaneEditor& e) { click (e.allLockButton); }, lockedBefore, 1 },
        { "Link All toggle", [] (QuorvaneEditor& e) { e.linkAllButton.setBounds (0, 0, 60, 20); click (e.linkAllButton); }, lockedBefore, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from fresh processors and a fresh window, so one action cannot leak
        // into the next.
        auto& e = openVocal();
        auto& p = vocal();
        giveResult (p, 2, -14.0f, -12.0f);
        setParameter (p, "offset_C", 3.0f);
        p.sections[2].linkGroup = 1;
        giveResult (p, 3, -20.0f, -15.0f);
        p.sections[3].linkGroup = 2;
        p.sections[2].locked = true;
        tick (e);
        // Setup itself may have pushed steps; clearing makes the count below belong to the action
        // alone.
        p.undoStack.clear();

        const auto before = sectionValues (p);
        const bool linkAllBefore = p.linkOffsets.load();
        c.act (e);
        // Flushes the processor's pending update before the tick, so the window reads the state
        // the action left.
        p.handleUpdateNowIfNeeded();
        tick (e);

        EXPECT_EQ (sectionValues (p)[2], c.lockedAfter);
        EXPECT_EQ ((int) p.undoStack.size(), c.undoSteps);
        EXPECT_EQ (e.rowBypassButtons[2].getToggleState(), p.sections[2].bypass.load());
        EXPECT_EQ (e.rowLockButtons[2].getToggleState(), p.sections[2].locked.load());
        if (c.undoSteps > 0)
        {
            // An "all" action that left both sections and the Link All flag unchanged would still
            // pass the step count, so this requires a visible effect.
            EXPECT_TRUE (sectionValues (p) != before || p.linkOffsets.load() != linkAllBefore) << "the step changed something";
            // The top snapshot is taken before the action, so restoring it must give back the
            // exact values read before.
            p.restoreSnapshot (p.undoStack.back());
            p.handleUpdateNowIfNeeded();
            EXPECT_EQ (sectionValues (p), before) << "undo restores exactly";
            EXPECT_EQ (p.linkOffsets.load(), linkAllBefore);
        }
        else
        {
            EXPECT_EQ (sectionValues (p), before);
        }
    }
}

TEST_F (EditorSections, UnlockedRowActionsRecordOneStepEach)
{
    auto& e = openVocal();
    auto& p = vocal();
    p.undoStack.clear();

    // Link cycles 0 -> 1 -> 2 -> 3 -> 0 and tints the icon.
    for (int expected : { 1, 2, 3, 0 })
    {
        click (e.rowLinkButtons[4]);
        tick (e);
        EXPECT_EQ (p.sections[4].linkGroup.load(), expected);
    }
    EXPECT_EQ (p.undoStack.size(), 4u);
    // A fifth click puts E in group 1 (step 5). The badge stays empty because it belongs to the
    // shown section, A.
    click (e.rowLinkButtons[4]);
    tick (e);
    EXPECT_EQ (e.sectionStatusBadge.getText(), juce::String()) << "section A is shown, not E";
    rightClick (e.rowLinkButtons[4]);
    EXPECT_EQ (p.sections[4].linkGroup.load(), 0);
    EXPECT_EQ (p.undoStack.size(), 6u);
    // E is already at group 0 after the first unlink, so this second one leaves the count at 6.
    rightClick (e.rowLinkButtons[4]);
    EXPECT_EQ (p.undoStack.size(), 6u) << "unlinking an unlinked section records nothing";

    // Bypass toggles the section and the icon follows.
    click (e.rowBypassButtons[4]);
    EXPECT_TRUE (p.sections[4].bypass.load());
    EXPECT_EQ (p.undoStack.size(), 7u);

    // A per-section reset always records a step, even on an empty section.
    click (e.rowResetButtons[9]);
    EXPECT_EQ (p.undoStack.size(), 8u);

    // Reset all with nothing to reset records none.
    for (int i = 0; i < 16; ++i)
        p.resetSectionMeasurementNoUndo (i);
    p.handleUpdateNowIfNeeded();
    p.undoStack.clear();
    click (e.allResetButton);
    EXPECT_TRUE (p.undoStack.empty());
}

TEST_F (EditorSections, ResetWhileMeasuringLeavesTheSectionWithoutResult)
{
    auto& e = openVocal();
    auto& inst = *processors.front();
    auto& v = vocal();
    // A play head that always reports playing at a position the test advances, so the processors
    // see a running transport.
    struct Head : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            info.setTimeInSamples (position);
            return info;
        }
        std::int64_t position = 0;
    } instHead, vocalHead;
    inst.setPlayHead (&instHead);
    v.setPlayHead (&vocalHead);
    // 480 samples at 48 kHz make each block 10 ms.
    inst.prepareToPlay (48000.0, 480);
    v.prepareToPlay (48000.0, 480);

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    std::int64_t pos = 0;
    // Feeds a 1 kHz sine at amplitude 0.25 through both processors. Every fifth block the pending
    // updates are flushed and the window ticks.
    auto run = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 480; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) (pos + i) / 48000.0));
            v.processBlock (buffer, midi);
            inst.processBlock (buffer, midi);
            // Called after each block, so the record lists grow on this thread before the next
            // block.
            RecordListGrowth::growAllNow();
            pos += 480;
            // Both heads move to the end of the block just processed, keeping the two transports
            // in step.
            instHead.position = vocalHead.position = pos;
            if (b % 5 == 0)
            {
                inst.handleUpdateNowIfNeeded();
                v.handleUpdateNowIfNeeded();
                tick (e);
            }
        }
    };

    // 10 blocks (100 ms) of audio first, then a measurement of section A is started and run for 3
    // s.
    run (10);
    v.kickSectionMeasurement (0);
    run (300);
    tick (e);
    ASSERT_TRUE (v.ownSlot->ownSections[0].measuring.load());
    EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellTotal][0].getText(), "Learning");
    EXPECT_NE (e.sectionCells[QuorvaneEditor::cellLearnTime][0].getText(), "--");

    v.undoStack.clear();
    // The reset comes while A is still measuring and must record one step.
    click (e.rowResetButtons[0]);
    EXPECT_EQ (v.undoStack.size(), 1u);
    run (300);
    // The measurement is stopped after 3 s more audio. The 12 ticks outlast the 9-tick "Learning"
    // hold seen in TotalCellPerState.
    v.ownSlot->signalStop();
    run (100);
    tick (e, 12);

    EXPECT_FALSE (v.ownSlot->ownSections[0].measuring.load());
    EXPECT_FALSE (v.sections[0].frozen.load());
    // The reset during the run wins: no freeze, both levels at -120, and the cells read as never
    // measured.
    EXPECT_FLOAT_EQ (v.sections[0].selfLufs.load(), -120.0f);
    EXPECT_FLOAT_EQ (v.sections[0].partnerLufs.load(), -120.0f);
    EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellTotal][0].getText(), dash);
    EXPECT_EQ (e.sectionCells[QuorvaneEditor::cellLearnTime][0].getText(), "--");
    EXPECT_EQ (e.learnStatus.getText(), "Not learned yet");
    v.releaseResources();
    inst.releaseResources();
}

//==============================================================================
TEST_F (EditorSections, DragOfTheOffsetSliderWithTheRightButtonMovesAllUnlockedSections)
{
    auto& e = openVocal();
    auto& p = vocal();
    setParameter (p, "offset_B", 2.0f);
    // B is locked with +2.0. C and D share group 1, so D's +1.0 is also C's, which the assert
    // below relies on.
    p.sections[1].locked = true;                // keeps its +2.0
    p.sections[2].linkGroup = 1;
    p.sections[3].linkGroup = 1;
    setParameter (p, "offset_D", 1.0f);
    setParameter (p, "offset_E", -1.0f);
    tick (e);
    ASSERT_FLOAT_EQ (p.getSectionOffset (2), 1.0f);
    ASSERT_EQ (e.boundOffsetSection, 0);
    ASSERT_GT (e.offsetSlider.getWidth(), 50);
    p.undoStack.clear();
    const auto before = sectionValues (p);

    auto& s = e.offsetSlider;
    const float y = (float) s.getHeight() / 2.0f, x0 = (float) s.getWidth() / 2.0f;
    // Mouse events go straight to the slider's handlers. The right button sets the processor's
    // all-sections flag on press.
    s.mouseDown (mouseEvent (s, { x0, y }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_TRUE (p.offsetDragAllSections.load());
    for (int step = 1; step <= 5; ++step)
    {
        // The message loop runs the processor's update between mouse events,
        // but not necessarily between the last move and the release.
        s.mouseDrag (mouseEvent (s, { x0 + 8.0f * (float) step, y }, juce::ModifierKeys::rightButtonModifier));
        // No flush between the last move and the release, so the release must carry the final
        // value by itself.
        if (step < 5)
            p.handleUpdateNowIfNeeded();
    }
    s.mouseUp (mouseEvent (s, { x0 + 40.0f, y }, juce::ModifierKeys::rightButtonModifier));
    p.handleUpdateNowIfNeeded();
    tick (e);

    EXPECT_FALSE (p.offsetDragAllSections.load());
    // A's Offset was 0, so its new value is the drag delta. Each unlocked section should have
    // moved by the same amount, within 0.051.
    const float delta = p.getSectionOffset (0);
    EXPECT_GT (delta, 0.5f);
    EXPECT_FLOAT_EQ (p.getSectionOffset (1), 2.0f) << "locked keeps its offset";
    EXPECT_NEAR (p.getSectionOffset (2), 1.0f + delta, 0.051f) << "D's +1.0 went to its group partner C before";
    EXPECT_NEAR (p.getSectionOffset (3), 1.0f + delta, 0.051f);
    EXPECT_NEAR (p.getSectionOffset (4), -1.0f + delta, 0.051f);
    EXPECT_NEAR (p.getSectionOffset (15), delta, 0.051f);
    EXPECT_EQ (p.undoStack.size(), 1u) << "one step for the whole drag";
    // The whole drag is one step, and undoing it restores all sections, B's +2.0 included.
    p.restoreSnapshot (p.undoStack.back());
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (sectionValues (p), before);

    // A plain drag on a linked section moves its link group only, to the same value.
    p.committedSection = 2;
    tick (e);
    ASSERT_EQ (e.boundOffsetSection, 2);
    p.undoStack.clear();
    s.mouseDown (mouseEvent (s, { x0, y }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE (p.offsetDragAllSections.load());
    s.mouseDrag (mouseEvent (s, { x0 - 30.0f, y }, juce::ModifierKeys::leftButtonModifier));
    p.handleUpdateNowIfNeeded();
    s.mouseUp (mouseEvent (s, { x0 - 30.0f, y }, juce::ModifierKeys::leftButtonModifier));
    p.handleUpdateNowIfNeeded();
    const float d2 = p.getSectionOffset (2);
    EXPECT_LT (d2, -0.5f);
    EXPECT_FLOAT_EQ (p.getSectionOffset (3), d2) << "the group takes the edited value";
    EXPECT_FLOAT_EQ (p.getSectionOffset (4), -1.0f);
    EXPECT_FLOAT_EQ (p.getSectionOffset (0), 0.0f);
    EXPECT_EQ (p.undoStack.size(), 1u);

    // A locked shown section disables the slider.
    p.committedSection = 1;
    tick (e);
    EXPECT_EQ (e.boundOffsetSection, 1);
    EXPECT_FALSE (s.isEnabled());
}

TEST_F (EditorSections, SectionChoiceAgainstARunningAudioThread)
{
    auto& e = openVocal();
    auto& p = vocal();
    // The audio thread advances position while the message thread may read the head, hence the
    // atomic.
    struct Head : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            info.setTimeInSamples (position.load());
            return info;
        }
        std::atomic<std::int64_t> position { 0 };
    } head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 480);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Processes silent 10 ms blocks with about 1 ms of sleep, counting each one. The count is the
    // clock the commit delay is checked against.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.clear();
            p.processBlock (buffer, midi);
            head.position += 480;
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    // Blocks until n more audio blocks have run after the call.
    auto waitBlocks = [&] (int n)
    {
        const int target = blocks.load() + n;
        while (blocks.load() < target)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    // Reads the section parameter from the processor's raw value, rounded to an index.
    auto sectionParam = [&] { return (int) std::lround (p.parameters.getRawParameterValue (ids::section)->load()); };

    waitBlocks (5);
    tick (e);
    ASSERT_EQ (p.committedSection.load(), 0);

    // Playing: the row click writes the request, the echo and the parameter;
    // the commit follows after 120 ms (12 blocks) of agreement.
    const int serial = p.uiSectionRequestSerial.load();
    const int atClick = blocks.load();
    click (e.sectionRows[5]);
    EXPECT_EQ (p.uiSectionRequestSerial.load(), serial + 1);
    EXPECT_EQ (sectionParam(), 5);
    int atCommit = -1;
    // Polls once a millisecond for up to about 5 s and records the block count at which the commit
    // is first seen.
    for (int spin = 0; spin < 5000 && atCommit < 0; ++spin)
    {
        if (p.committedSection.load() == 5)
            atCommit = blocks.load();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_GE (atCommit, 0) << "never committed";
    EXPECT_GE (atCommit - atClick, 11) << "committed before the agreement time";
    std::cout << "[ info ] commit " << (atCommit - atClick) << " blocks of 10 ms after the click" << std::endl;
    tick (e);
    EXPECT_EQ (e.shownSection, 5);
    EXPECT_TRUE (e.sectionRows[5].getToggleState());

    // The stepper moves one section the same way.
    click (e.nextSectionButton);
    EXPECT_EQ (sectionParam(), 6);
    for (int spin = 0; spin < 5000 && p.committedSection.load() != 6; ++spin)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (p.committedSection.load(), 6);

    // Following the host's automation (reading, playing): a click changes nothing.
    p.setHostAutomationState (1);
    waitBlocks (3);
    ASSERT_TRUE (p.followAutomation.load());
    const int serialBefore = p.uiSectionRequestSerial.load();
    click (e.sectionRows[9]);
    click (e.prevSectionButton);
    waitBlocks (20);
    EXPECT_EQ (p.uiSectionRequestSerial.load(), serialBefore);
    EXPECT_EQ (sectionParam(), 6);
    EXPECT_EQ (p.committedSection.load(), 6);
    EXPECT_TRUE (e.sectionRows[6].getToggleState());
    EXPECT_FALSE (e.sectionRows[9].getToggleState());

    // The tick disables rows and stepper while the processor follows.
    tick (e);
    waitBlocks (2);
    tick (e);
    EXPECT_FALSE (e.sectionRows[9].isEnabled());
    EXPECT_FALSE (e.prevSectionButton.isEnabled());
    EXPECT_FALSE (e.nextSectionButton.isEnabled());

    // The audio thread stops here; the ticks after it re-enable rows and stepper because no audio
    // is being processed.
    stop = true;
    audio.join();

    // A processor that processes no audio is not followed.
    tick (e);
    EXPECT_TRUE (e.sectionRows[9].isEnabled());
    EXPECT_TRUE (e.nextSectionButton.isEnabled());
    p.releaseResources();
}

//==============================================================================
TEST_F (EditorSections, MeasureButtonTextsAndTheInstView)
{
    auto& e = openVocal();
    auto& p = vocal();
    EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
    // Arming alone switches the button to its waiting text and measuring look.
    p.armedSectionStart = true;
    tick (e);
    EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
    EXPECT_TRUE (e.matchButton.isMeasuring);
    p.armedSectionStart = false;
    // A measuring section becomes the shown one. Its level block shows "Learning" with no unit and
    // takes the full width of 182 instead of 138.
    p.ownSlot->ownSections[3].measuring = true;
    p.linkMeasurementToTransport = true;
    tick (e);
    EXPECT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
    EXPECT_EQ (e.shownSection, 3);
    EXPECT_EQ (e.vocalLufsValue.getText(), "Learning");
    EXPECT_EQ (e.vocalLufsUnit.getText(), "");
    EXPECT_EQ (e.vocalLufsValue.getWidth(), 182) << "the value takes the whole block while measuring";
    // The button's text follows linkMeasurementToTransport while the measurement runs, and returns
    // to its idle text once it ends.
    p.linkMeasurementToTransport = false;
    tick (e);
    EXPECT_EQ (e.matchButton.getButtonText(), "STOP");
    p.ownSlot->ownSections[3].measuring = false;
    tick (e);
    EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
    EXPECT_EQ (e.vocalLufsValue.getWidth(), 138);

    EXPECT_EQ (e.abCopyButton.getButtonText(), "A > B");
    // The copy direction and the A/B toggle follow currentAB after one tick.
    p.currentAB = 1;
    tick (e);
    EXPECT_EQ (e.abCopyButton.getButtonText(), "B > A");
    EXPECT_TRUE (e.abToggle.getToggleState());

    // The Inst instance's Target LUFS view.
    editors.clear();
    auto& inst = *processors.front();
    inst.instTargetUiOpen = true;
    auto& ie = open (inst);
    inst.instFrozen = true;
    // A measured level of -130 reads "-inf" and a match gain of 0 reads as the dash, while the
    // target shows -18.0.
    inst.instMeasuredLufs = -130.0f;
    inst.instMatchGain = 0.0f;
    ie.timerCallback();
    EXPECT_EQ (ie.instCardLufsValue.getText(), "-inf");
    EXPECT_EQ (ie.instMatchValue.getText(), dash);
    EXPECT_EQ (ie.targetLufsValue.getText(), "-18.0");
    inst.instMeasuredLufs = -21.04f;
    inst.instMatchGain = 3.04f;
    // TOTAL is match plus Offset: 3.04 plus -1.5 gives 1.54, shown as +1.5.
    setParameter (inst, ids::instOffset, -1.5f);
    ie.timerCallback();
    EXPECT_EQ (ie.instCardLufsValue.getText(), "-21.0");
    EXPECT_EQ (ie.instMatchValue.getText(), "+3.0");
    EXPECT_EQ (ie.instOffsetValue.getText(), "-1.5");
    EXPECT_EQ (ie.instTotalValue.getText(), "+1.5");
    EXPECT_EQ (ie.instMeasureButton.getButtonText(), "MATCH TO TARGET LUFS");
    // While measuring, the card shows "Learning" in orange with its unit hidden, TOTAL falls back
    // to the dash, and the button offers STOP.
    inst.instMeasuring = true;
    ie.timerCallback();
    EXPECT_EQ (ie.instCardLufsValue.getText(), "Learning");
    EXPECT_EQ (ie.instCardLufsValue.findColour (juce::Label::textColourId), orange);
    EXPECT_EQ (ie.instCardLufsUnit.getText(), "");
    EXPECT_FALSE (ie.instCardLufsUnit.isVisible());
    EXPECT_EQ (ie.instTotalValue.getText(), dash);
    EXPECT_EQ (ie.instMeasureButton.getButtonText(), "STOP");
    // The flag is cleared again so no measuring state is left on the Inst processor.
    inst.instMeasuring = false;
}
