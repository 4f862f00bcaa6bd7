// The window's menus read item by item (text, id, enabled, ticked) and
// answered through their handlers; the Offset Target and display-range popups
// driven through their fields and buttons; the tooltips of every control in
// both languages; the update bell fed by a real HTTP server on 127.0.0.1.

#include "EditorTestSupport.h"

#include "../settings/LoopbackHttpServer.h"
#include "ui/OffsetTargetEditPopup.h"
#include "ui/RangeEditPopup.h"

using qvn::test::EditorFixture;
using qvn::test::pumpMessagesFor;
using qvn::test::pumpMessagesUntil;
using qvntest::LoopbackHttpServer;
using Lines = std::vector<juce::String>;

namespace
{
// Decodes the literal's bytes as UTF-8, so the Japanese menu and tooltip texts compare equal to
// what the editor builds instead of going through the plain const char* constructor.
juce::String ja (const char* s) { return juce::String::fromUTF8 (s); }

/** One line per item: "id text [E][T] | right column", headers as "# text",
    separators as "---", sub-menu items indented by two spaces. */
void flatten (const juce::PopupMenu& menu, Lines& out, const juce::String& indent = {})
{
    // The iterator walks only the top level of the menu; sub-menus are reached through the
    // explicit recursion below.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Separators and headers are tested before the sub-menu case, so each item yields exactly
        // one line. A plain item ends with " E" when enabled, " T" when ticked and " | right
        // column" when the shortcut text is set. For example, an enabled ticked item 25 "125%"
        // inside one sub-menu becomes "  25 125% E T".
        if (item.isSeparator)
            out.push_back (indent + "---");
        else if (item.isSectionHeader)
            out.push_back (indent + "# " + item.text);
        else if (item.subMenu != nullptr)
        {
            // A sub-menu entry records only its text, so its id, enabled and ticked state are not
            // compared by the tests.
            out.push_back (indent + "> " + item.text);
            // Each level of nesting adds two spaces, which is how the expected lists show the zoom
            // presets under "> UI Zoom".
            flatten (*item.subMenu, out, indent + "  ");
        }
        else
            out.push_back (indent + juce::String (item.itemID) + " " + item.text + (item.isEnabled ? " E" : "")
                           + (item.isTicked ? " T" : "")
                           + (item.shortcutKeyDescription.isNotEmpty() ? " | " + item.shortcutKeyDescription : ""));
    }
}

// Gives a whole menu as a vector, so one EXPECT_EQ compares every item, its order and its flags at
// once.
Lines lines (const juce::PopupMenu& menu)
{
    Lines out;
    flatten (menu, out);
    return out;
}

// Failure text only: the actual menu is printed one item per indented line under the failed
// expectation.
std::string show (const Lines& l)
{
    std::string s;
    for (auto& x : l)
        s += "\n    " + x.toStdString();
    return s;
}

// Each test starts with the built-in target list, fixed display ranges and a launcher that records
// URLs instead of opening them.
class EditorMenus : public EditorFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the settings below are then changed on top of it.
        EditorFixture::SetUp();
        auto& user = *AppSettings::get().properties.getUserSettings();
        // With the key absent the editor falls back to the built-in list, which the cases expect
        // as "Main -2.0..2.0; Harmony -10.0..-5.0;".
        user.removeValue ("offsetTargets");
        user.saveIfNeeded();
        // These are the same values the Reset button produces in the display-range cases, so a
        // reset there can be told from a stored edit.
        AppSettings::get().setMeterRange (-36.0f, 0.0f);
        AppSettings::get().setLearnRange (-30.0f, -6.0f);
        launched.clear();
        // Web pages are only recorded, in the order asked for, so the settings and bell tests can
        // compare the joined list.
        QuorvaneEditor::browserLauncher() = [this] (const juce::String& url) { launched.add (url); };
    }

    void TearDown() override
    {
        // Editors are destroyed before the pump, so the call-out boxes they dismiss are deleted
        // while the fixture still exists.
        editors.clear();
        pumpMessagesFor (30); // boxes dismissed with their editor go now
        EditorFixture::TearDown();
    }

    template <typename PopupType>
    PopupType* openPopup (QuorvaneEditor& e)
    {
        // Looks only at the direct children of the open call-out box; with no box, or content of
        // another type, the result is null, which lets a test tell which kind of popup is open.
        if (auto* box = dynamic_cast<juce::CallOutBox*> (e.openCallOut.getComponent()))
            for (auto* child : box->getChildren())
                if (auto* p = dynamic_cast<PopupType*> (child))
                    return p;
        return nullptr;
    }

    static juce::String selection (QuorvaneProcessor& p)
    {
        // The selected target name is copied while partnerMutex is held.
        std::lock_guard<std::mutex> lock (p.partnerMutex);
        return p.offsetTarget;
    }

    static juce::String storedTargets()
    {
        juce::String s;
        // One decimal per end and a trailing "; " per target, with the last space trimmed: two
        // stored targets read "Main -2.0..2.0; Harmony -10.0..-5.0;".
        for (auto& t : AppSettings::get().offsetTargets())
            s << t.name << " " << juce::String (t.lo, 1) << ".." << juce::String (t.hi, 1) << "; ";
        return s.trimEnd();
    }

    // URLs passed to the replaced browser launcher, in call order.
    juce::StringArray launched;
};
} // namespace

//==============================================================================
TEST_F (EditorMenus, MeasurementModeMenuPerModeLanguageAndMeasuringState)
{
    // Processors are added with 1 for the Inst instance and 2 for a vocal; the menus here are
    // built on the vocal's editor.
    addProcessor (1);
    auto& v = addProcessor (2);
    auto& e = open (v);

    struct Case
    {
        int mode;
        int lang;
        bool measuring;
        Lines expected;
    };
    // Item 399 has no " E": the note is a disabled line shown only while measuring.
    const juce::String note = "399 The measurement mode and RMS Time cannot be changed while measuring";
    // LUFS has no RMS Time item; K-weighted RMS adds a separator and item 400; Custom adds item
    // 401. While measuring the three modes and RMS Time lose " E", but Custom Settings stays
    // enabled. In the measuring LUFS case in Japanese the note closes the menu with no separator.
    const Case cases[] = {
        { 0, 0, false, { "# Measurement Mode", "300 LUFS E T", "301 K-weighted RMS E", "302 Custom Weighted RMS E" } },
        { 1, 0, false, { "# Measurement Mode", "300 LUFS E", "301 K-weighted RMS E T", "302 Custom Weighted RMS E", "---",
                         "400 RMS Time: 0.5 s ... E" } },
        { 2, 0, false, { "# Measurement Mode", "300 LUFS E", "301 K-weighted RMS E", "302 Custom Weighted RMS E T", "---",
                         "400 RMS Time: 0.5 s ... E", "401 Custom Settings... E" } },
        { 2, 0, true, { "# Measurement Mode", "300 LUFS", "301 K-weighted RMS", "302 Custom Weighted RMS T", note, "---",
                        "400 RMS Time: 0.5 s ...", "401 Custom Settings... E" } },
        { 0, 1, true, { "# " + ja ("測定モード"), "300 LUFS T", "301 K-weighted RMS", "302 Custom Weighted RMS",
                        "399 " + ja ("測定中は測定モードとRMS時間を変更できません") } },
        { 2, 1, false, { "# " + ja ("測定モード"), "300 LUFS E", "301 K-weighted RMS E", "302 Custom Weighted RMS E T", "---",
                         "400 RMS Time: 0.5 s ... E", "401 " + ja ("Custom設定...") + " E" } },
    };

    for (const auto& c : cases)
    {
        // The measuring flag is cleared before the mode is applied, so the previous case's state
        // does not carry over; only then is this case's flag set.
        v.runHeldOpen = false;
        v.applyMeasurementSettings (c.mode, 0.5f);
        v.tooltipLang = c.lang;
        v.runHeldOpen = c.measuring;
        // The menu is built a second time only to print it when the comparison fails.
        EXPECT_EQ (lines (e.buildMeasurementModeMenu()), c.expected) << "mode " << c.mode << " lang " << c.lang
                                                                     << show (lines (e.buildMeasurementModeMenu()));
    }
    v.runHeldOpen = false;

    // A time of 10 is written with one decimal, "10.0 s", like 0.5 in the cases.
    v.applyMeasurementSettings (1, 10.0f);
    EXPECT_EQ (lines (e.buildMeasurementModeMenu()).back(), "400 RMS Time: 10.0 s ... E");
}

TEST_F (EditorMenus, MeasurementModeResultReachesLinkedInstancesAndIsRefusedWhileMeasuring)
{
    auto& inst = addProcessor (1);
    auto& v = addProcessor (2);
    auto& e = open (v);
    v.applyMeasurementSettings (0, 3.0f);
    // The Inst instance is given the same settings first, so the handler's change can be seen to
    // reach it.
    LinkRegistry::get().broadcastMeasurementSettings (&v, 0, 3.0f);

    // Result 301 is K-weighted RMS; both the chosen instance and the linked Inst move to mode 1,
    // and the captions switch to the RMS wording.
    e.handleMeasurementModeMenuResult (301);
    EXPECT_EQ (v.measMode.load(), 1);
    EXPECT_EQ (inst.measMode.load(), 1) << "the linked Inst follows";
    EXPECT_EQ (e.railModeButton.getButtonText(), "K-weighted RMS");
    EXPECT_EQ (e.vocalLufsCaption.getText(), "VOCAL K-RMS");

    // A measurement that started after the menu opened: silently refused.
    inst.runHeldOpen = true;
    // The measurement began after the menu was built, so the handler itself refuses 302 and both
    // modes stay 1.
    e.handleMeasurementModeMenuResult (302);
    EXPECT_EQ (v.measMode.load(), 1);
    EXPECT_EQ (inst.measMode.load(), 1);
    inst.runHeldOpen = false;

    // The current mode again touches nobody.
    inst.measMode = 2;
    e.handleMeasurementModeMenuResult (301);
    EXPECT_EQ (inst.measMode.load(), 2);
    inst.measMode = 1;

    // Custom Weighted RMS changes the button to "Custom RMS" and the second column caption to
    // "Inst Custom RMS".
    e.handleMeasurementModeMenuResult (302);
    EXPECT_EQ (e.railModeButton.getButtonText(), "Custom RMS");
    EXPECT_EQ (e.columnCaptions[1].getText(), "Inst Custom RMS");

    // The panel's fourteen tooltips exist in both languages.
    for (int lang : { 0, 1 })
    {
        // All fourteen fields of the panel's tooltip set must be non-empty in English and
        // Japanese; only the Cancel text is checked word for word.
        const auto t = qvn::uiText::cwrmsTooltips (lang);
        for (auto* s : { &t.graph, &t.filterType, &t.flatTilt, &t.freq, &t.gain, &t.q, &t.slope, &t.bandPower,
                         &t.factoryPreset, &t.presetName, &t.save, &t.deletePreset, &t.apply, &t.cancel })
            EXPECT_TRUE (s->isNotEmpty());
        EXPECT_EQ (t.cancel, lang == 1 ? ja ("何も適用せずに閉じます。") : juce::String ("Close without applying anything."));
    }

    // "Custom Settings..." creates the panel over the whole window once and
    // then shows that same panel again.
    EXPECT_EQ (e.customWeightingPanel, nullptr);
    // Result 401 creates the panel as a child of the editor covering its local bounds.
    e.handleMeasurementModeMenuResult (401);
    ASSERT_NE (e.customWeightingPanel, nullptr);
    auto* panel = e.customWeightingPanel.get();
    EXPECT_EQ (panel->getParentComponent(), &e);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (panel->getBounds(), e.getLocalBounds());
    panel->setVisible (false);
    // A second 401 after hiding it shows the same panel object again instead of creating another.
    e.handleMeasurementModeMenuResult (401);
    EXPECT_EQ (e.customWeightingPanel.get(), panel);
    EXPECT_TRUE (panel->isVisible());
    // 0 is what a popup menu returns when dismissed without a choice; the handler must take it,
    // and nothing is checked afterwards.
    e.handleMeasurementModeMenuResult (0);
}

TEST_F (EditorMenus, MeterMenuPerModeRoleAndOtherVocals)
{
    addProcessor (1);
    auto& v = addProcessor (2);
    // An unnamed vocal appears in the meter menu as "Vo2", the named one by its name; the editor's
    // own vocal is not listed.
    auto& unnamed = addProcessor (2);
    auto& lead = addProcessor (2);
    lead.setInstanceName ("Lead");
    juce::ignoreUnused (unnamed);
    auto& e = open (v);
    // One tick is run before the menu is built; the menu below is expected to list both other
    // vocals.
    e.timerCallback();

    v.applyMeasurementSettings (0, 3.0f);
    // Display mode 1 ticks item 1, Momentary LUFS; the mapping from the cases below is item 1 to
    // mode 1, item 2 to mode 0, item 3 to mode 2.
    v.meterDispMode = 1;
    EXPECT_EQ (lines (e.buildMeterModeMenu()),
               (Lines { "1 Momentary LUFS (400 ms) E T", "2 Short-term LUFS (3 s) E", "3 Integrated LUFS E", "---",
                        "200 Set display range... E", "---", "102 Show Vo2 E T", "103 Show Lead E T" }))
        << show (lines (e.buildMeterModeMenu()));

    v.tooltipLang = 1;
    // Bit 1 hides the instance behind item 102 and bit 2 the one behind item 103, so the bit is
    // the item id minus 101: here "Vo2" loses its tick while "Lead" keeps it.
    v.hiddenVocalMask = 1 << 1;
    EXPECT_EQ (lines (e.buildMeterModeMenu()),
               (Lines { "1 " + ja ("Momentary LUFS（400ミリ秒）") + " E T", "2 " + ja ("Short-term LUFS（3秒）") + " E",
                        "3 " + ja ("Integrated LUFS（積分値）") + " E", "---", "200 " + ja ("表示範囲を設定...") + " E", "---",
                        "102 Vo2" + ja (" を表示") + " E", "103 Lead" + ja (" を表示") + " E T" }))
        << show (lines (e.buildMeterModeMenu()));
    v.tooltipLang = 0;

    // Show / hide through the handler flips exactly one bit.
    e.handleMeterModeMenuResult (102);
    // 102 flips bit 1 off again, leaving 0; 103 then sets bit 2, giving 4.
    EXPECT_EQ (v.hiddenVocalMask.load(), 0);
    e.handleMeterModeMenuResult (103);
    EXPECT_EQ (v.hiddenVocalMask.load(), 1 << 2);
    // 133 would be bit 32 and 100 bit -1; neither changes the mask.
    e.handleMeterModeMenuResult (133);
    e.handleMeterModeMenuResult (100);
    EXPECT_EQ (v.hiddenVocalMask.load(), 1 << 2) << "numbers above 32 cannot be hidden";

    // Display modes.
    for (auto [id, mode, caption] : { std::tuple { 3, 2, "Integrated LUFS" }, std::tuple { 2, 0, "Short-term LUFS" },
                                      std::tuple { 1, 1, "Momentary LUFS" } })
    {
        e.handleMeterModeMenuResult (id);
        EXPECT_EQ (v.meterDispMode.load(), mode);
        EXPECT_EQ (e.railModeButton.getButtonText(), caption);
    }

    // RMS modes: the RMS Time item instead of display modes; the note while measuring.
    v.applyMeasurementSettings (1, 3.0f);
    // In an RMS mode the three display items give way to RMS Time and, while measuring, the
    // disabled note; the range item stays enabled.
    v.runHeldOpen = true;
    EXPECT_EQ (lines (e.buildMeterModeMenu()),
               (Lines { "400 RMS Time: 3.0 s ...", "399 The measurement mode and RMS Time cannot be changed while measuring",
                        "---", "200 Set display range... E", "---", "102 Show Vo2 E T", "103 Show Lead E" }))
        << show (lines (e.buildMeterModeMenu()));
    v.runHeldOpen = false;

    // An Inst instance shows no "Show" items and no second separator.
    auto& instEditor = open (*processors[0]);
    // The Inst editor's menu ends with the range item: no "Show" items and no second separator.
    EXPECT_EQ (lines (instEditor.buildMeterModeMenu()).back(), "200 Set display range... E");
}

TEST_F (EditorMenus, RmsTimePopupClearsItsDragFlagsWhenClosedMidDrag)
{
    addProcessor (1);
    auto& v = addProcessor (2);
    auto& e = open (v);
    // The editor is made visible before the popup opens; the box is then checked to sit inside its
    // bounds.
    e.setVisible (true);
    v.applyMeasurementSettings (1, 3.0f);

    // Item 400 opens the RMS Time call-out; the slider sits two levels down, inside the popup
    // inside the box.
    e.handleMeterModeMenuResult (400);
    auto* box = dynamic_cast<juce::CallOutBox*> (e.openCallOut.getComponent());
    ASSERT_NE (box, nullptr);
    juce::Slider* slider = nullptr;
    for (auto* c : box->getChildren())
        for (auto* cc : c->getChildren())
            if (auto* s = dynamic_cast<juce::Slider*> (cc))
                slider = s;
    ASSERT_NE (slider, nullptr);
    EXPECT_DOUBLE_EQ (slider->getValue(), 3.0);
    EXPECT_EQ (box->getParentComponent(), &e);
    EXPECT_TRUE (e.getLocalBounds().contains (box->getBounds()));

    // A drag from 3.0 to 5.0 records one undo step.
    const auto undoBefore = v.undoStack.size();
    // Twenty steps of 0.1 from 3.1 to 5.0 inside one drag are expected to make a single undo step;
    // the bound 5.0001 keeps the last step despite the rounding of repeated addition.
    slider->onDragStart();
    for (double x = 3.1; x <= 5.0001; x += 0.1)
        slider->setValue (x, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (v.rmsTimeSec.load(), 5.0f);
    EXPECT_EQ (v.undoStack.size(), undoBefore + 1);
    EXPECT_TRUE (v.rmsTimeDragActive.load());

    // The next call-out closes this one while the slider is still held.
    e.handleMeterModeMenuResult (200);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! v.rmsTimeDragActive.load(); }, 2000));
    EXPECT_FALSE (v.rmsTimeDragUndoPending.load());
    EXPECT_NE (openPopup<RangeEditPopup> (e), nullptr);

    // Refused while measuring: nothing opens.
    auto* before = e.openCallOut.getComponent();
    v.runHeldOpen = true;
    e.showRmsTimePopup (e.railModeButton.getScreenBounds());
    EXPECT_EQ (e.openCallOut.getComponent(), before);
    EXPECT_NE (openPopup<RangeEditPopup> (e), nullptr);
    v.runHeldOpen = false;
}

//==============================================================================
TEST_F (EditorMenus, ClosingTheWindowDuringAnRmsTimeDragLeavesTypedChangesTheirOwnSteps)
{
    addProcessor (1);
    auto& v = addProcessor (2);
    v.applyMeasurementSettings (1, 3.0f);

    // Opens the RMS Time call-out through item 400 and returns its slider, or null if no such
    // popup is open.
    auto rmsSlider = [this] (QuorvaneEditor& e) -> juce::Slider*
    {
        e.handleMeterModeMenuResult (400);
        if (auto* popup = openPopup<QuorvaneEditor::RmsTimePopup> (e))
            return &popup->slider;
        return nullptr;
    };

    {
        auto& e = open (v);
        e.setVisible (true);
        auto* slider = rmsSlider (e);
        ASSERT_NE (slider, nullptr);
        slider->onDragStart();
        // Nine steps to 4.0 within one drag leave the drag flag set when the window goes.
        for (double x = 3.1; x <= 4.0001; x += 0.1)
            slider->setValue (x, juce::sendNotificationSync);
        ASSERT_TRUE (v.rmsTimeDragActive.load());
    }
    // The host closes the window with the slider still held; the box goes
    // after the window.
    editors.pop_back();
    pumpMessagesFor (50);
    EXPECT_FALSE (v.rmsTimeDragActive.load());
    EXPECT_FALSE (v.rmsTimeDragUndoPending.load());

    // The window opened again: two typed values are two undo steps.
    auto& e = open (v);
    e.setVisible (true);
    auto* slider = rmsSlider (e);
    ASSERT_NE (slider, nullptr);
    // Values set without a drag start are separate undo steps: 5.0 and 6.5 add two.
    const auto before = v.undoStack.size();
    slider->setValue (5.0, juce::sendNotificationSync);
    slider->setValue (6.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (v.rmsTimeSec.load(), 6.5f);
    EXPECT_EQ (v.undoStack.size(), before + 2);

    // A window and its processor both gone before the box: nothing touches them.
    auto& other = addProcessor (2);
    {
        auto& e2 = open (other);
        e2.setVisible (true);
        auto* s2 = rmsSlider (e2);
        ASSERT_NE (s2, nullptr);
        s2->onDragStart();
        s2->setValue (7.0, juce::sendNotificationSync);
    }
    editors.pop_back();
    processors.pop_back();
    pumpMessagesFor (50);
}

//==============================================================================
TEST_F (EditorMenus, SettingsMenuInBothLanguagesAndItsResults)
{
    auto& inst = addProcessor (1);
    auto& v = addProcessor (2);
    auto& e = open (v);
    // Zoom 1.25 ticks item 25, and the header line reads "Current: 125%".
    e.applyUserZoom (1.25f);
    // A latest release older than the running version adds no "Open release page" item to this
    // first menu.
    AppSettings::get().setLatestSeen ("1.0.0", "https://example.invalid/r");
    v.showTooltips = true;
    v.linkMeasurementToTransport = false;

    // Ids: 11 and 12 language, 2 tooltips, 43 transport link, 3 manual, 20 to 27 zoom presets, 41
    // zoom linking, 4 update checks, 6 the version line, which is disabled.
    EXPECT_EQ (lines (e.buildSettingsMenu()),
               (Lines { "> Tooltip Language", "  11 English E T", "  12 Japanese E", "2 Show tooltips E T",
                        "43 Link measurement to transport E", "3 Open manual E", "> UI Zoom", "  # Current: 125%",
                        "  20 50% E", "  21 75% E", "  22 90% E", "  23 100% E", "  24 110% E", "  25 125% E T", "  26 150% E",
                        "  27 200% E", "  ---", "  41 Apply to all instances E T", "---", "4 Check for updates on launch E",
                        "---", "6 Version info  Version: 1.0.1" }))
        << show (lines (e.buildSettingsMenu()));

    // Japanese, a known newer release, zoom 0.625 (62.5 rounds to even), checks off.
    v.tooltipLang = 1;
    e.applyUserZoom (0.625f);
    // A newer latest release adds item 8 before item 4 in the second menu.
    AppSettings::get().setLatestSeen ("1.2.0", "https://example.invalid/r");
    AppSettings::get().setUpdateChecksEnabled (false);
    v.showTooltips = false;
    EXPECT_EQ (lines (e.buildSettingsMenu()),
               (Lines { "> " + ja ("ツールチップ言語"), "  11 English E", "  12 Japanese E T", "2 " + ja ("ツールチップを表示") + " E",
                        "43 " + ja ("測定を再生・停止に連動") + " E", "3 " + ja ("マニュアルを開く") + " E", "> " + ja ("表示サイズ"),
                        "  # " + ja ("現在") + ": 62%", "  20 50% E", "  21 75% E", "  22 90% E", "  23 100% E", "  24 110% E",
                        "  25 125% E", "  26 150% E", "  27 200% E", "  ---", "  41 " + ja ("全インスタンスに反映") + " E T", "---",
                        "8 " + ja ("リリースページを開く") + " E", "4 " + ja ("起動時に更新を確認") + " E", "---",
                        "6 " + ja ("バージョン情報  Version：1.0.1") }))
        << show (lines (e.buildSettingsMenu()));

    // Language: processor, header toggles and tooltips follow.
    e.handleSettingsMenuResult (11);
    EXPECT_EQ (v.tooltipLang.load(), 0);
    EXPECT_TRUE (e.englishToggle.getToggleState());
    EXPECT_FALSE (e.japaneseToggle.getToggleState());
    EXPECT_TRUE (e.settingsButton.getTooltip().startsWith ("Open the settings menu"));

    // Tooltips on and off: the window exists exactly while they are shown.
    e.handleSettingsMenuResult (2);
    EXPECT_TRUE (v.showTooltips.load());
    ASSERT_NE (e.tooltipWindow, nullptr);
    EXPECT_EQ (e.tooltipWindow->getParentComponent(), &e);
    e.handleSettingsMenuResult (2);
    EXPECT_EQ (e.tooltipWindow, nullptr);

    // Transport link: switching it off drops the starts waiting for playback everywhere.
    e.handleSettingsMenuResult (43);
    EXPECT_TRUE (v.linkMeasurementToTransport.load());
    EXPECT_TRUE (inst.linkMeasurementToTransport.load());
    EXPECT_TRUE (AppSettings::get().linkMeasurementToTransport());
    // Armed and deferred starts are set by hand so the next toggle can be seen to clear them, with
    // the deferred section index reset to -1.
    inst.armedSectionStart = true;
    inst.deferredSectionIndex = 3;
    inst.armedInstStart = true;
    inst.deferredSectionStart = true;
    inst.deferredInstStart = true;
    e.handleSettingsMenuResult (43);
    EXPECT_FALSE (inst.linkMeasurementToTransport.load());
    EXPECT_FALSE (AppSettings::get().linkMeasurementToTransport());
    EXPECT_FALSE (inst.armedSectionStart.load());
    EXPECT_EQ (inst.deferredSectionIndex.load(), -1);
    EXPECT_FALSE (inst.armedInstStart.load() || inst.deferredSectionStart.load() || inst.deferredInstStart.load());

    // Zoom presets and "Apply to all instances".
    auto& other = open (inst);
    e.handleSettingsMenuResult (26);
    EXPECT_FLOAT_EQ (e.userZoom, 1.5f);
    EXPECT_FLOAT_EQ (other.userZoom, 1.5f);
    e.handleSettingsMenuResult (41);
    EXPECT_FALSE (AppSettings::get().zoomLinked());
    // After 41 unlinked the zoom, only this window goes to 50%; relinking with 41 then gives the
    // other window this window's 0.5.
    e.handleSettingsMenuResult (20);
    EXPECT_FLOAT_EQ (e.userZoom, 0.5f);
    EXPECT_FLOAT_EQ (other.userZoom, 1.5f) << "unlinked: the other window keeps its zoom";
    e.handleSettingsMenuResult (41);
    EXPECT_TRUE (AppSettings::get().zoomLinked());
    EXPECT_FLOAT_EQ (other.userZoom, 0.5f) << "linking again carries this window's zoom";

    // Web pages only through the launcher: the manual, and the release page only when openable.
    e.handleSettingsMenuResult (3);
    e.handleSettingsMenuResult (8);
    AppSettings::get().setLatestSeen ("1.2.0", "javascript:alert(1)");
    e.handleSettingsMenuResult (8);
    EXPECT_EQ (launched.joinIntoString ("|"), QuorvaneEditor::manualUrl() + "|https://example.invalid/r");
    EXPECT_TRUE (QuorvaneEditor::manualUrl().startsWith ("https://"));

    // Update checks switch, also from the settings menu; the version line does nothing.
    e.handleSettingsMenuResult (4);
    EXPECT_TRUE (AppSettings::get().updateChecksEnabled());
    e.handleSettingsMenuResult (4);
    EXPECT_FALSE (AppSettings::get().updateChecksEnabled());
    e.handleSettingsMenuResult (6);
    // Zoom goes back to 1.0 so later tests start unzoomed.
    e.applyUserZoom (1.0f);
}

TEST_F (EditorMenus, BellMenuOpensOnlyTheAddressReadWhenItOpened)
{
    addProcessor (1);
    auto& v = addProcessor (2);
    auto& e = open (v);
    AppSettings::get().setUpdateChecksEnabled (true);
    // Item 1 opens the release page; item 3 shows the update-check setting, ticked here because it
    // was just enabled.
    EXPECT_EQ (lines (e.buildBellMenu()),
               (Lines { "1 Open release page E", "---", "3 Check for updates on launch E T" }));
    v.tooltipLang = 1;
    EXPECT_EQ (lines (e.buildBellMenu()),
               (Lines { "1 " + ja ("リリースページを開く") + " E", "---", "3 " + ja ("起動時に更新を確認") + " E T" }));

    // The address is passed to the handler, not read from the settings at that moment; an empty
    // one launches nothing, so only one URL is recorded.
    e.handleBellMenuResult (1, "https://example.invalid/release");
    e.handleBellMenuResult (1, {});
    EXPECT_EQ (launched.joinIntoString ("|"), "https://example.invalid/release");
    // Item 3 toggles the setting off.
    e.handleBellMenuResult (3, {});
    EXPECT_FALSE (AppSettings::get().updateChecksEnabled());
    AppSettings::get().setUpdateChecksEnabled (false);
}

//==============================================================================
namespace
{
/** Types into the open Offset Target popup of an editor and presses OK;
    returns whether the popup accepted (a refusal marks the name field red). */
bool typeAndConfirm (OffsetTargetEditPopup& p, const juce::String& name, const juce::String& lo, const juce::String& hi)
{
    // Fields are set without change notifications, and OK's handler is called directly, as a click
    // would.
    p.nameField.setText (name, false);
    p.minField.setText (lo, false);
    p.maxField.setText (hi, false);
    p.okButton.onClick();
    // Acceptance is read only from the name field's outline: the refusal colour means refused, any
    // other colour accepted.
    return p.nameField.findColour (juce::TextEditor::outlineColourId) != juce::Colour (0xffcc4444);
}
} // namespace

TEST_F (EditorMenus, OffsetTargetCommitsThroughThePopup)
{
    addProcessor (1);
    auto& v = addProcessor (2);
    auto& e = open (v);

    // selectionAfter is the processor's selected target name after the popup closes; "" means
    // none.
    struct Case
    {
        const char* label;
        const char* select;   // selection before the edit ("" none)
        int index;            // -1 new
        const char* name;
        const char* lo;
        const char* hi;
        bool accepted;
        const char* stored;   // "" = nothing stored (the key stays absent)
        const char* selectionAfter;
    };
    // With no key, the list starts as Main and Harmony. Names are trimmed and compared without
    // case, so " nOnE ", "harmony" and a blank name are refused, while "main" may replace Main's
    // own name. Names are cut to 24 characters, reversed ends are swapped, and ends are kept
    // within -12 and 12 with at least 0.5 dB between them: "12", "12" becomes 11.5..12.0.
    const Case cases[] = {
        { "first new stores all three", "", -1, "Lead", "-3", "1", true, "Main -2.0..2.0; Harmony -10.0..-5.0; Lead -3.0..1.0;", "Lead" },
        { "None in any case is refused", "", -1, " nOnE ", "-2", "2", false, "", "" },
        { "a used name is refused", "", -1, "harmony", "-2", "2", false, "", "" },
        { "an empty name is refused", "", -1, "   ", "-2", "2", false, "", "" },
        { "own name in another case", "Main", 0, "main", "-2", "2", true, "main -2.0..2.0; Harmony -10.0..-5.0;", "main" },
        { "30 characters are cut to 24", "", -1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "0", "1", true,
          "Main -2.0..2.0; Harmony -10.0..-5.0; ABCDEFGHIJKLMNOPQRSTUVWX 0.0..1.0;", "ABCDEFGHIJKLMNOPQRSTUVWX" },
        { "reversed ends are ordered", "", 1, "Harmony", "5", "1", true, "Main -2.0..2.0; Harmony 1.0..5.0;", "" },
        { "minimum 12", "", 1, "Harmony", "12", "12", true, "Main -2.0..2.0; Harmony 11.5..12.0;", "" },
        { "far below", "", 1, "Harmony", "-20", "-19", true, "Main -2.0..2.0; Harmony -12.0..-11.5;", "" },
        { "fields without a number keep the initial ends", "", 1, "Harmony", "abc", "", true, "Main -2.0..2.0; Harmony -10.0..-5.0;", "" },
        { "renaming the selected target keeps it selected", "Main", 0, "Lead", "-2", "2", true, "Lead -2.0..2.0; Harmony -10.0..-5.0;", "Lead" },
        { "renaming another target leaves the selection", "Main", 1, "Backing", "-10", "-5", true, "Main -2.0..2.0; Backing -10.0..-5.0;", "Main" },
    };

    for (const auto& c : cases)
    {
        auto& user = *AppSettings::get().properties.getUserSettings();
        user.removeValue ("offsetTargets");
        // Each case sets its selection and reloads the list, so the cases do not depend on each
        // other.
        v.setOffsetTargetName (c.select);
        e.reloadOffsetTargets();

        e.showOffsetTargetEditPopup (c.index, e.offsetTargetButton.getScreenBounds());
        auto* p = openPopup<OffsetTargetEditPopup> (e);
        ASSERT_NE (p, nullptr) << c.label;
        // Fixed width 272, and a height of the title plus 166 pixels.
        EXPECT_EQ (p->getWidth(), 272);
        EXPECT_EQ (p->getHeight(), p->titlePx() + 166);
        EXPECT_EQ (typeAndConfirm (*p, c.name, c.lo, c.hi), c.accepted) << c.label;
        // A refused edit stores nothing, so the key stays absent after it.
        EXPECT_EQ (user.containsKey ("offsetTargets"), juce::String (c.stored).isNotEmpty()) << c.label;
        if (juce::String (c.stored).isNotEmpty())
            EXPECT_EQ (storedTargets(), juce::String (c.stored)) << c.label;
        EXPECT_EQ (selection (v), juce::String (c.selectionAfter)) << c.label;
        // Lets the closed box go before the next case opens a new one.
        pumpMessagesFor (20);
    }

    // The selection shows on the button and the slider.
    EXPECT_EQ (e.offsetTargetButton.getButtonText(), "Main");
    EXPECT_TRUE (e.offsetTargetButton.getToggleState());
    EXPECT_TRUE (e.offsetSlider.showTargetBand);
    EXPECT_FLOAT_EQ (e.offsetSlider.targetBandLo, -2.0f);
    EXPECT_FLOAT_EQ (e.offsetSlider.targetBandHi, 2.0f);
    EXPECT_TRUE (e.offsetTargetButton.getTooltip().startsWith ("Selected target: Main (-2.0 " + ja ("～") + " +2.0 dB). Pick"));

    // Deleting the selected target clears the selection; deleting every target keeps the list empty.
    e.showOffsetTargetEditPopup (0, {});
    openPopup<OffsetTargetEditPopup> (e)->deleteButton.onClick();
    EXPECT_EQ (selection (v), "");
    EXPECT_EQ (e.offsetTargetButton.getButtonText(), "TARGET");
    EXPECT_FALSE (e.offsetSlider.showTargetBand);
    // Index 0 is now Backing; with it gone the stored list is empty, and the menu has only None,
    // New and a disabled Edit item.
    e.showOffsetTargetEditPopup (0, {});
    openPopup<OffsetTargetEditPopup> (e)->deleteButton.onClick();
    EXPECT_TRUE (AppSettings::get().offsetTargets().empty());
    EXPECT_EQ (lines (e.buildOffsetTargetMenu()),
               (Lines { "# OFFSET TARGET", "1 None E T", "---", "2 New target... E", "3 Edit selected..." }));
    pumpMessagesFor (20);
}

TEST_F (EditorMenus, OffsetTargetMenuAndAStoredSelectionThatNoLongerExists)
{
    addProcessor (1);
    auto& v = addProcessor (2);
    // The stored selection names a target that is not in the list.
    v.setOffsetTargetName ("Gone");
    auto& e = open (v);
    EXPECT_EQ (selection (v), "") << "opening the window clears a selection without target";
    EXPECT_EQ (e.offsetTargetButton.getButtonText(), "TARGET");

    const auto tilde = ja (" ～ ");
    // Targets get ids from 100 by position, with the range in the right column; Edit is disabled
    // while None is selected.
    EXPECT_EQ (lines (e.buildOffsetTargetMenu()),
               (Lines { "# OFFSET TARGET", "1 None E T", "100 Main E | -2.0" + tilde + "+2.0 dB",
                        "101 Harmony E | -10.0" + tilde + "-5.0 dB", "---", "2 New target... E", "3 Edit selected..." }));

    // Choosing 101 selects Harmony, and the Edit item then names it and is enabled.
    e.handleOffsetTargetMenuResult (101);
    EXPECT_EQ (selection (v), "Harmony");
    v.tooltipLang = 1;
    EXPECT_EQ (lines (e.buildOffsetTargetMenu()),
               (Lines { "# OFFSET TARGET", "1 None E", "100 Main E | -2.0" + tilde + "+2.0 dB",
                        "101 Harmony E T | -10.0" + tilde + "-5.0 dB", "---", "2 " + ja ("新しいターゲット...") + " E",
                        "3 \"Harmony\"" + ja (" を編集...") + " E" }));
    v.tooltipLang = 0;
    EXPECT_EQ (lines (e.buildOffsetTargetMenu()).back(), "3 Edit \"Harmony\"... E");

    // A restored state naming another target reaches the button on the next tick.
    v.setOffsetTargetName ("Main");
    // The selection changed on the processor shows on the button only after the next tick.
    e.timerCallback();
    EXPECT_EQ (e.offsetTargetButton.getButtonText(), "Main");
    // Item 1 is None: it clears the selection.
    e.handleOffsetTargetMenuResult (1);
    EXPECT_EQ (selection (v), "");
    EXPECT_EQ (e.offsetTargetButton.getButtonText(), "TARGET");
}

TEST_F (EditorMenus, TwoEditorsEditingTheTargetListInTurn)
{
    auto& instProc = addProcessor (1);
    auto& v = addProcessor (2);

    // Each case: editor 1 opens its popup on a target, editor 2 changes the list
    // meanwhile, then editor 1 confirms or deletes.
    struct Case
    {
        const char* label;
        // Index -1 opens the popup for a new target.
        int firstIndex;                                    // target editor 1 opens (-1 new)
        std::function<void (QuorvaneEditor&)> secondEditor; // what editor 2 does meanwhile
        std::function<bool (OffsetTargetEditPopup&)> firstFinishes;
        const char* stored;
    };
    // Returns an action for editor 2 that opens its popup on the given index and asserts that the
    // edit is accepted.
    auto edit2 = [this] (int index, const char* name, const char* lo, const char* hi)
    {
        return [this, index, name, lo, hi] (QuorvaneEditor& e2)
        {
            e2.showOffsetTargetEditPopup (index, {});
            ASSERT_TRUE (typeAndConfirm (*openPopup<OffsetTargetEditPopup> (e2), name, lo, hi));
        };
    };
    auto delete2 = [this] (int index)
    {
        return [this, index] (QuorvaneEditor& e2)
        {
            e2.showOffsetTargetEditPopup (index, {});
            openPopup<OffsetTargetEditPopup> (e2)->deleteButton.onClick();
        };
    };
    auto confirm1 = [] (const char* name, const char* lo, const char* hi)
    { return [=] (OffsetTargetEditPopup& p) { return typeAndConfirm (p, name, lo, hi); }; };
    // Deleting counts as finishing; the case is then judged by the stored list alone.
    auto delete1 = [] (OffsetTargetEditPopup& p) { p.deleteButton.onClick(); return true; };

    // Editor 1's popup is kept open while editor 2 changes the list. For example, in the third
    // case editor 1 opens Harmony at index 1, editor 2 deletes Main, and editor 1's delete still
    // removes Harmony, leaving an empty list, not whatever now sits at index 1.
    const Case cases[] = {
        { "a rename made meanwhile is kept", 0, edit2 (1, "Backing", "-9", "-4"), confirm1 ("Lead", "-1", "1"),
          "Lead -1.0..1.0; Backing -9.0..-4.0;" },
        { "a target deleted meanwhile does not come back", 1, delete2 (0), confirm1 ("Harmony 2", "-10", "-5"),
          "Harmony 2 -10.0..-5.0;" },
        { "deleting after the list moved removes the right target", 1, delete2 (0), delete1, "" },
        { "deleting a target already deleted keeps the rest", 0, delete2 (0), delete1, "Harmony -10.0..-5.0;" },
        { "deleting a target renamed meanwhile keeps it", 0, edit2 (0, "Lead", "-2", "2"), delete1,
          "Lead -2.0..2.0; Harmony -10.0..-5.0;" },
        { "a new name taken meanwhile is refused", -1, edit2 (-1, "Lead", "0", "1"),
          [] (OffsetTargetEditPopup& p) { return ! typeAndConfirm (p, "lead", "0", "1"); },
          "Main -2.0..2.0; Harmony -10.0..-5.0; Lead 0.0..1.0;" },
        { "a target edited after it was deleted elsewhere is kept as the user typed it", 0, delete2 (0),
          confirm1 ("Main", "-3", "3"), "Harmony -10.0..-5.0; Main -3.0..3.0;" },
    };

    for (const auto& c : cases)
    {
        // Every case starts from the built-in list.
        AppSettings::get().properties.getUserSettings()->removeValue ("offsetTargets");
        auto& e1 = open (v);
        auto& e2 = open (instProc);

        e1.showOffsetTargetEditPopup (c.firstIndex, {});
        auto* p1 = openPopup<OffsetTargetEditPopup> (e1);
        ASSERT_NE (p1, nullptr) << c.label;
        c.secondEditor (e2);
        EXPECT_TRUE (c.firstFinishes (*p1)) << c.label;
        EXPECT_EQ (storedTargets(), juce::String (c.stored)) << c.label;
        // After an accepted edit or a delete, editor 1's own list has as many entries as the
        // stored one; refused cases skip this check.
        if (! juce::String (c.label).contains ("refused"))
            EXPECT_EQ (AppSettings::get().offsetTargets().size(), e1.offsetTargets.size()) << c.label << ": editor 1 reloaded";

        // Both editors go before the next case, and the pump deletes their boxes.
        editors.clear();
        pumpMessagesFor (20);
    }
}

//==============================================================================
TEST_F (EditorMenus, DisplayRangePopupsStoreLimitedRanges)
{
    addProcessor (1);
    auto& v = addProcessor (2);
    auto& e = open (v);
    auto& user = *AppSettings::get().properties.getUserSettings();

    struct Case
    {
        bool meter;
        const char* lo;
        const char* hi;
        bool reset;
        bool ok;
        float storedLo, storedHi;
    };
    // Meter ranges keep at least 3 dB, with the top at most 0 and the bottom at least -100: "-10",
    // "-9" becomes -10..-7, and "0", "0" becomes -3..0. Reversed ends are swapped, Reset restores
    // -36..0 for the meter and -30..-6 for Learn History, and Cancel stores nothing.
    const Case cases[] = {
        { true, "-10", "-9", false, true, -10.0f, -7.0f },
        { true, "0", "0", false, true, -3.0f, 0.0f },
        { true, "-200", "-150", false, true, -100.0f, -97.0f },
        { true, "-6", "-30", false, true, -30.0f, -6.0f },
        { true, "-20", "-10", true, true, -36.0f, 0.0f },
        { true, "-20", "-10", true, false, -36.0f, 0.0f },   // cancel: nothing stored (the previous case's defaults)
        { true, "x", "-12", false, true, -36.0f, -12.0f },   // not a number keeps the current value
        { false, "-40", "-20", false, true, -40.0f, -20.0f },
        { false, "-20", "-10", true, true, -30.0f, -6.0f },
    };

    for (const auto& c : cases)
    {
        e.showRangeEditPopup (c.meter, e.railModeButton.getScreenBounds());
        auto* p = openPopup<RangeEditPopup> (e);
        ASSERT_NE (p, nullptr);
        // Fixed width 232, and a height of the title plus 134 pixels.
        EXPECT_EQ (p->getWidth(), 232);
        EXPECT_EQ (p->getHeight(), p->titlePx() + 134);
        p->minField.setText (c.lo, false);
        p->maxField.setText (c.hi, false);
        if (c.reset)
            p->resetButton.onClick();
        (c.ok ? p->okButton : p->cancelButton).onClick();
        const auto* lo = c.meter ? "meterRangeMin" : "learnRangeMin";
        const auto* hi = c.meter ? "meterRangeMax" : "learnRangeMax";
        // Values are read back from the user settings as doubles and compared as floats.
        EXPECT_FLOAT_EQ ((float) user.getDoubleValue (lo), c.storedLo) << c.lo << " " << c.hi;
        EXPECT_FLOAT_EQ ((float) user.getDoubleValue (hi), c.storedHi) << c.lo << " " << c.hi;
        if (c.meter)
        {
            // The stored range reaches the meters (bottom on one, top on the other) or the two
            // charts.
            EXPECT_FLOAT_EQ (e.ownMeter.rangeMinLufs, c.storedLo);
            EXPECT_FLOAT_EQ (e.partnerMeter.rangeMaxLufs, c.storedHi);
        }
        else
        {
            EXPECT_FLOAT_EQ (e.sectionChart.displayMinLufs, c.storedLo);
            EXPECT_FLOAT_EQ (e.instChart.displayMaxLufs, c.storedHi);
        }
        pumpMessagesFor (20);
    }

    // The INST chart's range pill edits the Learn History range of both charts.
    e.instChart.onRangePillClicked();
    auto* p = openPopup<RangeEditPopup> (e);
    ASSERT_NE (p, nullptr);
    p->minField.setText ("-50", false);
    p->maxField.setText ("-10", false);
    p->okButton.onClick();
    EXPECT_FLOAT_EQ (e.sectionChart.displayMinLufs, -50.0f);
    EXPECT_FLOAT_EQ (e.instChart.displayMinLufs, -50.0f);

    // One call-out at a time.
    e.showRangeEditPopup (true, {});
    auto* first = e.openCallOut.getComponent();
    e.showOffsetTargetEditPopup (-1, {});
    pumpMessagesFor (50);
    int boxes = 0;
    for (auto* c : e.getChildren())
        boxes += dynamic_cast<juce::CallOutBox*> (c) != nullptr ? 1 : 0;
    EXPECT_EQ (boxes, 1);
    EXPECT_NE (e.openCallOut.getComponent(), first);
}

//==============================================================================
TEST_F (EditorMenus, EveryControlHasATooltipInBothLanguages)
{
    addProcessor (1);
    auto& v = addProcessor (2);
    auto& e = open (v);

    // The order of this list fixes the indices used below: 3 is the INST tab, 12 Link All, 17
    // settings and 18 the grip.
    std::vector<std::pair<juce::String, juce::SettableTooltipClient*>> controls {
        { "offset slider", &e.offsetSlider }, { "offset value", &e.offsetValue }, { "TARGET", &e.offsetTargetButton },
        { "INST tab", &e.instTab }, { "VOCAL tab", &e.vocalTab }, { "MATCH", &e.matchButton },
        { "meter mode", &e.railModeButton }, { "section chart", &e.sectionChart }, { "INST chart", &e.instChart },
        { "INST measure", &e.instMeasureButton }, { "A/B", &e.abToggle }, { "A/B copy", &e.abCopyButton },
        { "Link All", &e.linkAllButton }, { "all bypass", &e.allBypassButton }, { "all reset", &e.allResetButton },
        { "all link", &e.allLinkButton }, { "all lock", &e.allLockButton }, { "settings", &e.settingsButton },
        { "grip", &e.zoomGrip },
    };
    // Undo, redo and sidebar buttons are checked only when they exist.
    for (auto* b : { e.undoButton.get(), e.redoButton.get(), e.sidebarButton.get() })
        if (b != nullptr)
            controls.push_back ({ b->getName(), b });
    // Sixteen section rows, each with its reset, bypass, link and lock buttons.
    for (int i = 0; i < 16; ++i)
    {
        const auto s = juce::String (i);
        controls.push_back ({ "row " + s, &e.sectionRows[(size_t) i] });
        controls.push_back ({ "reset " + s, &e.rowResetButtons[(size_t) i] });
        controls.push_back ({ "bypass " + s, &e.rowBypassButtons[(size_t) i] });
        controls.push_back ({ "link " + s, &e.rowLinkButtons[(size_t) i] });
        controls.push_back ({ "lock " + s, &e.rowLockButtons[(size_t) i] });
    }

    // Applies a language, then collects every control's tooltip and finally the two range-pill
    // tooltips, so the last entry is the INST chart's pill.
    auto texts = [&] (int lang)
    {
        e.applyTooltips (lang);
        std::vector<juce::String> t;
        for (auto& [name, c] : controls)
            t.push_back (c->getTooltip());
        t.push_back (e.sectionChart.rangePillTooltip);
        t.push_back (e.instChart.rangePillTooltip);
        return t;
    };
    const auto en = texts (0);
    const auto jp = texts (1);
    // Language 2 gives the same texts as 0.
    EXPECT_EQ (texts (2), en) << "any language other than 1 is English";

    // A code point at or above 0x3000 marks wide text: English tooltips must contain none, and
    // Japanese ones at least one.
    auto hasWide = [] (const juce::String& s)
    {
        for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p >= 0x3000)
                return true;
        return false;
    };
    for (size_t i = 0; i < controls.size(); ++i)
    {
        EXPECT_TRUE (en[i].isNotEmpty()) << controls[i].first;
        EXPECT_TRUE (jp[i].isNotEmpty()) << controls[i].first;
        EXPECT_FALSE (hasWide (en[i])) << controls[i].first;
        EXPECT_TRUE (hasWide (jp[i])) << controls[i].first;
    }
    EXPECT_EQ (e.sectionChart.emptyText, "Not measured");
    EXPECT_EQ (e.instChart.emptyText, "Not measured");

    // A few texts word for word, in both languages.
    EXPECT_EQ (en[3], "Measures loudness only and does not change gain. Only one INST instance can be assigned.");
    EXPECT_EQ (jp[3], ja ("ラウドネス測定のみ行い、ゲインは変更しません。1つのみ指定できます。"));
    EXPECT_EQ (en[17], "Open the settings menu (tooltip language, UI zoom, updates, version info, and more).");
    EXPECT_EQ (jp[18], ja ("ドラッグして表示サイズを変更します。"));
    EXPECT_EQ (jp[12], ja ("ON にすると、オフセットスライダーの変更が全セクションに同時適用されます。"));
    EXPECT_EQ (jp.back(), ja ("表示するLUFS範囲を変更"));

    // Without undo, redo and sidebar buttons the rest still changes.
    e.undoButton.reset();
    e.redoButton.reset();
    e.sidebarButton.reset();
    e.applyTooltips (0);
    EXPECT_EQ (e.settingsButton.getTooltip(), en[17]);
}

//==============================================================================
TEST_F (EditorMenus, UpdateBellFromALoopbackServer)
{
    addProcessor (1);
    auto& v = addProcessor (2);

    struct Case
    {
        const char* label;
        int status;
        std::string body;
        bool refused;
        bool bell;
    };
    // Only a newer version in a well-formed 200 answer shows the bell; the same or older versions,
    // a cut-off body, a 500 status and a closed port leave it hidden.
    const Case cases[] = {
        { "newer", 200, R"({"version":"1.0.2","url":"https://example.invalid/quorvane/1.0.2"})", false, true },
        { "same", 200, R"({"version":"1.0.1","url":"https://example.invalid/quorvane/1.0.1"})", false, false },
        { "older", 200, R"({"version":"0.9.7","url":"https://example.invalid/quorvane/0.9.7"})", false, false },
        { "malformed", 200, R"({"version":"1.0.2")", false, false },
        { "server error", 500, R"({"version":"9.0"})", false, false },
        { "refused", 200, "", true, false },
    };

    for (const auto& c : cases)
    {
        auto& s = AppSettings::get();
        s.setLatestSeen ("", "");
        // The last check time is reset to 0 and the latest-seen release cleared, so each case
        // starts unchecked.
        s.setLastUpdateCheckUnix (0);
        s.setUpdateChecksEnabled (false); // the window's own checker must not start on the built-in address
        v.tooltipLang = 0;

        std::unique_ptr<LoopbackHttpServer> server;
        juce::String url;
        // A server is created only to learn a free port and is then destroyed, so the connection
        // is refused.
        if (c.refused)
        {
            // A port that was just free: nothing listens there any more.
            server = std::make_unique<LoopbackHttpServer> (LoopbackHttpServer::Answer {});
            url = server->url();
            server.reset();
        }
        else
        {
            server = std::make_unique<LoopbackHttpServer> (LoopbackHttpServer::Answer { c.status, c.body });
            url = server->url();
        }

        auto& e = open (v);
        EXPECT_FALSE (e.updateBell.isVisible()) << c.label;
        // The window takes the process's shared checker again whenever its
        // layout changes (the first tick does): settle it, then give it a
        // checker that asks the loopback server.
        e.timerCallback();
        e.stopTimer();
        s.setUpdateChecksEnabled (true);
        e.updateChecker->removeChangeListener (&e);
        e.updateChecker = std::make_shared<UpdateChecker> (url);
        e.updateChecker->addChangeListener (&e);
        e.updateChecker->maybeStartCheck();

        if (c.bell)
        {
            // The failure message gives the stored fetch status, latest version, checker state,
            // address and request count.
            ASSERT_TRUE (pumpMessagesUntil ([&] { return e.updateBell.isVisible(); }, 20000))
                << c.label << " " << AppSettings::get().properties.getUserSettings()->getValue ("lastFetchStatus")
                << " " << AppSettings::get().latestSeenVersion() << " " << e.updateChecker->hasNewVersion() << " " << url
                << " requests " << server->requestCount();
            EXPECT_EQ (e.updateBell.getButtonText(), ja ("● Update available"));
            EXPECT_EQ (e.updateBell.getTooltip(), "An update is available.");
            EXPECT_FALSE (e.updateBell.getBounds().isEmpty()) << "laid out in the footer";
            // Index 19 of the settings menu is item 8 when a newer release is known; without one,
            // item 4 takes that place.
            EXPECT_EQ (lines (e.buildSettingsMenu())[19], "8 Open release page E");

            // Switching to Japanese gives the bell a Japanese tooltip too.
            e.handleSettingsMenuResult (12);
            EXPECT_EQ (e.updateBell.getTooltip(), ja ("更新が利用可能です。"));

            // A second window of the process sees the same release.
            auto& second = open (v);
            EXPECT_TRUE (second.updateBell.isVisible());
        }
        else
        {
            // Waits for the check thread to finish, then pumps so its change message is delivered
            // before the bell is checked.
            ASSERT_TRUE (pumpMessagesUntil ([&] { return ! e.updateChecker->isThreadRunning(); }, 20000)) << c.label;
            pumpMessagesFor (200);
            EXPECT_FALSE (e.updateBell.isVisible()) << c.label;
            EXPECT_EQ (lines (e.buildSettingsMenu())[19], "4 Check for updates on launch E T") << c.label;
        }
        // Editors go before the next case replaces the server and settings.
        editors.clear();
    }
    AppSettings::get().setUpdateChecksEnabled (false);
    AppSettings::get().setLatestSeen ("", "");
}

TEST_F (EditorMenus, TargetsAnotherHostSavedMeanwhileStayWhenTargetsAreEditedHere)
{
    auto& v = addProcessor (2);
    auto& e = open (v);
    // Starts the stored list with one target, Main.
    AppSettings::get().setOffsetTargets ({ { "Main", -2.0f, 2.0f } });

    // Another host process, with its own store on the same file, adds a
    // target to the list it read.
    const auto addElsewhere = [] (const char* name)
    {
        // A second store on the same file, covering only the offsetTargets key, appends a "target"
        // element with name, lo and hi attributes to the list it read and saves it.
        SettingsFile other (AppSettings::settingsFileLocation(), { "offsetTargets" });
        auto list = juce::parseXML (other.getValue ("offsetTargets"));
        ASSERT_NE (list, nullptr);
        auto* t = list->createNewChildElement ("target");
        t->setAttribute ("name", name);
        t->setAttribute ("lo", -1.0);
        t->setAttribute ("hi", 1.0);
        other.setValue ("offsetTargets", list->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        ASSERT_TRUE (other.saveIfNeeded());
    };

    addElsewhere ("Theirs");
    e.showOffsetTargetEditPopup (-1, {});
    // Adding Lead here keeps the target saved elsewhere: Main, Theirs, Lead.
    ASSERT_TRUE (typeAndConfirm (*openPopup<OffsetTargetEditPopup> (e), "Lead", "-3", "1"));
    EXPECT_EQ (storedTargets(), "Main -2.0..2.0; Theirs -1.0..1.0; Lead -3.0..1.0;");
    pumpMessagesFor (20);

    addElsewhere ("Backing");
    e.reloadOffsetTargets();
    // After reloading, index 0 is Main; deleting it keeps Theirs and Lead and the Backing saved
    // elsewhere meanwhile.
    e.showOffsetTargetEditPopup (0, {});
    openPopup<OffsetTargetEditPopup> (e)->deleteButton.onClick();
    EXPECT_EQ (storedTargets(), "Theirs -1.0..1.0; Lead -3.0..1.0; Backing -1.0..1.0;");
    pumpMessagesFor (20);
}
