/*
 * Tears down the plug-in's editor window, holds its small helper components, shows and titles the
 * views for the current role, and builds and answers the menus of the settings button, meter mode
 * button and update bell. Each menu is built by a const build method from the processor's atomics
 * and the shared settings, shown asynchronously, and answered by a handle method that switches on
 * item IDs. The asynchronous callbacks reach the editor through a SafePointer, so a result that
 * arrives after the window is gone is dropped. The processor's name and linked-slot list are read
 * under its partnerMutex, while numbers and flags are read as atomics.
 */
#include "editor/PluginEditor.h"

#include "processor/LinkRegistry.h"
#include "settings/AppSettings.h"
#include "settings/NumberText.h"

#include <thread>

#include <algorithm>

//==============================================================================
std::vector<QuorvaneEditor*>& QuorvaneEditor::liveEditors()
{
    // One list for every editor in the process, created on first use. Each editor takes itself out
    // in its destructor.
    static std::vector<QuorvaneEditor*> editors;
    return editors;
}

QuorvaneEditor::~QuorvaneEditor()
{
    auto& live = liveEditors();
    // Erase-remove takes out every entry equal to this editor and does nothing if there is none.
    live.erase (std::remove (live.begin(), live.end(), this), live.end());

    // A call-out box still open must never draw with a look destroyed below.
    if (auto* box = dynamic_cast<juce::CallOutBox*> (openCallOut.getComponent()))
    {
        box->setLookAndFeel (nullptr);
        box->dismiss();
    }
    // Boxes dismissed a moment ago (their deletion is still queued) too.
    // An RMS Time slider held in one of them ends its drag here: the box is
    // deleted after this window, when the processor may be gone as well.
    for (auto* child : getChildren())
        if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
        {
            box->setLookAndFeel (nullptr);
            // Only the box's direct children are checked, and endRmsTimeDrag runs once for each
            // RmsTimePopup found.
            for (auto* content : box->getChildren())
                if (dynamic_cast<RmsTimePopup*> (content) != nullptr)
                    endRmsTimeDrag();
        }

    // Without this, the checker's change messages would keep reaching changeListenerCallback on a
    // destroyed editor.
    if (updateChecker != nullptr)
        updateChecker->removeChangeListener (this);

    // All sixteen rows have four buttons each. Clearing their looks leaves none pointing at a look
    // that is destroyed with the editor.
    for (int i = 0; i < 16; ++i)
        for (auto* b : { &rowBypassButtons[(size_t) i], &rowResetButtons[(size_t) i],
                         &rowLinkButtons[(size_t) i], &rowLockButtons[(size_t) i] })
            b->setLookAndFeel (nullptr);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &updateBell, &englishToggle, &japaneseToggle, &offsetSlider, &instOffsetSlider, &offsetTargetButton,
             &linkAllButton, &abToggle, &abCopyButton, &vocalTab, &instTab })
        c->setLookAndFeel (nullptr);

    // These three are held by pointer and may not have been made, so null ones are skipped.
    for (auto* b : { undoButton.get(), redoButton.get(), sidebarButton.get() })
        if (b != nullptr)
            b->setLookAndFeel (nullptr);

    // The process-wide default look goes back to the library's built-in one.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
    // Stops the timer before the members its callback uses are destroyed.
    stopTimer();
}

//==============================================================================
void QuorvaneEditor::ClickCatcher::mouseDown (const juce::MouseEvent&)
{
    // The callback is optional: with none set, a click does nothing.
    if (onMouseDown)
        onMouseDown();
}

QuorvaneEditor::HoverEditLabel::HoverEditLabel()
{
    // The text cursor shows on hover that the label can be edited.
    setMouseCursor (juce::MouseCursor::IBeamCursor);
}

void QuorvaneEditor::HoverEditLabel::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    // Repaints so that the hover highlight appears.
    repaint();
}

void QuorvaneEditor::HoverEditLabel::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    // Repaints so that the hover highlight goes away.
    repaint();
}

void QuorvaneEditor::HoverEditLabel::paint (juce::Graphics& g)
{
    // No highlight while the label's editor is open, only when it is hovered and idle.
    if (hovered && ! isBeingEdited())
    {
        // ARGB white with an alpha of 0x14 out of 0xff, a faint wash.
        g.setColour (juce::Colour (0x14ffffff));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    }
    // The label's own text is drawn over the highlight.
    juce::Label::paint (g);
}

//==============================================================================
int QuorvaneEditor::currentRole() const
{
    // The parameter's own value: the role listener runs before the processor's
    // raw copy of the value has moved.
    if (roleParameter != nullptr)
        return (int) roleParameter->convertFrom0to1 (roleParameter->getValue());
    // Falls back to the processor's copy when there is no role parameter.
    return proc.getRole();
}

juce::String QuorvaneEditor::ownVocalTitle() const
{
    // The name and whether others are linked are read together under partnerMutex, so they come
    // from the same state.
    juce::String name;
    bool hasOthers = false;
    {
        std::lock_guard<std::mutex> lock (proc.partnerMutex);
        name = proc.instanceName;
        hasOthers = ! proc.otherVocalSlots.empty();
    }

    if (name.isNotEmpty())
        return name;

    // With no own slot the number is 0, which leads to plain "VOCAL".
    const int number = proc.ownSlot != nullptr ? proc.ownSlot->vocalNumber.load() : 0;
    // Example: no name, number 3 and others linked gives "VOCAL3". Number 3 with no others linked
    // gives "VOCAL".
    if (number >= 1 && hasOthers)
        return "VOCAL" + juce::String (number);

    return "VOCAL";
}

void QuorvaneEditor::refreshRoleTabText()
{
    // The tab text is left alone while the rename editor is shown.
    if (renameEditor.isVisible())
        return;

    // The title depends on the name, the Vocal number and whether other Vocal
    // instances are linked; it is only worked out again when one of them moved,
    // so that the periodic refresh takes no lock and builds no text otherwise.
    TitleKey key;
    key.valid = true;
    key.role = currentRole();
    // Only role 2 (Vocal) fills the name, number and linked-count fields. For other roles the key
    // holds the role alone.
    if (key.role == 2 && proc.ownSlot != nullptr)
    {
        // The name is compared by the address of the loaded object. Keeping that object in
        // titleNameSource stops its address from being reused by a different name while it sits in
        // the key.
        auto name = proc.ownSlot->name.load();
        key.name = name.get();
        key.number = proc.ownSlot->vocalNumber.load();
        key.others = proc.otherVocalGeneration.load();
        titleNameSource = std::move (name);
    }

    // The text is also built when the tab is still empty, as on the first call.
    if (! (key == titleKey) || vocalTab.getButtonText().isEmpty())
    {
        titleKey = key;
        juce::String vocalCaption ("VOCAL");
        if (key.role == 2)
        {
            const auto title = ownVocalTitle();
            // Titles longer than six characters keep five and add "...". For example, "VOCAL12"
            // becomes "VOCAL...".
            vocalCaption = title.length() <= 6 ? title : title.substring (0, 5) + "...";
        }

        if (vocalTab.getButtonText() != vocalCaption)
            vocalTab.setButtonText (vocalCaption);
    }

    // The INST tab's caption never changes.
    if (instTab.getButtonText() != "INST")
        instTab.setButtonText ("INST");
}

void QuorvaneEditor::updateRoleVisibility()
{
    // Role 2 is the Vocal view. Role 1 without a role conflict shows either the INST target view
    // (IT) or the INST status view (IS), depending on instTargetUiOpen.
    const int r = currentRole();
    const bool conflict = proc.roleConflict.load();
    const bool instView = proc.instTargetUiOpen.load();
    const bool V = r == 2;
    // The sections sidebar needs both the Vocal view and the sidebar toggle.
    const bool S = V && sidebarVisible;
    const int n = proc.numSections.load();
    const bool IT = r == 1 && ! conflict && instView;
    const bool IS = r == 1 && ! conflict && ! instView;

    offsetSlider.setVisible (V);
    linkAllButton.setVisible (V);
    abToggle.setVisible (true);
    abCopyButton.setVisible (true);
    if (sidebarButton != nullptr)
        sidebarButton->setVisible (V);
    sectionCaption.setVisible (V);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &sectionsHeader, &allCaption, &allBypassButton, &allResetButton, &allLinkButton, &allLockButton })
        c->setVisible (S);

    // Leaving the Vocal view empties the section cells. The refresh writes
    // them only when what they show has changed, and on coming back (a new
    // Vocal's rows rarely change) it would find nothing to write: the texts
    // are due again whatever the records say.
    if (! V)
    {
        for (auto& column : sectionCells)
            for (auto& cell : column)
                cell.setText ({}, juce::dontSendNotification);
        lastRowsTextKey.valid = false;
    }

    // The INST view's texts stay while it is hidden, but are written afresh
    // when it shows again, so that nothing done while it was away is left
    // standing.
    if (! IT)
        lastInstTextKey.valid = false;

    for (int i = 0; i < 16; ++i)
    {
        // There are sixteen rows at most. Rows from index n up are hidden, so n = 3 shows rows 0
        // to 2, and any n of 16 or more shows all sixteen.
        const bool show = V && i < n;
        sectionRows[(size_t) i].setVisible (show);
        for (auto& column : sectionCells)
            column[(size_t) i].setVisible (show);
        rowBypassButtons[(size_t) i].setVisible (show);
        rowResetButtons[(size_t) i].setVisible (show);
        rowLinkButtons[(size_t) i].setVisible (show);
        rowLockButtons[(size_t) i].setVisible (show);
    }

    for (auto& c : columnCaptions)
        c.setVisible (V);

    matchButton.setVisible (V);
    prevSectionButton.setVisible (V);
    nextSectionButton.setVisible (V);

    // The meters and the rail mode button serve both the Vocal view and the INST target view.
    ownMeter.setVisible (V || IT);
    partnerMeter.setVisible (V || IT);
    railModeButton.setVisible (V || IT);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &instMeasureButton, &instTargetCaption, &instLufsCardCaption, &instMatchCaption, &instOffsetCaption,
             &instTotalCaption, &targetLufsValue, &instCardLufsValue, &instMatchValue, &instOffsetValue, &instTotalValue,
             &targetLufsUnit, &instCardLufsUnit, &instMatchUnit, &instOffsetUnit, &instTotalUnit, &instOffsetSlider,
             &instChart, &backToInstStatusButton })
        c->setVisible (IT);

    setInstTargetButton.setVisible (IS);

    statusLabel.setVisible (true);
    instTab.setVisible (true);
    vocalTab.setVisible (true);

    // The language toggles show only outside the Vocal and INST target views.
    const bool langShown = r != 2 && ! IT;
    englishToggle.setVisible (langShown);
    japaneseToggle.setVisible (langShown);
    // tooltipLang 1 means Japanese, and any other value shows English as selected.
    const bool japanese = proc.tooltipLang.load() == 1;
    englishToggle.setToggleState (! japanese, juce::dontSendNotification);
    japaneseToggle.setToggleState (japanese, juce::dontSendNotification);

    // Order matters here: the tab text comes first, then the layout for n sections, then resized
    // places everything before the repaint.
    refreshRoleTabText();
    applyLayoutForNumSections (n);
    resized();
    repaint();
}

//==============================================================================
void QuorvaneEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Every change message, such as one from the update checker, redraws the update UI.
    refreshUpdateUI();
}

//==============================================================================
// Menus of the settings button, the meter mode button and the update bell.

namespace
{
// The Japanese literals are UTF-8 bytes, so they must be decoded as UTF-8 and not read as plain
// char text.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

juce::String oneDecimal (float v) { return qvn::numberText (v, 1); }

const char* const kMeasuringNoteEn = "The measurement mode and RMS Time cannot be changed while measuring";
const char* const kMeasuringNoteJa = "測定中は測定モードとRMS時間を変更できません";

/** Starts the desktop's opener for an address without a shell, so that no
    character of the address is ever interpreted; the child is reaped in the
    background. */
void launchWithDesktopOpener (const juce::String& url)
{
    // An empty address starts nothing.
    if (url.isEmpty())
        return;
    // The address is copied into the lambda, so the detached thread owns its copy and the caller
    // never waits.
    std::thread ([address = url.toStdString()]
                 {
                     juce::ChildProcess opener;
                     // The program and the address go as separate arguments, and the thread waits
                     // at most 60000 ms for the opener to exit.
                     if (opener.start (juce::StringArray { "xdg-open", juce::String (address) }, 0))
                         opener.waitForProcessToFinish (60000);
                 }).detach();
}
} // namespace

std::function<void (const juce::String&)>& QuorvaneEditor::browserLauncher()
{
    // Replaceable launcher that defaults to the desktop opener. Callers check that it is set
    // before calling it.
    static std::function<void (const juce::String&)> launcher = launchWithDesktopOpener;
    return launcher;
}

juce::String QuorvaneEditor::manualUrl()
{
    // The built-in address is trimmed and returned only if isOpenableReleasePageUrl accepts it.
    // Otherwise it is empty, which disables the manual item.
    const auto url = juce::String (QVN_MANUAL_URL).trim();
    return qvn::isOpenableReleasePageUrl (url) ? url : juce::String();
}

juce::PopupMenu QuorvaneEditor::buildMeasurementModeMenu() const
{
    const bool ja = proc.tooltipLang.load() == 1;
    // The mode is clamped to 0..2, so an out-of-range value ticks the nearest item.
    const int m = juce::jlimit (0, 2, proc.measMode.load());
    // The modes are locked while any instance in the registry is measuring, not only this one.
    const bool measuring = LinkRegistry::get().anyMeasurementActive();

    juce::PopupMenu menu;
    menu.setLookAndFeel (const_cast<SettingsMenuLF*> (&menuLook));
    menu.addSectionHeader (ja ? utf8 ("測定モード") : juce::String ("Measurement Mode"));
    // IDs 300 to 302 stand for modes 0 to 2. The handler subtracts 300.
    menu.addItem (300, "LUFS", ! measuring, m == 0);
    menu.addItem (301, "K-weighted RMS", ! measuring, m == 1);
    menu.addItem (302, "Custom Weighted RMS", ! measuring, m == 2);
    if (measuring)
        menu.addItem (399, ja ? utf8 (kMeasuringNoteJa) : juce::String (kMeasuringNoteEn), false, false);
    if (m > 0)
    {
        menu.addSeparator();
        // RMS Time only applies to the two RMS modes (m > 0).
        menu.addItem (400, "RMS Time: " + oneDecimal (proc.rmsTimeSec.load()) + " s ...", ! measuring, false);
    }
    if (m == 2)
        menu.addItem (401, ja ? utf8 ("Custom設定...") : juce::String ("Custom Settings..."), true, false);
    return menu;
}

void QuorvaneEditor::showMeasurementModePopupMenu()
{
    juce::Component::SafePointer<QuorvaneEditor> safe (this);
    // The deletion check closes the menu if the editor goes away, and the SafePointer drops a late
    // result.
    buildMeasurementModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsButton).withDeletionCheck (*this),
                                              [safe] (int result)
                                              {
                                                  if (auto* e = safe.getComponent())
                                                      e->handleMeasurementModeMenuResult (result);
                                              });
}

void QuorvaneEditor::handleMeasurementModeMenuResult (int itemId)
{
    if (itemId >= 300 && itemId <= 302)
    {
        const int n = itemId - 300;
        // Choosing the mode already in use changes nothing.
        if (n == juce::jlimit (0, 2, proc.measMode.load()))
            return;
        // A measurement that started after the menu opened refuses the change silently.
        if (LinkRegistry::get().anyMeasurementActive())
            return;
        // The mode is applied locally first. The broadcast then reads the values back, so other
        // instances get exactly what was applied.
        proc.applyMeasurementSettings (n, proc.rmsTimeSec.load());
        LinkRegistry::get().broadcastMeasurementSettings (&proc, proc.measMode.load(), proc.rmsTimeSec.load());
        refreshMeterModeUi();
        repaint();
    }
    else if (itemId == 400)
    {
        showRmsTimePopup (settingsButton.getScreenBounds());
    }
    else if (itemId == 401)
    {
        openCustomWeightingPanel();
    }
}

void QuorvaneEditor::openCustomWeightingPanel()
{
    // Created over the window on first use, then only shown again; the
    // opening sequence takes the applied weighting and the current language.
    CustomWeightedRmsEditor::openOver (*this, customWeightingPanel, proc);
}

juce::PopupMenu QuorvaneEditor::buildMeterModeMenu() const
{
    const bool ja = proc.tooltipLang.load() == 1;
    // meterDispMode 1 is Momentary, 0 is Short-term and 2 is Integrated, which match items 1, 2
    // and 3.
    const int d = proc.meterDispMode.load();
    const int m = juce::jlimit (0, 2, proc.measMode.load());

    juce::PopupMenu menu;
    menu.setLookAndFeel (const_cast<SettingsMenuLF*> (&menuLook));
    if (m > 0)
    {
        const bool measuring = LinkRegistry::get().anyMeasurementActive();
        menu.addItem (400, "RMS Time: " + oneDecimal (proc.rmsTimeSec.load()) + " s ...", ! measuring, false);
        if (measuring)
            menu.addItem (399, ja ? utf8 (kMeasuringNoteJa) : juce::String (kMeasuringNoteEn), false, false);
    }
    else
    {
        menu.addItem (1, ja ? utf8 ("Momentary LUFS（400ミリ秒）") : juce::String ("Momentary LUFS (400 ms)"), true, d == 1);
        menu.addItem (2, ja ? utf8 ("Short-term LUFS（3秒）") : juce::String ("Short-term LUFS (3 s)"), true, d == 0);
        menu.addItem (3, ja ? utf8 ("Integrated LUFS（積分値）") : juce::String ("Integrated LUFS"), true, d == 2);
    }
    menu.addSeparator();
    menu.addItem (200, ja ? utf8 ("表示範囲を設定...") : juce::String ("Set display range..."), true, false);

    // Only a Vocal instance lists the other Vocals it can show or hide.
    if (currentRole() == 2)
    {
        std::vector<std::shared_ptr<LinkSlot>> slots;
        {
            std::lock_guard<std::mutex> lock (proc.partnerMutex);
            // The slot list is copied under the lock, and the menu is built from the copy without
            // holding it.
            slots = proc.otherVocalSlots;
        }
        if (! slots.empty())
            menu.addSeparator();

        const auto mask = (std::uint32_t) proc.hiddenVocalMask.load();
        for (const auto& slot : slots)
        {
            const int n = slot != nullptr ? slot->vocalNumber.load() : 0;
            // Slots with no number of 1 or more get no item.
            if (n < 1)
                continue;
            auto name = slot->name.load();
            auto label = name != nullptr ? juce::String::fromUTF8 (name->c_str()) : juce::String();
            // An unnamed slot is called "Vo" plus its number, such as "Vo4".
            if (label.isEmpty())
                label = "Vo" + juce::String (n);
            // Bit n-1 of the mask hides Vocal n. The mask covers numbers 1 to 32, and an item is
            // ticked when its Vocal is shown.
            const bool hidden = n <= 32 && (mask & (1u << (n - 1))) != 0;
            menu.addItem (100 + n, ja ? label + utf8 (" を表示") : "Show " + label, true, ! hidden);
        }
    }
    return menu;
}

void QuorvaneEditor::showMeterModeMenu()
{
    juce::Component::SafePointer<QuorvaneEditor> safe (this);
    // No deletion check here: the SafePointer alone drops a result that arrives after the editor
    // is gone.
    buildMeterModeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&railModeButton),
                                        [safe] (int result)
                                        {
                                            if (auto* e = safe.getComponent())
                                                e->handleMeterModeMenuResult (result);
                                        });
}

void QuorvaneEditor::handleMeterModeMenuResult (int itemId)
{
    // ID 0 means the menu was dismissed without a choice.
    if (itemId == 0)
        return;
    if (itemId == 400)
    {
        showRmsTimePopup (railModeButton.getScreenBounds());
    }
    else if (itemId == 200)
    {
        showRangeEditPopup (true, railModeButton.getScreenBounds());
    }
    else if (itemId >= 101 && itemId <= 132)
    {
        // IDs 101 to 132 map to bits 0 to 31. For example, 103 is Vocal 3, bit 2 (value 4), and
        // each choice flips that bit.
        const int bit = 1 << (itemId - 101);
        if ((proc.hiddenVocalMask.load() & bit) != 0)
            proc.hiddenVocalMask.fetch_and (~bit);
        else
            proc.hiddenVocalMask.fetch_or (bit);
        repaint();
    }
    else if (itemId < 100)
    {
        // Maps item 1 to mode 1, item 2 to mode 0 and item 3 to mode 2.
        proc.meterDispMode.exchange (itemId == 1 ? 1 : (itemId == 2 ? 0 : 2));
        refreshMeterModeUi();
        repaint();
    }
}

juce::PopupMenu QuorvaneEditor::buildSettingsMenu() const
{
    const bool ja = proc.tooltipLang.load() == 1;
    auto& store = AppSettings::get();
    auto* look = const_cast<SettingsMenuLF*> (&menuLook);

    juce::PopupMenu language;
    language.setLookAndFeel (look);
    language.addItem (11, "English", true, proc.tooltipLang.load() == 0);
    language.addItem (12, "Japanese", true, proc.tooltipLang.load() == 1);

    juce::PopupMenu zoom;
    zoom.setLookAndFeel (look);
    // The current zoom is shown as a whole percent, so 1.25 shows as 125%.
    const int z = (int) std::nearbyint (userZoom * 100.0f);
    zoom.addSectionHeader ((ja ? utf8 ("現在") : juce::String ("Current")) + ": " + juce::String (z) + "%");
    // The eight presets use IDs 20 to 27. A preset is ticked when it is within 0.01 of the current
    // zoom.
    for (int i = 0; i < 8; ++i)
        zoom.addItem (20 + i, juce::String ((int) std::nearbyint (kZoomPresets[i] * 100.0f)) + "%", true,
                      std::abs (userZoom - kZoomPresets[i]) < 0.01f);
    zoom.addSeparator();
    zoom.addItem (41, ja ? utf8 ("全インスタンスに反映") : juce::String ("Apply to all instances"), true,
                  store.zoomLinked());

    juce::PopupMenu menu;
    menu.setLookAndFeel (look);
    menu.addSubMenu (ja ? utf8 ("ツールチップ言語") : juce::String ("Tooltip Language"), language);
    menu.addItem (2, ja ? utf8 ("ツールチップを表示") : juce::String ("Show tooltips"), true, proc.showTooltips.load());
    menu.addItem (43, ja ? utf8 ("測定を再生・停止に連動") : juce::String ("Link measurement to transport"), true,
                  proc.linkMeasurementToTransport.load());
    // The manual item is disabled when manualUrl is empty.
    menu.addItem (3, ja ? utf8 ("マニュアルを開く") : juce::String ("Open manual"), manualUrl().isNotEmpty(), false);
    menu.addSubMenu (ja ? utf8 ("表示サイズ") : juce::String ("UI Zoom"), zoom);
    menu.addSeparator();
    // The release page item appears only when the checker reports a newer version.
    if (updateChecker != nullptr && updateChecker->hasNewVersion())
        menu.addItem (8, ja ? utf8 ("リリースページを開く") : juce::String ("Open release page"), true, false);
    menu.addItem (4, ja ? utf8 ("起動時に更新を確認") : juce::String ("Check for updates on launch"), true,
                  store.updateChecksEnabled());
    menu.addSeparator();
    // ID 6 is a disabled line that only shows the version.
    menu.addItem (6, ja ? utf8 ("バージョン情報  Version：") + qvn::kCurrentVersion
                        : juce::String ("Version info  Version: ") + qvn::kCurrentVersion,
                  false, false);
    return menu;
}

void QuorvaneEditor::showSettingsPopupMenu()
{
    juce::Component::SafePointer<QuorvaneEditor> safe (this);
    buildSettingsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsButton).withDeletionCheck (*this),
                                       [safe] (int result)
                                       {
                                           if (auto* e = safe.getComponent())
                                               e->handleSettingsMenuResult (result);
                                       });
}

void QuorvaneEditor::handleSettingsMenuResult (int itemId)
{
    auto& settings = AppSettings::get();

    if (itemId == 11 || itemId == 12)
    {
        // The same switch as the header toggles.
        selectLanguage (itemId == 12 ? 1 : 0);
    }
    else if (itemId == 2)
    {
        // Flips the flag, then updates the tooltip window to match.
        proc.showTooltips.store (! proc.showTooltips.load());
        refreshTooltipWindow();
    }
    else if (itemId == 43)
    {
        // The new state is the inverse of this instance's own. It is saved to the settings and
        // then pushed to this and every other registered instance.
        const bool linked = ! proc.linkMeasurementToTransport.load();
        settings.setLinkMeasurementToTransport (linked);

        auto relink = [linked] (QuorvaneProcessor& p)
        {
            // exchange returns the old value, so pending starts are cleared only when the link
            // goes from on to off.
            const bool was = p.linkMeasurementToTransport.exchange (linked);
            if (was && ! linked)
            {
                // Starts that wait for playback would never come once the link is off.
                p.armedSectionStart.exchange (false);
                p.deferredSectionIndex.exchange (-1);
                p.armedInstStart.exchange (false);
                p.deferredSectionStart.exchange (false);
                p.deferredInstStart.exchange (false);
            }
        };
        relink (proc);
        auto& registry = LinkRegistry::get();
        // The registry's mutex is held for the whole walk over its instances.
        std::lock_guard<std::mutex> lock (registry.mutex);
        for (auto* other : registry.instances)
            if (other != nullptr && other != &proc)
                relink (*other);
    }
    else if (itemId == 3)
    {
        const auto url = manualUrl();
        if (url.isNotEmpty() && browserLauncher())
            browserLauncher() (url);
    }
    else if (itemId >= 20 && itemId <= 27)
    {
        // IDs 20 to 27 pick preset indices 0 to 7.
        applyUserZoom (kZoomPresets[itemId - 20]);
    }
    else if (itemId == 41)
    {
        const bool wasLinked = settings.zoomLinked();
        settings.setZoomLinked (! wasLinked);
        // Turning the link on applies the current zoom again. Turning it off leaves the zoom as it
        // is.
        if (! wasLinked)
            applyUserZoom (userZoom);
    }
    else if (itemId == 8)
    {
        if (updateChecker != nullptr)
        {
            // The address is worked out when the item is chosen. The bell menu takes it when the
            // menu opens.
            const auto url = UpdateChecker::openableReleasePageUrl();
            if (url.isNotEmpty() && browserLauncher())
                browserLauncher() (url);
        }
    }
    else if (itemId == 4)
    {
        toggleUpdateChecks();
    }
}

juce::PopupMenu QuorvaneEditor::buildBellMenu() const
{
    const bool ja = proc.tooltipLang.load() == 1;
    juce::PopupMenu menu;
    menu.setLookAndFeel (const_cast<SettingsMenuLF*> (&menuLook));
    menu.addItem (1, ja ? utf8 ("リリースページを開く") : juce::String ("Open release page"), true, false);
    menu.addSeparator();
    menu.addItem (3, ja ? utf8 ("起動時に更新を確認") : juce::String ("Check for updates on launch"), true,
                  AppSettings::get().updateChecksEnabled());
    return menu;
}

void QuorvaneEditor::showBellPopupMenu()
{
    // Without an update checker the bell opens no menu.
    if (updateChecker == nullptr)
        return;
    // Only an address that may be handed to a browser is kept with the menu.
    const auto url = UpdateChecker::openableReleasePageUrl();
    juce::Component::SafePointer<QuorvaneEditor> safe (this);
    buildBellMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&updateBell).withDeletionCheck (*this),
                                   [safe, url] (int result)
                                   {
                                       if (auto* e = safe.getComponent())
                                           e->handleBellMenuResult (result, url);
                                   });
}

void QuorvaneEditor::handleBellMenuResult (int itemId, const juce::String& releaseUrl)
{
    if (itemId == 1)
    {
        if (releaseUrl.isNotEmpty() && browserLauncher())
            browserLauncher() (releaseUrl);
    }
    else if (itemId == 3)
    {
        toggleUpdateChecks();
    }
}

void QuorvaneEditor::toggleUpdateChecks()
{
    auto& settings = AppSettings::get();
    const bool old = settings.updateChecksEnabled();
    settings.setUpdateChecksEnabled (! old);
    // A check starts only when the setting was just switched on.
    if (! old && updateChecker != nullptr)
        updateChecker->maybeStartCheck();
    refreshUpdateUI();
}

void QuorvaneEditor::initMenuAndPopupHandlers()
{
    // The callbacks capture this. The buttons are members of the editor, so they never outlive it.
    settingsButton.onClick = [this] { showSettingsPopupMenu(); };
    settingsButton.onRightClick = [this] { showMeasurementModePopupMenu(); };
    updateBell.onClick = [this] { showBellPopupMenu(); };
    updateBell.onRightClick = [this] { showBellPopupMenu(); };
    railModeButton.onClick = [this] { showMeterModeMenu(); };
    offsetTargetButton.onClick = [this] { showOffsetTargetMenu(); };
    sectionChart.onRangePillClicked = [this] { showRangeEditPopup (false, sectionChart.rangePillScreenBounds()); };
    instChart.onRangePillClicked = [this] { showRangeEditPopup (false, instChart.rangePillScreenBounds()); };
}

std::vector<std::shared_ptr<LinkSlot>> QuorvaneEditor::visibleOtherVocalSlots() const
{
    std::vector<std::shared_ptr<LinkSlot>> slots;
    {
        std::lock_guard<std::mutex> lock (proc.partnerMutex);
        slots = proc.otherVocalSlots;
    }

    const auto mask = (std::uint32_t) proc.hiddenVocalMask.load();
    // Removes only the Vocals whose bit is set in the mask. Slots with no number, null ones
    // included, stay in.
    slots.erase (std::remove_if (slots.begin(), slots.end(), [mask] (const std::shared_ptr<LinkSlot>& s)
                 {
                     const int n = s != nullptr ? s->vocalNumber.load() : 0;
                     return n >= 1 && n <= 32 && (mask & (1u << (n - 1))) != 0;
                 }),
                 slots.end());
    return slots;
}

void QuorvaneEditor::rebuildOtherVocalMeters (int k)
{
    // Seven colours are used in turn, so the eighth column (i = 7) reuses the first one.
    static const juce::uint32 palette[7] = { 0xff5ab4f0, 0xfff5d54a, 0xffe0922f, 0xffb98cf2,
                                             0xfff28cba, 0xff8cf2a8, 0xfff2c08c };
    // A negative count is treated as 0, which removes every extra meter.
    k = juce::jmax (0, k);
    otherVocalMeterCount = k;

    while ((int) otherVocalMeters.size() > k)
        otherVocalMeters.pop_back();

    // New bars take the current range from the settings, and bars already there keep theirs.
    const auto range = AppSettings::get().meterRange();
    while ((int) otherVocalMeters.size() < k)
    {
        auto bar = std::make_unique<VocalMeterBar>();
        bar->setLayout (1);
        bar->setShowScale (false);
        bar->setMarkerText ({});
        bar->setRange (range.low, range.high);
        // A new column joins the meters' own layer, just above the column
        // before it: an open overlay (the weighting panel, the rename click
        // catcher, a call-out) stays above it and keeps its clicks.
        juce::Component* below = otherVocalMeters.empty() ? static_cast<juce::Component*> (&partnerMeter)
                                                          : otherVocalMeters.back().get();
        // Inserts just after the child before it, keeping the columns in order below any overlays.
        addAndMakeVisible (*bar, getIndexOfChildComponent (below) + 1);
        otherVocalMeters.push_back (std::move (bar));
    }

    // Names and their sources are reset to k empty entries, so each one is set again on the next
    // refresh.
    otherVocalNames.assign ((size_t) k, {});
    otherVocalNameSources.assign ((size_t) k, nullptr);

    for (int i = 0; i < k; ++i)
    {
        auto& bar = *otherVocalMeters[(size_t) i];
        // Labels start at Vo2: the bar at index 0 is "Vo2".
        bar.setLabel ("Vo" + juce::String (i + 2));
        bar.setCustomFill (juce::Colour (palette[i % 7]), true);
        // A shift-click resets only this column's meter, and a plain click resets all meters.
        bar.onClick = [this, i] (bool shift)
        {
            if (shift)
                resetOtherVocalMeter (i);
            else
                resetAllMeters();
        };
    }

    layoutFixCount = 0;
    const int w = windowWidthFor (k);
    // setBounds with unchanged bounds would not call resized, so it is called directly to lay out
    // the new columns.
    if (getWidth() == w && getHeight() == kWindowHeight)
        resized();
    else
        setBounds (getX(), getY(), w, kWindowHeight);
}
