/*
 * Tests of the plug-in window's header, driven through its real widgets: which controls each role
 * state shows, the status line's text and colour as instances link, the role tabs as parameter
 * gestures, renaming a Vocal tab, the tab caption's shortening, the language toggles, the undo,
 * redo and A/B steps, the icon buttons' drawing, the state shown before the first tick, settings
 * read from the user file, and windows whose state the host restores. Each test adds processors
 * through the fixture, opens editors on them, and calls timerCallback as the tick that brings the
 * widgets in line with the processor. The helpers at the top build mouse and key input the way the
 * window's peer would deliver it, and count one parameter's gestures.
 */
#include "EditorTestSupport.h"

namespace juce
{
// The platform's one-message dispatcher: the text editor posts its Return,
// Escape and focus-loss notifications as messages.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using qvn::test::click;
using qvn::test::EditorFixture;
using qvn::test::pump;
using qvn::test::setParameter;

namespace
{
/** Mouse and key input sent to a widget the way the window's peer would. */
juce::MouseEvent mouseEvent (juce::Component& c, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    // The point (3, 3) serves as both the event position and the mouse-down position, so it lies
    // inside any widget larger than 3 px; the event component and the originator are both c, so
    // handlers get c's local coordinates.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> pos (3.0f, 3.0f);
    return juce::MouseEvent (source, pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), pos,
                             juce::Time::getCurrentTime(), clicks, false);
}

// The first click goes out before the double-click event, as a real peer delivers it. On a Vocal's
// own tab that click picks the role it already has.
void doubleClick (juce::Component& c)
{
    click (c);
    c.mouseDoubleClick (mouseEvent (c, juce::ModifierKeys::leftButtonModifier, 2));
}

// Each character goes out as a key press with key code 0 and the character as its text, so the
// editor inserts it and replaces the current selection. Nothing is pumped here; the caller ends
// the edit.
void type (juce::TextEditor& ed, const juce::String& text)
{
    for (auto ch : text)
        ed.keyPressed (juce::KeyPress (0, juce::ModifierKeys(), ch));
}

// Return and Escape make the text editor post its notifications as messages. The pump afterwards
// lets them run before the test checks the name and the widgets.
void press (juce::TextEditor& ed, int keyCode)
{
    ed.keyPressed (juce::KeyPress (keyCode));
    pump();
}

/** Counts the gestures and value changes of one parameter. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // The listener is added in the constructor and removed in the destructor, so a counter must
    // not outlive its parameter. The tests keep it as a local inside the processor's lifetime.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    // begins and ends must come out equal after a complete gesture. A click that sends a begin
    // with no end would leave them one apart.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& param;
    int changes = 0, begins = 0, ends = 0;
};

// A widget parked with empty bounds counts as hidden even when its visible flag is still set.
bool shown (const juce::Component& c) { return c.isVisible() && ! c.getBounds().isEmpty(); }
} // namespace

class EditorHeader : public EditorFixture
{
};

// Every row names one header widget and the six states it must be shown in. The check compares the
// real visibility of each row in each window, and the failure message names both the row and the
// state.
TEST_F (EditorHeader, EachRoleStateShowsItsControlsAndParksTheRest)
{
    // Columns: unassigned, INST status, INST target view, role conflict, Vocal with and without sidebar.
    enum { U, IS, IT, C, VS, VN, numStates };
    auto& inst = addProcessor (1);
    auto& vocal = addProcessor (2);
    auto& none = addProcessor (0);
    // A second instance asking for the Inst role while one already holds it is put in role
    // conflict. That gives the C column a real window.
    auto& second = addProcessor (1);
    ASSERT_TRUE (second.roleConflict.load());

    auto& eNone = open (none);
    auto& eInst = open (inst);
    auto& eConflict = open (second);
    auto& eVocal = open (vocal);
    // One tick per window applies each role's views before anything is checked.
    for (auto* e : { &eNone, &eInst, &eConflict, &eVocal })
        e->timerCallback();

    struct Row
    {
        const char* name;
        std::function<juce::Component& (QuorvaneEditor&)> get;
        std::array<bool, numStates> expected;
    };
    // V is true in both Vocal columns. S is true only in the Vocal column with the sidebar open.
    // The other arrays mark where the meters, the two INST views and the language toggles belong.
    const auto V = std::array<bool, numStates> { false, false, false, false, true, true };
    const auto S = std::array<bool, numStates> { false, false, false, false, true, false };
    const auto all = std::array<bool, numStates> { true, true, true, true, true, true };
    const auto meters = std::array<bool, numStates> { false, false, true, false, true, true };
    const auto itOnly = std::array<bool, numStates> { false, false, true, false, false, false };
    const auto isOnly = std::array<bool, numStates> { false, true, false, false, false, false };
    const auto lang = std::array<bool, numStates> { true, true, false, true, false, false };

    const std::vector<Row> table {
        { "offset slider", [] (QuorvaneEditor& e) -> juce::Component& { return e.offsetSlider; }, V },
        { "A/B", [] (QuorvaneEditor& e) -> juce::Component& { return e.abToggle; }, all },
        { "A > B", [] (QuorvaneEditor& e) -> juce::Component& { return e.abCopyButton; }, all },
        { "sidebar button", [] (QuorvaneEditor& e) -> juce::Component& { return *e.sidebarButton; }, V },
        { "SECTIONS", [] (QuorvaneEditor& e) -> juce::Component& { return e.sectionsHeader; }, S },
        { "ALL", [] (QuorvaneEditor& e) -> juce::Component& { return e.allCaption; }, S },
        { "all-lock", [] (QuorvaneEditor& e) -> juce::Component& { return e.allLockButton; }, S },
        { "section list", [] (QuorvaneEditor& e) -> juce::Component& { return e.sectionListViewport; }, S },
        { "MATCH", [] (QuorvaneEditor& e) -> juce::Component& { return e.matchButton; }, V },
        { "stepper prev", [] (QuorvaneEditor& e) -> juce::Component& { return e.prevSectionButton; }, V },
        { "stepper next", [] (QuorvaneEditor& e) -> juce::Component& { return e.nextSectionButton; }, V },
        { "own meter", [] (QuorvaneEditor& e) -> juce::Component& { return e.ownMeter; }, meters },
        { "partner meter", [] (QuorvaneEditor& e) -> juce::Component& { return e.partnerMeter; }, meters },
        { "rail mode", [] (QuorvaneEditor& e) -> juce::Component& { return e.railModeButton; }, meters },
        { "INST measure", [] (QuorvaneEditor& e) -> juce::Component& { return e.instMeasureButton; }, itOnly },
        { "Target LUFS value", [] (QuorvaneEditor& e) -> juce::Component& { return e.targetLufsValue; }, itOnly },
        { "Inst Offset slider", [] (QuorvaneEditor& e) -> juce::Component& { return e.instOffsetSlider; }, itOnly },
        { "INST chart", [] (QuorvaneEditor& e) -> juce::Component& { return e.instChart; }, itOnly },
        { "BACK TO INST STATUS", [] (QuorvaneEditor& e) -> juce::Component& { return e.backToInstStatusButton; }, itOnly },
        { "SET INST TARGET LUFS", [] (QuorvaneEditor& e) -> juce::Component& { return e.setInstTargetButton; }, isOnly },
        { "status line", [] (QuorvaneEditor& e) -> juce::Component& { return e.statusLabel; }, all },
        { "INST tab", [] (QuorvaneEditor& e) -> juce::Component& { return e.instTab; }, all },
        { "VOCAL tab", [] (QuorvaneEditor& e) -> juce::Component& { return e.vocalTab; }, all },
        { "English", [] (QuorvaneEditor& e) -> juce::Component& { return e.englishToggle; }, lang },
        { "Japanese", [] (QuorvaneEditor& e) -> juce::Component& { return e.japaneseToggle; }, lang },
    };

    auto check = [&] (QuorvaneEditor& e, int state)
    {
        for (const auto& row : table)
            EXPECT_EQ (shown (row.get (e)), row.expected[(size_t) state]) << row.name << " in state " << state;
        // Link All is placed by the section actions' layout; its visibility follows the role here.
        EXPECT_EQ (e.linkAllButton.isVisible(), V[(size_t) state]) << "Link All in state " << state;
    };

    check (eNone, U);
    check (eInst, IS);
    check (eConflict, C);
    check (eVocal, VS);

    // Rows 0..n-1 are there for a Vocal, none else; the cells of a non-Vocal are empty.
    vocal.numSections = 5;
    eVocal.timerCallback();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (eVocal.sectionRows[(size_t) i].isVisible(), i < 5) << i;
    EXPECT_FALSE (eInst.sectionRows[0].isVisible());

    // The sidebar button, pressed like a user would, hides the sidebar and stores the choice.
    click (*eVocal.sidebarButton);
    // The stored key is read with a default of true, so it only reads false here if the click
    // actually wrote false to the user settings.
    EXPECT_FALSE (eVocal.sidebarVisible);
    EXPECT_FALSE (AppSettings::get().properties.getUserSettings()->getBoolValue ("sidebarVisible", true));
    check (eVocal, VN);
    click (*eVocal.sidebarButton);
    check (eVocal, VS);

    // The INST status screen's button opens the target view: the next tick follows.
    inst.instTargetUiOpen = true;
    eInst.timerCallback();
    check (eInst, IT);
    inst.instTargetUiOpen = false;
    eInst.timerCallback();
    check (eInst, IS);

    // A role conflict shows neither INST view even with the target view stored open.
    second.instTargetUiOpen = true;
    eConflict.timerCallback();
    check (eConflict, C);
}

TEST_F (EditorHeader, StatusLineFollowsTheLinkState)
{
    struct Case
    {
        const char* what;
        QuorvaneProcessor* proc;
        juce::String text;
        juce::uint32 colour;
    };

    // An unassigned instance alone, and then an Inst with no Vocal, both report the not-connected
    // text.
    auto& lone = addProcessor (0);
    auto& e = open (lone);
    e.timerCallback();
    EXPECT_EQ (e.statusLabel.getText(), "Not connected (set roles on both sides)");
    EXPECT_EQ (e.statusLabel.findColour (juce::Label::textColourId).getARGB(), 0xffe0922fu);

    auto& inst = addProcessor (1);
    auto& eInst = open (inst);
    eInst.timerCallback();
    EXPECT_EQ (eInst.statusLabel.getText(), "Not connected (set roles on both sides)");

    auto& v1 = addProcessor (2);
    auto& eV1 = open (v1);
    // This Inst is added after the first one, so it is the conflicting one in the table below.
    auto& second = addProcessor (1);
    auto& eSecond = open (second);
    const Case oneVocal[] = {
        { "Inst with one Vocal", &inst, "Connected to 1 Vocal", 0xff3ecf82 },
        { "Vocal", &v1, "Connected to partner instance", 0xff3ecf82 },
        { "second Inst", &second, "another instance already uses Inst", 0xffcc4444 },
    };
    // The editors are listed in the same order as the cases above, so that index i pairs each
    // window with its expected text and colour.
    QuorvaneEditor* editorsFor[] = { &eInst, &eV1, &eSecond };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (oneVocal[i].what);
        editorsFor[i]->timerCallback();
        EXPECT_EQ (editorsFor[i]->statusLabel.getText(), oneVocal[i].text);
        EXPECT_EQ (editorsFor[i]->statusLabel.findColour (juce::Label::textColourId).getARGB(), oneVocal[i].colour);
    }

    // Two more Vocal instances join: the count follows at the next tick.
    addProcessor (2);
    addProcessor (2);
    eInst.timerCallback();
    EXPECT_EQ (eInst.statusLabel.getText(), "Connected to 3 Vocals");

    // The Inst leaves: the Vocal is no longer connected; the second Inst takes over.
    setParameter (inst, ids::role, 0.0f);
    eInst.timerCallback();
    eV1.timerCallback();
    eSecond.timerCallback();
    EXPECT_EQ (eInst.statusLabel.getText(), "Not connected (set roles on both sides)");
    EXPECT_EQ (eSecond.statusLabel.getText(), "Connected to 3 Vocals");
    EXPECT_EQ (eV1.statusLabel.getText(), "Connected to partner instance");
}

TEST_F (EditorHeader, RoleTabsSetTheRoleAsOneCompleteGesture)
{
    auto& p = addProcessor (0);
    auto& e = open (p);
    e.timerCallback();
    // The counter is attached after the first tick, so whatever opening the window does to the
    // role parameter is not counted.
    GestureCounter counter (*p.parameters.getParameter (ids::role));

    // One click on a tab must make exactly one begin, one value change and one end, and the tab's
    // toggles must flip at once.
    click (e.vocalTab);
    EXPECT_EQ (p.getRole(), 2);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_EQ (counter.changes, 1);
    EXPECT_TRUE (e.vocalTab.getToggleState());
    EXPECT_FALSE (e.instTab.getToggleState());
    EXPECT_TRUE (shown (e.matchButton)) << "the role listener switched the view at once";

    // Clicking the tab whose role is already set sends no gesture and no change.
    click (e.vocalTab);
    EXPECT_EQ (counter.begins, 1) << "the value it already has sends nothing";
    EXPECT_EQ (counter.changes, 1);

    click (e.instTab);
    EXPECT_EQ (p.getRole(), 1);
    EXPECT_EQ (counter.begins, 2);
    EXPECT_EQ (counter.ends, 2);
    EXPECT_TRUE (e.instTab.getToggleState());
    EXPECT_FALSE (e.vocalTab.getToggleState());

    // A change from the host moves the tabs too; role 0 leaves both off.
    setParameter (p, ids::role, 0.0f);
    EXPECT_FALSE (e.instTab.getToggleState());
    EXPECT_FALSE (e.vocalTab.getToggleState());
    EXPECT_TRUE (shown (e.englishToggle));
}

TEST_F (EditorHeader, RenameCommitsOncePerEditThroughTheRealWidgets)
{
    auto& inst = addProcessor (1);
    auto& p = addProcessor (2);
    auto& e = open (p);
    e.timerCallback();
    // A single linked Vocal keeps the plain caption, even though its number is 1.
    ASSERT_EQ (e.vocalTab.getButtonText(), "VOCAL") << "a single Vocal is titled VOCAL although it is number 1";

    // Each setInstanceName publishes a new name record: count the records.
    int calls = 0;
    // countCalls compares the current name record with the one it last saw and counts at most one
    // per call. Each case therefore shows whether its ending published any new record.
    auto last = p.ownSlot->name.load();
    auto countCalls = [&]
    {
        auto now = p.ownSlot->name.load();
        if (now != last)
            ++calls;
        last = now;
    };
    // The name is read under partnerMutex, the lock that guards instanceName in the processor.
    auto name = [&] { std::lock_guard<std::mutex> l (p.partnerMutex); return p.instanceName; };

    struct Case
    {
        const char* what;
        juce::String typed;
        int ending;   // 0 Return, 1 Escape, 2 click outside, 3 focus lost, 4 Return then focus lost
        int calls;
        juce::String nameAfter;
        juce::String caption;
    };
    // Names are trimmed of spaces. A caption of up to six code points shows whole, and a longer
    // one shows its first five plus "...": "Backing 2" has nine code points, so it becomes
    // "Backi...". An empty name falls back to VOCAL. Typing the same text again publishes nothing.
    const Case cases[] = {
        { "Return", "Lead", 0, 1, "Lead", "Lead" },
        { "same text", "Lead", 0, 0, "Lead", "Lead" },
        { "Escape", "Harmony", 1, 0, "Lead", "Lead" },
        { "click outside", "  Backing 2  ", 2, 1, "Backing 2", "Backi..." },
        { "focus lost", "Dbl", 3, 1, "Dbl", "Dbl" },
        { "Return then focus loss", "Solo", 4, 1, "Solo", "Solo" },
        { "spaces only", "   ", 0, 1, "", "VOCAL" },
        { "Japanese", juce::String::fromUTF8 ("\xe3\x83\xaa\xe3\x83\xbc\xe3\x83\x89\xe3\x83\x9c\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xab"), 0, 1,
          juce::String::fromUTF8 ("\xe3\x83\xaa\xe3\x83\xbc\xe3\x83\x89\xe3\x83\x9c\xe3\x83\xbc\xe3\x82\xab\xe3\x83\xab"),
          juce::String::fromUTF8 ("\xe3\x83\xaa\xe3\x83\xbc\xe3\x83\x89\xe3\x83\x9c\xe3\x83\xbc...") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Only calls is reset. last carries over from the previous case, so each case counts only
        // its own change.
        calls = 0;
        doubleClick (e.vocalTab);
        ASSERT_TRUE (e.renameEditor.isVisible());
        EXPECT_TRUE (e.clickCatcher.isVisible());
        // The rename editor sits exactly over the tab, and the tab's caption is blanked so that
        // the two do not draw on top of each other.
        EXPECT_EQ (e.renameEditor.getBounds(), e.vocalTab.getBounds());
        EXPECT_EQ (e.vocalTab.getButtonText(), "");
        // The whole title starts out selected, so the typed text replaces it instead of being
        // added to it.
        EXPECT_EQ (e.renameEditor.getHighlightedText(), e.renameStartText) << "the whole title is selected";
        // A tick during the edit must not write the caption back under the open editor.
        e.timerCallback();
        EXPECT_EQ (e.vocalTab.getButtonText(), "") << "the tick leaves the caption alone while renaming";

        type (e.renameEditor, c.typed);   // replaces the selection
        EXPECT_EQ (e.renameEditor.getText(), c.typed);
        switch (c.ending)
        {
            case 0: press (e.renameEditor, juce::KeyPress::returnKey); break;
            case 1: press (e.renameEditor, juce::KeyPress::escapeKey); break;
            // A click outside the field lands on the click catcher, which ends the edit.
            case 2: e.clickCatcher.mouseDown (mouseEvent (e.clickCatcher)); break;
            case 3: e.renameEditor.focusLost (juce::Component::focusChangedByMouseClick); pump(); break;
            default:
                // A Return followed by the focus loss it brings must still publish only once.
                press (e.renameEditor, juce::KeyPress::returnKey);
                e.renameEditor.focusLost (juce::Component::focusChangedByMouseClick);
                pump();
                break;
        }
        countCalls();
        EXPECT_EQ (calls, c.calls);
        EXPECT_EQ (name(), c.nameAfter);
        EXPECT_FALSE (e.renameEditor.isVisible());
        EXPECT_FALSE (e.clickCatcher.isVisible());
        EXPECT_EQ (e.vocalTab.getButtonText(), c.caption);
        // After the commit, the next tick keeps the caption the commit set.
        e.timerCallback();
        EXPECT_EQ (e.vocalTab.getButtonText(), c.caption);
    }

    // In another role the double-click does nothing (its first click would
    // choose the Vocal role, so the double-click event comes alone here).
    setParameter (p, ids::role, 1.0f);
    e.timerCallback();
    e.vocalTab.mouseDoubleClick (mouseEvent (e.vocalTab, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_FALSE (e.renameEditor.isVisible());
    (void) inst;
}

TEST_F (EditorHeader, TabCaptionFollowsTheTitleRules)
{
    // The Inst makes the Vocals link. Numbered captions only appear once more than one Vocal is
    // linked.
    addProcessor (1);
    auto& v1 = addProcessor (2);
    auto& e = open (v1);
    e.timerCallback();
    EXPECT_EQ (e.vocalTab.getButtonText(), "VOCAL");

    auto& v2 = addProcessor (2);
    auto& e2 = open (v2);
    e.timerCallback();
    e2.timerCallback();
    EXPECT_EQ (e.vocalTab.getButtonText(), "VOCAL1") << "another Vocal is linked now";
    EXPECT_EQ (e2.vocalTab.getButtonText(), "VOCAL2");

    // The vocal number is written straight into the slot, to test a two-digit number: VOCAL12 has
    // seven code points, so it shows as VOCAL plus "...".
    v2.ownSlot->vocalNumber = 12;   // as a later registration would number it
    e2.timerCallback();
    EXPECT_EQ (e2.vocalTab.getButtonText(), "VOCAL...") << "VOCAL12 has seven code points";

    // A name longer than six code points is cut to its first five plus "...", the same rule as for
    // Latin text.
    v1.setInstanceName (juce::String::fromUTF8 ("\xe6\xad\x8c\xe3\x81\x86\xe4\xba\xba\xe3\x81\xae\xe5\xa3\xb0\xe3\x81\xa7\xe3\x81\x99"));
    e.timerCallback();
    EXPECT_EQ (e.vocalTab.getButtonText(), juce::String::fromUTF8 ("\xe6\xad\x8c\xe3\x81\x86\xe4\xba\xba\xe3\x81\xae\xe5\xa3\xb0..."));
    v1.setInstanceName ("Lead 1");
    e.timerCallback();
    EXPECT_EQ (e.vocalTab.getButtonText(), "Lead 1") << "six code points show whole";
}

TEST_F (EditorHeader, LanguageTogglesSwitchTooltipsAndTheLookTogether)
{
    auto& p = addProcessor (0);
    auto& e = open (p);
    e.timerCallback();
    // A fresh processor starts at language 0, with the English toggle on and the tooltip face not
    // set to Japanese.
    ASSERT_EQ (p.tooltipLang.load(), 0);
    EXPECT_FALSE (e.baseLook.tooltipJapanese);
    EXPECT_TRUE (e.englishToggle.getToggleState());

    click (e.japaneseToggle);
    EXPECT_EQ (p.tooltipLang.load(), 1);
    EXPECT_TRUE (e.baseLook.tooltipJapanese);
    EXPECT_TRUE (e.japaneseToggle.getToggleState());
    EXPECT_FALSE (e.englishToggle.getToggleState());
    // After the switch the chart's range-pill tooltip is no longer the English text.
    EXPECT_TRUE (e.sectionChart.rangePillTooltip.containsNonWhitespaceChars());
    EXPECT_NE (e.sectionChart.rangePillTooltip, "Change the displayed LUFS range");
    EXPECT_EQ (e.englishToggle.getButtonText(), "English") << "captions keep their language";

    click (e.englishToggle);
    EXPECT_EQ (p.tooltipLang.load(), 0);
    EXPECT_FALSE (e.baseLook.tooltipJapanese);
    EXPECT_EQ (e.sectionChart.rangePillTooltip, "Change the displayed LUFS range");
    // Switching language, in either direction, records no undo step.
    EXPECT_EQ (p.undoStack.size(), 0u);
}

TEST_F (EditorHeader, EachHeaderActionRecordsTheUndoStepsItShould)
{
    auto& inst = addProcessor (1);
    auto& p = addProcessor (2);
    auto& e = open (p);
    e.timerCallback();

    // Something to undo: a section result and an Offset Gain.
    p.sections[2].frozen = true;
    p.sections[2].selfLufs = -22.0f;
    setParameter (p, "offset_C", 1.5f);
    p.undoStack.clear();
    p.redoStack.clear();

    struct Step
    {
        const char* what;
        std::function<void()> act;
        int undoDelta, redoDelta;
    };
    // The steps run in order and each is measured against the stacks just before it: the three A/B
    // actions make undo 3, the two undos give 1 and 2, the redo gives 2 and 1, and the last copy
    // makes undo 3 and empties redo. Undo and redo each tick first so the button's enabled state
    // follows the stacks.
    const Step steps[] = {
        { "undo with nothing to undo", [&] { click (*e.undoButton); }, 0, 0 },
        { "A/B to B", [&] { click (e.abToggle); }, 1, 0 },
        { "A/B back to A", [&] { click (e.abToggle); }, 1, 0 },
        { "copy A > B", [&] { click (e.abCopyButton); }, 1, 0 },
        { "undo", [&] { e.timerCallback(); click (*e.undoButton); }, -1, 1 },
        { "undo", [&] { e.timerCallback(); click (*e.undoButton); }, -1, 1 },
        { "redo", [&] { e.timerCallback(); click (*e.redoButton); }, 1, -1 },
        { "sidebar", [&] { click (*e.sidebarButton); click (*e.sidebarButton); }, 0, 0 },
        { "rename", [&] { doubleClick (e.vocalTab); type (e.renameEditor, "X"); press (e.renameEditor, juce::KeyPress::returnKey); }, 0, 0 },
        { "role tab", [&] { click (e.instTab); click (e.vocalTab); }, 0, 0 },
        { "copy after an undo empties redo", [&] { click (e.abCopyButton); }, 1, -1 },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        const auto undoBefore = (int) p.undoStack.size();
        const auto redoBefore = (int) p.redoStack.size();
        s.act();
        EXPECT_EQ ((int) p.undoStack.size() - undoBefore, s.undoDelta);
        EXPECT_EQ ((int) p.redoStack.size() - redoBefore, s.redoDelta);
    }
    (void) inst;
}

TEST_F (EditorHeader, UndoRedoAndABRestoreTheStateAndTheButtonsFollow)
{
    addProcessor (1);
    auto& p = addProcessor (2);
    auto& e = open (p);
    e.timerCallback();
    p.undoStack.clear();
    EXPECT_FALSE (e.undoButton->isEnabled());
    EXPECT_FALSE (e.redoButton->isEnabled());

    // The offset is set while slot A is active. Slot B still holds the state the processor started
    // with.
    setParameter (p, "offset_A", 2.0f);
    click (e.abToggle);   // to B: B is still the state the processor started with
    e.timerCallback();
    EXPECT_EQ (p.currentAB.load(), 1);
    EXPECT_NEAR (p.getSectionOffset (0), 0.0f, 1e-4);
    EXPECT_TRUE (e.abToggle.getToggleState());
    EXPECT_EQ (e.abCopyButton.getButtonText(), "B > A");
    EXPECT_TRUE (e.undoButton->isEnabled());
    EXPECT_FALSE (e.redoButton->isEnabled());

    // The undo step of the A/B switch brings back A's values (offset 2), but, as checked below, it
    // leaves currentAB on B.
    click (*e.undoButton);   // the step of the A/B switch: back to A's values
    e.timerCallback();
    EXPECT_NEAR (p.getSectionOffset (0), 2.0f, 1e-4);
    EXPECT_TRUE (e.redoButton->isEnabled());

    click (*e.redoButton);
    e.timerCallback();
    EXPECT_NEAR (p.getSectionOffset (0), 0.0f, 1e-4);
    click (*e.undoButton);
    e.timerCallback();
    // A redo followed by an undo must end on the state before the redo, not on some earlier one.
    EXPECT_NEAR (p.getSectionOffset (0), 2.0f, 1e-4) << "undo right after a redo restores the state before the redo";

    // The slot stays B (undo does not restore A/B), so the next toggle click goes to A.
    EXPECT_EQ (p.currentAB.load(), 1);
    click (e.abToggle);
    e.timerCallback();
    EXPECT_EQ (p.currentAB.load(), 0);
    EXPECT_FALSE (e.abToggle.getToggleState());
    EXPECT_EQ (e.abCopyButton.getButtonText(), "A > B");
}

//==============================================================================
TEST_F (EditorHeader, HeaderIconButtonsDrawOneLightImageSixteenPixelsSquare)
{
    addProcessor (1);
    auto& p = addProcessor (2);
    auto& e = open (p);
    e.timerCallback();

    struct Row { juce::DrawableButton* button; const char* name; };
    const Row rows[] = { { e.undoButton.get(), "undo" }, { e.redoButton.get(), "redo" }, { e.sidebarButton.get(), "sidebar" } };
    for (const auto& row : rows)
    {
        ASSERT_NE (row.button, nullptr) << row.name;
        auto& b = *row.button;
        // Undo and redo may be disabled and would then draw differently. Enabling all three
        // compares their normal look.
        b.setEnabled (true);
        EXPECT_EQ (b.getName(), row.name);
        EXPECT_EQ (b.getStyle(), juce::DrawableButton::ImageFitted) << row.name;
        EXPECT_EQ (b.getEdgeIndent(), 6) << row.name;
        EXPECT_EQ (&b.getLookAndFeel(), &e.titleButtonLook) << row.name;
        ASSERT_EQ (b.getBounds().getWidth(), 28) << row.name;
        ASSERT_EQ (b.getBounds().getHeight(), 28) << row.name;
        ASSERT_NE (b.getNormalImage(), nullptr) << row.name;
        // One image for every state: the framework falls back to it for hover,
        // press and the toggled states.
        const bool wasOn = b.getToggleState();
        for (bool on : { false, true })
        {
            b.setToggleState (on, juce::dontSendNotification);
            EXPECT_EQ (b.getOverImage(), b.getNormalImage()) << row.name << (on ? " on" : " off");
            EXPECT_EQ (b.getDownImage(), b.getNormalImage()) << row.name << (on ? " on" : " off");
        }
        b.setToggleState (wasOn, juce::dontSendNotification);

        // At rest and under the mouse: the icon's pixels lie in the 16 x 16 square inside the 6 px indent and are the
        // light text colour.
        // (A toggled sidebar button also gets the look's "on" fill behind the
        // icon, so the icon is measured with the toggle off.)
        b.setToggleState (false, juce::dontSendNotification);
        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver })
        {
            b.setState (state);
            const auto shot = b.createComponentSnapshot (b.getLocalBounds(), true, 1.0f);
            juce::Rectangle<int> inked;
            int light = 0, opaque = 0;
            for (int y = 0; y < shot.getHeight(); ++y)
                for (int x = 0; x < shot.getWidth(); ++x)
                {
                    const auto c = shot.getPixelAt (x, y);
                    // Pixels below alpha 0x40 are skipped as background or faint antialiased
                    // edges. Only pixels above 0xf0 are held to the colour, within 4 per channel.
                    if (c.getAlpha() < 0x40)
                        continue;
                    // inked grows into the bounding box of every drawn pixel, starting from the
                    // first one.
                    inked = inked.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : inked.getUnion ({ x, y, 1, 1 });
                    if (c.getAlpha() > 0xf0)
                    {
                        ++opaque;
                        const juce::Colour want (0xffeaefe9);
                        if (std::abs (c.getRed() - want.getRed()) <= 4 && std::abs (c.getGreen() - want.getGreen()) <= 4
                            && std::abs (c.getBlue() - want.getBlue()) <= 4)
                            ++light;
                    }
                }
            // With a 28 px button and a 6 px indent, the icon must stay inside 28 - 2 × 6 = 16 px,
            // the square at (6, 6).
            EXPECT_TRUE (juce::Rectangle<int> (6, 6, 16, 16).contains (inked)) << row.name << " state " << (int) state << ": " << inked.toString();
            EXPECT_GE (juce::jmax (inked.getWidth(), inked.getHeight()), 12) << row.name << ": the icon fills its square";
            EXPECT_GT (opaque, 10) << row.name;
            EXPECT_EQ (light, opaque) << row.name << " state " << (int) state << ": drawn in 0xffeaefe9";
        }
        // The button is put back to its normal state and its old toggle, so later tests see it as
        // it was.
        b.setState (juce::Button::buttonNormal);
        b.setToggleState (wasOn, juce::dontSendNotification);
    }
}

TEST_F (EditorHeader, RoleTabAndLinkAllShowTheProcessorsStateBeforeTheFirstTick)
{
    struct Row { int role; bool linkOffsets; bool instOn, vocalOn; };
    const Row rows[] = { { 2, true, false, true }, { 1, false, true, false }, { 0, true, false, false } };
    // This first Inst means the later role-1 row opens a second Inst.
    addProcessor (1);
    for (const auto& row : rows)
    {
        auto& p = addProcessor (row.role);
        p.linkOffsets = row.linkOffsets;
        // No tick runs before these checks, so the editor must show the tabs, Link All and the
        // role's views from its constructor alone.
        auto& e = open (p);   // no tick has run yet
        EXPECT_EQ (e.instTab.getToggleState(), row.instOn) << "role " << row.role;
        EXPECT_EQ (e.vocalTab.getToggleState(), row.vocalOn) << "role " << row.role;
        EXPECT_EQ (e.linkAllButton.getToggleState(), row.linkOffsets) << "role " << row.role;
        EXPECT_EQ (e.vocalTab.isVisible(), true);
        EXPECT_EQ (e.offsetSlider.isVisible(), row.role == 2) << "role " << row.role << ": the role's views applied once";
    }
}

TEST_F (EditorHeader, SettingsThatTheWindowReadsFollowTheStoresRuleForEachKey)
{
    // Texts another writer (an older build, a hand edit) may have left in the
    // file: the window reads each key as the store does.
    auto& store = AppSettings::get();
    // The stamp marks a check made just now, so opening the windows below starts no update check.
    store.setLastUpdateCheckUnix (juce::Time::currentTimeMillis() / 1000);   // no check starts
    addProcessor (1);
    auto& p = addProcessor (2);

    // Raw text is written to the user file and saved, as another writer could have left it,
    // bypassing the store's typed setters.
    auto storeText = [] (const char* key, const char* text)
    {
        auto& user = *AppSettings::get().properties.getUserSettings();
        user.setValue (key, juce::String (text));
        user.saveIfNeeded();
    };
    // The iterator also walks submenus. A missing item adds a failure and returns false, so a row
    // cannot pass by accident.
    auto ticked = [] (const juce::PopupMenu& menu, int id)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().itemID == id)
                return it.getItem().isTicked;
        ADD_FAILURE() << "no item " << id;
        return false;
    };

    struct Row
    {
        const char* key;
        const char* text;
        std::function<void (QuorvaneEditor&)> check;
    };
    // The zoom is read as a number and kept in range: "abc" reads as 1.0, "1.5" stays 1.5 and "7"
    // is clamped to 2.0. Each row writes its text before a fresh window opens.
    const Row rows[] = {
        { "editorZoom", "abc", [] (QuorvaneEditor& e) { EXPECT_FLOAT_EQ (e.userZoom, 1.0f) << "not a number reads as 1.0"; } },
        { "editorZoom", "1.5", [] (QuorvaneEditor& e) { EXPECT_FLOAT_EQ (e.userZoom, 1.5f); } },
        { "editorZoom", "7", [] (QuorvaneEditor& e) { EXPECT_FLOAT_EQ (e.userZoom, 2.0f); } },
        { "sidebarVisible", "true", [] (QuorvaneEditor& e)
          {
              EXPECT_TRUE (e.sidebarVisible);
              EXPECT_TRUE (e.sidebarButton->getToggleState());
              EXPECT_TRUE (e.sectionsHeader.isVisible());
          } },
        { "sidebarVisible", "false", [] (QuorvaneEditor& e) { EXPECT_FALSE (e.sidebarVisible); EXPECT_FALSE (e.sectionsHeader.isVisible()); } },
        { "zoomLinked", "true", [&] (QuorvaneEditor& e)
          {
              EXPECT_TRUE (ticked (e.buildSettingsMenu(), 41));
              e.handleSettingsMenuResult (41);   // switches it off
              EXPECT_FALSE (AppSettings::get().zoomLinked());
              EXPECT_FALSE (ticked (e.buildSettingsMenu(), 41));
          } },
        { "updateChecksEnabled", "true", [&] (QuorvaneEditor& e)
          {
              EXPECT_TRUE (ticked (e.buildSettingsMenu(), 4)) << "the checker fetches: the tick shows it";
              EXPECT_TRUE (ticked (e.buildBellMenu(), 3));
              e.handleSettingsMenuResult (4);   // switches it off
              EXPECT_FALSE (AppSettings::get().updateChecksEnabled());
              EXPECT_FALSE (ticked (e.buildSettingsMenu(), 4));
          } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.key) + " = " + row.text);
        storeText (row.key, row.text);
        auto& e = open (p);
        e.timerCallback();
        row.check (e);
        // The window is destroyed before the next row, so each row's key is read again by a new
        // editor on the same processor.
        editors.pop_back();
        pump();
    }
    // The store is shared with the other tests, so the keys these rows changed are written back
    // afterwards.
    store.setEditorZoom (1.0);
    store.setSidebarVisible (true);
    store.setZoomLinked (true);
    store.setUpdateChecksEnabled (false);
}

namespace
{
/** What the window shows of its language: the header toggles, every tooltip
    of every control (walked through the component tree), the charts'
    range-pill tooltips, the tooltip face and the picture of the window. */
struct LanguageView
{
    // Each field is one part of what a language shows, so a restored window can be compared with a
    // clicked one part by part.
    bool english = false, japanese = false, japaneseFace = false;
    std::vector<juce::String> tooltips;
    juce::String sectionPill, instPill;
    juce::Image picture;
};

// Paths are made of child indices from the editor down, so two windows with the same tree give
// lists that line up entry by entry.
void collectTooltips (juce::Component& c, const juce::String& path, std::vector<juce::String>& out)
{
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        out.push_back (path + ": " + client->getTooltip());
    for (int i = 0; i < c.getNumChildComponents(); ++i)
        collectTooltips (*c.getChildComponent (i), path + "/" + juce::String (i), out);
}

LanguageView viewOf (QuorvaneEditor& e)
{
    LanguageView v;
    v.english = e.englishToggle.getToggleState();
    v.japanese = e.japaneseToggle.getToggleState();
    v.japaneseFace = e.baseLook.tooltipJapanese;
    collectTooltips (e, "editor", v.tooltips);
    v.sectionPill = e.sectionChart.rangePillTooltip;
    v.instPill = e.instChart.rangePillTooltip;
    // The snapshot includes the children, so the whole window is compared pixel by pixel below.
    v.picture = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    return v;
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    // -1 for images of different sizes, so an expected count of 0 fails in that case too.
    if (a.getBounds() != b.getBounds())
        return -1;
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

void savePicture (const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::File (QVN_SCREENSHOT_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    // The old file is deleted first, because juce::FileOutputStream appends to a file that already
    // exists.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

TEST_F (EditorHeader, AWindowShowsALanguageRestoredByTheHostAsAClickOnItsToggleWould)
{
    enum class When { whileOpen, beforeOpening };
    struct Case
    {
        const char* name;
        int role;   // both roles show the language toggles
        int from, to;
        When when;
    };
    const Case cases[] = {
        { "unassigned_open_en_to_ja", 0, 0, 1, When::whileOpen },
        { "unassigned_open_ja_to_en", 0, 1, 0, When::whileOpen },
        { "unassigned_closed_en_to_ja", 0, 0, 1, When::beforeOpening },
        { "unassigned_closed_ja_to_en", 0, 1, 0, When::beforeOpening },
        { "inst_open_en_to_ja", 1, 0, 1, When::whileOpen },
        { "inst_open_ja_to_en", 1, 1, 0, When::whileOpen },
        { "inst_closed_en_to_ja", 1, 0, 1, When::beforeOpening },
        { "inst_closed_ja_to_en", 1, 1, 0, When::beforeOpening },
    };

    // The state a host keeps of an instance of the role in one language.
    auto stateIn = [this] (int role, int lang)
    {
        auto& p = addProcessor (role);
        p.tooltipLang = lang;
        juce::MemoryBlock state;
        p.getStateInformation (state);
        processors.clear();
        return state;
    };
    auto restore = [] (QuorvaneProcessor& p, const juce::MemoryBlock& state)
    {
        // The restore is followed by the processor's pending async update and a pump, so the
        // editor sees the restored state.
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.handleUpdateNowIfNeeded();
        pump();
    };
    auto tick = [] (QuorvaneEditor& e)
    {
        for (int i = 0; i < 3; ++i)
            e.timerCallback();
        pump();
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both states come from their own fresh processors of the same role and differ in the
        // language.
        const auto stateFrom = stateIn (c.role, c.from), stateTo = stateIn (c.role, c.to);

        // The user's way: a session restored in one language, then a click
        // on the other language's toggle.
        LanguageView clicked;
        {
            auto& p = addProcessor (c.role);
            restore (p, stateFrom);
            auto& e = open (p);
            tick (e);
            auto& toggle = c.to == 1 ? e.japaneseToggle : e.englishToggle;
            ASSERT_TRUE (toggle.isShowing() || toggle.isVisible());
            click (toggle);
            tick (e);
            ASSERT_EQ (p.tooltipLang.load(), c.to);
            clicked = viewOf (e);
            // The editors are cleared before the processors, because each editor refers to its
            // processor.
            editors.clear();
            processors.clear();
        }
        // The click did switch the language, so the comparison below means something.
        ASSERT_EQ (clicked.japanese, c.to == 1);
        ASSERT_EQ (clicked.english, c.to != 1);
        ASSERT_EQ (clicked.japaneseFace, c.to == 1);
        ASSERT_FALSE (clicked.tooltips.empty());

        // The host's way: the same session restored in the other language.
        LanguageView restored;
        {
            auto& p = addProcessor (c.role);
            restore (p, stateFrom);
            QuorvaneEditor* e = nullptr;
            // In the whileOpen cases the window is open across the restore and must follow it. In
            // the beforeOpening cases it opens afterwards, on the restored state.
            if (c.when == When::whileOpen)
            {
                e = &open (p);
                tick (*e);
                ASSERT_EQ (e->japaneseToggle.getToggleState(), c.from == 1);
            }
            restore (p, stateTo);
            ASSERT_EQ (p.tooltipLang.load(), c.to);
            if (e == nullptr)
                e = &open (p);
            tick (*e);
            restored = viewOf (*e);
            editors.clear();
            processors.clear();
        }

        EXPECT_EQ (restored.english, clicked.english);
        EXPECT_EQ (restored.japanese, clicked.japanese);
        EXPECT_EQ (restored.japaneseFace, clicked.japaneseFace) << "the tooltip face";
        EXPECT_EQ (restored.sectionPill, clicked.sectionPill);
        EXPECT_EQ (restored.instPill, clicked.instPill);
        // The lists must have the same length for the index-by-index loop below. Any differing
        // tooltip is counted, but only the first three are printed.
        ASSERT_EQ (restored.tooltips.size(), clicked.tooltips.size());
        int wrongTips = 0;
        for (size_t i = 0; i < clicked.tooltips.size(); ++i)
            if (restored.tooltips[i] != clicked.tooltips[i] && wrongTips++ < 3)
                ADD_FAILURE() << "restored " << restored.tooltips[i] << "\nclicked  " << clicked.tooltips[i];
        EXPECT_EQ (wrongTips, 0) << "tooltips in the old language";

        // Both pictures are saved before the comparison, so a failed run leaves them in the
        // screenshot folder.
        savePicture (restored.picture, juce::String (c.name) + "_restored");
        savePicture (clicked.picture, juce::String (c.name) + "_clicked");
        EXPECT_EQ (differingPixels (restored.picture, clicked.picture), 0) << "the restored window looks different";
    }
}

TEST_F (EditorHeader, AWindowShowsOrHidesTooltipsAsAStateRestoredByTheHostSays)
{
    for (const bool shownBefore : { false, true })
    {
        SCOPED_TRACE (shownBefore ? "on to off" : "off to on");
        // The state is captured with the opposite setting, and then the live setting is put back,
        // so the restore below really changes it.
        juce::MemoryBlock otherState;
        auto& p = addProcessor (0);
        p.showTooltips = ! shownBefore;
        p.getStateInformation (otherState);
        p.showTooltips = shownBefore;

        auto& e = open (p);
        e.timerCallback();
        // A tooltip window exists exactly while tooltips are shown. After the restore the tick
        // must create it or remove it.
        ASSERT_EQ (e.tooltipWindow != nullptr, shownBefore);

        p.setStateInformation (otherState.getData(), (int) otherState.getSize());
        ASSERT_EQ (p.showTooltips.load(), ! shownBefore);
        e.timerCallback();
        EXPECT_EQ (e.tooltipWindow != nullptr, ! shownBefore) << "the tooltips do not follow the restored state";
        if (e.tooltipWindow != nullptr)
            EXPECT_EQ (e.tooltipWindow->getParentComponent(), &e);

        // The settings menu's switch goes on from the restored state.
        e.handleSettingsMenuResult (2);
        EXPECT_EQ (p.showTooltips.load(), shownBefore);
        EXPECT_EQ (e.tooltipWindow != nullptr, shownBefore);

        editors.clear();
        processors.clear();
    }
}
