/*
 * Builds the plugin's editor window and wires it to the processor. The constructor runs a fixed
 * chain of init steps that style the child components, bind them to parameters and give them
 * handlers. It then reads the section, tooltip language and zoom once every child exists, and
 * starts a 50 ms timer. The rest of the file groups what those handlers call: Offset Target guide
 * ranges kept in shared app settings, call-out popups for display ranges and RMS Time, bilingual
 * tooltips, instance rename, section picking and per-section actions, and the typed-value editors
 * of the Vocal and Inst cards. Handlers mostly read and write the processor's atomics and
 * mutex-guarded fields, and take one undo snapshot before a change they make.
 */
#include "editor/PluginEditor.h"

#include "processor/LinkRegistry.h"
#include "settings/AppSettings.h"
#include "settings/NumberText.h"
#include "ui/OffsetTargetEditPopup.h"
#include "ui/RangeEditPopup.h"

#include <BinaryData.h>

#include <cmath>
#include <optional>

namespace
{
// Parses the image data and turns its pure black into the given colour, so one monochrome asset
// can be drawn in any theme colour. When the data cannot be parsed the result is null and the
// recolour is skipped; callers receive the null.
std::unique_ptr<juce::Drawable> svgDrawable (const char* data, int size, juce::Colour blackBecomes)
{
    auto d = juce::Drawable::createFromImageData (data, (size_t) size);
    if (d != nullptr)
        d->replaceColour (juce::Colours::black, blackBecomes);
    return d;
}

// Parses an icon without recolouring: the icon buttons below tint it themselves through their off
// and on colours.
std::unique_ptr<juce::Drawable> svgIcon (const char* data, int size)
{
    return juce::Drawable::createFromImageData (data, (size_t) size);
}

// Justification, font and text colour in one call; every caption and value label in this file is
// styled through it or through the two wrappers below.
void styleLabel (juce::Label& l, juce::Justification j, juce::Font f, juce::Colour c)
{
    l.setJustificationType (j);
    l.setFont (f);
    l.setColour (juce::Label::textColourId, c);
}

// How far a value label may narrow its text to show all of it.
constexpr float kValueMinScale = 0.6f;

// Large bold numbers, anchored bottom-right so they sit on the same baseline as the unit label
// anchored bottom-left beside them, and allowed to narrow to 60 % before text is cut.
void valueStyle (juce::Label& l, float size)
{
    styleLabel (l, juce::Justification::bottomRight, FlatLookAndFeel::font (size, juce::Font::bold), qvn::theme::kTextCol);
    l.setMinimumHorizontalScale (kValueMinScale);
}

void unitStyle (juce::Label& l, float size)
{
    styleLabel (l, juce::Justification::bottomLeft, FlatLookAndFeel::font (size, juce::Font::bold), qvn::theme::kMutedCol);
}

juce::String offsetParamId (int section)
{
    return "offset_" + juce::String::charToString ((juce::juce_wchar) ('A' + juce::jlimit (0, 15, section)));
}
} // namespace

//==============================================================================
QuorvaneEditor::QuorvaneEditor (QuorvaneProcessor& p)
    : juce::AudioProcessorEditor (p), proc (p)
{
    // The order matters: later steps use what earlier ones built, e.g. initStatusAndUtility binds
    // the slider styled in initOffsetAndRoleControls, and initHeaderActions gives handlers to the
    // undo, redo and sidebar buttons that initHeaderButtons creates.
    initOffsetAndRoleControls();
    initMeterBars();
    initSectionListAndStepper();
    initMatchAndMeterLabels();
    initSectionLabels();
    initDetailCard();
    initOffsetTargetButton();
    initInstCard();
    initInstHandlers();
    initSectionIconsAndFooter();
    initHeaderButtons();
    initStatusAndUtility();
    initHeaderActions();
    initMenuAndPopupHandlers();
    initSectionActions();
    initVocalGainActions();

    // Children without a look of their own draw with the base look, through
    // the editor and as the process default.
    setLookAndFeel (&baseLook);
    juce::LookAndFeel::setDefaultLookAndFeel (&baseLook);

    {
        // The shown section starts at the section parameter rounded to the nearest index and kept
        // within the section count (at least one): 3.6 with three sections rounds to 4 and is held
        // at 2; a negative value gives 0.
        float v = 0.0f;
        if (auto* raw = proc.parameters.getRawParameterValue (ids::section))
            v = raw->load();
        const int r = (int) std::nearbyint (v);
        const int n = juce::jmax (1, proc.numSections.load());
        shownSection = r < 0 ? 0 : juce::jmin (r, n - 1);
    }

    {
        // Tooltip language 1 is Japanese; every other value shows English and is recorded as 0 in
        // shownLang.
        const int lang = proc.tooltipLang.load();
        applyTooltips (lang);
        shownLang = lang == 1 ? 1 : 0;
    }
    // Layout, role views and meter captions are applied only here, after every child exists; the
    // role attachment's callback skipped updateRoleVisibility until then.
    applyLayoutForNumSections (proc.numSections.load());
    updateRoleVisibility();
    refreshMeterModeUi();

    {
        // The store's reader limits the stored zoom to 0.5..2.0 and reads text
        // that is not a number as 1.0.
        const float z = (float) AppSettings::get().editorZoom();
        // The stored zoom is kept even at 1.0, but the editor's scale is only changed when it
        // differs: a stored 1.5 with a host scale of 1 gives a scale factor of 1.5.
        userZoom = z;
        if (z != 1.0f)
            juce::AudioProcessorEditor::setScaleFactor (hostScale * z);
    }

    // The editor joins the list of live editors, is marked as built so callbacks may now refresh
    // views, and starts a 50 ms timer, 20 ticks a second.
    liveEditors().push_back (this);
    constructed = true;
    startTimer (50);
}

//==============================================================================
void QuorvaneEditor::initCaptionLabel (juce::Label& l, const juce::String& text, bool makeVisible)
{
    // Caption labels are muted, bold 16 pt; one made with makeVisible false is added hidden, for
    // the Inst card whose children the role views show later.
    l.setText (text, juce::dontSendNotification);
    styleLabel (l, juce::Justification::centredLeft, FlatLookAndFeel::font (16.0f, juce::Font::bold), qvn::theme::kMutedCol);
    if (makeVisible)
        addAndMakeVisible (l);
    else
        addChildComponent (l);
}

// Sets up the Vocal card's Offset Gain slider, the two role tabs bound to the role parameter, the
// hidden rename field with its full-window click catcher, and the hidden language toggle pair.
void QuorvaneEditor::initOffsetAndRoleControls()
{
    offsetSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    // The slider draws no text box; the section's value is written in the separate offsetValue
    // label.
    offsetSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    offsetSlider.setTextValueSuffix (" dB");
    offsetSlider.setLookAndFeel (&sliderLook);
    addAndMakeVisible (offsetSlider);

    for (auto* tab : { &instTab, &vocalTab })
    {
        tab->setClickingTogglesState (true);
        // Radio group 1 pairs the two tabs, so turning one on turns the other off.
        tab->setRadioGroupId (1);
        tab->setLookAndFeel (&roleTabLook);
    }
    // The Vocal tab shows a text cursor because a double-click on it starts the instance rename
    // wired in initHeaderActions.
    vocalTab.setMouseCursor (juce::MouseCursor::IBeamCursor);
    addAndMakeVisible (instTab);
    addAndMakeVisible (vocalTab);

    roleParameter = proc.parameters.getParameter (ids::role);
    if (auto* roleParam = roleParameter)
    {
        // The callback maps the role value to the tabs by truncation: 1 lights Inst, 2 lights
        // Vocal, and any other value, such as 0, lights neither.
        roleAttachment = std::make_unique<juce::ParameterAttachment> (*roleParam, [this] (float v)
        {
            const int r = (int) v;
            instTab.setToggleState (r == 1, juce::dontSendNotification);
            vocalTab.setToggleState (r == 2, juce::dontSendNotification);
            // While the window is still being built, the constructor's end
            // applies the role's views once everything exists.
            if (constructed)
                updateRoleVisibility();
        });
        // The tab of the current role is lit from the first frame on.
        roleAttachment->sendInitialUpdate();
        // A tab click writes the role as one complete begin/set/end gesture; the toggle states
        // then follow through the attachment's callback rather than through the click itself.
        instTab.onClick = [this] { if (roleAttachment != nullptr) roleAttachment->setValueAsCompleteGesture (1.0f); };
        vocalTab.onClick = [this] { if (roleAttachment != nullptr) roleAttachment->setValueAsCompleteGesture (2.0f); };
    }

    // Transparent fill and outlines, a centred line with no border or indent: the field covers the
    // Vocal tab and should read like the tab's own text.
    renameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    renameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    renameEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    renameEditor.setColour (juce::TextEditor::textColourId, qvn::theme::kTextCol);
    renameEditor.setJustification (juce::Justification::centred);
    renameEditor.setBorder ({});
    renameEditor.setIndents (0, 0);
    renameEditor.setTextToShowWhenEmpty ("name", qvn::theme::kMutedCol);
    addChildComponent (renameEditor);
    // The catcher stays hidden until a rename starts; startInstanceRename then spreads it over the
    // whole window so a click outside the field commits the new name.
    addChildComponent (clickCatcher);

    for (auto* t : { &englishToggle, &japaneseToggle })
    {
        t->setClickingTogglesState (true);
        // Radio group 3 keeps exactly one of the English and Japanese toggles lit when clicked.
        t->setRadioGroupId (3);
        t->setLookAndFeel (&langLook);
        addChildComponent (*t);
    }
}

// The own meter is labelled Vocal and carries the scale; a plain click on either meter resets
// every meter, a Shift-click resets only the meter clicked. The range comes from the stored meter
// range.
void QuorvaneEditor::initMeterBars()
{
    ownMeter.setLayout (1);
    ownMeter.setShowScale (true);
    partnerMeter.setLayout (1);
    ownMeter.setLabel ("Vocal");
    partnerMeter.setLabel ("Inst");
    ownMeter.setMarkerText ({});
    partnerMeter.setMarkerText ({});
    ownMeter.onClick = [this] (bool shift) { if (shift) resetOwnMeterOnly(); else resetAllMeters(); };
    partnerMeter.onClick = [this] (bool shift) { if (shift) resetInstPartnerMeter(); else resetAllMeters(); };
    addAndMakeVisible (ownMeter);
    addAndMakeVisible (partnerMeter);
    applyMeterRange();
}

void QuorvaneEditor::initSectionListAndStepper()
{
    styleLabel (sectionCaption, juce::Justification::centredRight, FlatLookAndFeel::font (10.5f), qvn::theme::kMutedCol);
    sectionCaption.attachToComponent (&sectionRows[0], true);

    // The viewport is told not to delete the content it shows, which is a member of the editor and
    // destroyed with it.
    sectionListViewport.setViewedComponent (&sectionListContent, false);
    // Only a vertical scroll bar: the section list grows downward with the section count.
    sectionListViewport.setScrollBarsShown (true, false);
    sectionListViewport.setScrollBarThickness (8);
    sectionListViewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, qvn::theme::kMutedCol);
    addAndMakeVisible (sectionListViewport);

    // The list content has no painting of its own; the editor draws the rows' background through
    // paintSectionRows.
    sectionListContent.onPaint = [this] (juce::Graphics& g) { paintSectionRows (g); };

    for (auto& row : sectionRows)
    {
        row.setClickingTogglesState (true);
        // Radio group 2 makes the section rows exclusive; their click handlers, set in
        // initSectionActions, decide whether a click really changes the section.
        row.setRadioGroupId (2);
        sectionListContent.addAndMakeVisible (row);
    }

    addAndMakeVisible (prevSectionButton);
    addAndMakeVisible (nextSectionButton);
}

void QuorvaneEditor::initMatchAndMeterLabels()
{
    styleLabel (sectionsHeader, juce::Justification::centredLeft, FlatLookAndFeel::font (18.0f, juce::Font::bold), qvn::theme::kTextCol);
    addAndMakeVisible (sectionsHeader);
    matchButton.setButtonText ("Learn");
    addAndMakeVisible (matchButton);
    addAndMakeVisible (railModeButton);
    // Sets the meter-mode button's caption and the value column captions; the constructor calls it
    // again once every label exists.
    refreshMeterModeUi();
}

void QuorvaneEditor::initSectionLabels()
{
    for (auto& column : sectionCells)
        for (auto& cell : column)
        {
            styleLabel (cell, juce::Justification::centred, FlatLookAndFeel::font (10.5f), qvn::theme::kTextCol);
            sectionListContent.addAndMakeVisible (cell);
        }

    // Ten column captions; captions 0 and 1 are rewritten with the current measurement unit by
    // refreshMeterModeUi.
    static const char* const captions[10] = { "Vocal LUFS", "Inst LUFS", "Learn Time", "Match Gain", "Offset Gain",
                                              "Gain", "Bypass", "Reset", "Offset Link", "Lock" };
    for (int i = 0; i < 10; ++i)
    {
        auto& l = columnCaptions[(size_t) i];
        l.setText (captions[i], juce::dontSendNotification);
        // The four button columns from index 6 on (Bypass, Reset, Offset Link, Lock) are captioned
        // in the text colour, the value columns in the muted colour.
        styleLabel (l, juce::Justification::centredRight, FlatLookAndFeel::font (10.5f),
                    i >= 6 ? qvn::theme::kTextCol : qvn::theme::kMutedCol);
        addAndMakeVisible (l);
    }
}

// Builds the Vocal view's detail card: LUFS captions and large values, the section title and
// badge, the learn status line, the three gain rows and the learn-history chart.
void QuorvaneEditor::initDetailCard()
{
    initCaptionLabel (vocalLufsCaption, "VOCAL LUFS", true);
    initCaptionLabel (instLufsCaption, "INST LUFS", true);

    styleLabel (sectionTitle, juce::Justification::centredLeft, FlatLookAndFeel::font (18.0f, juce::Font::bold), qvn::theme::kTextCol);
    styleLabel (sectionStatusBadge, juce::Justification::centredLeft, FlatLookAndFeel::font (12.0f, juce::Font::bold), qvn::theme::kAccentCol);
    styleLabel (learnStatus, juce::Justification::topLeft, FlatLookAndFeel::font (16.0f), qvn::theme::kMutedCol);
    // The longest status ("Re-measure for Custom RMS") is wider than the line
    // beside the MATCH button: it is narrowed like the value labels rather
    // than cut.
    learnStatus.setMinimumHorizontalScale (kValueMinScale);
    addAndMakeVisible (sectionTitle);
    addAndMakeVisible (sectionStatusBadge);
    addAndMakeVisible (learnStatus);

    for (auto* v : { &vocalLufsValue, &instLufsValue })
    {
        styleLabel (*v, juce::Justification::bottomRight, FlatLookAndFeel::font (39.0f, juce::Font::bold), qvn::theme::kTextCol);
        addAndMakeVisible (*v);
    }
    for (auto* u : { &vocalLufsUnit, &instLufsUnit })
    {
        unitStyle (*u, 16.0f);
        addAndMakeVisible (*u);
    }

    initCaptionLabel (gainDetailCaption, "GAIN DETAIL", true);
    initCaptionLabel (matchGainCaption, "MATCH GAIN", true);
    styleLabel (matchValue, juce::Justification::bottomRight, FlatLookAndFeel::font (36.0f, juce::Font::bold), qvn::theme::kTextCol);
    addAndMakeVisible (matchValue);
    unitStyle (matchUnit, 17.0f);
    addAndMakeVisible (matchUnit);
    initCaptionLabel (offsetGainCaption, "OFFSET GAIN", true);
    unitStyle (offsetUnit, 17.0f);
    addAndMakeVisible (offsetUnit);
    styleLabel (offsetValue, juce::Justification::bottomRight, FlatLookAndFeel::font (36.0f, juce::Font::bold), qvn::theme::kTextCol);
    // Only a double-click opens the label's inline editor; a single click does nothing and losing
    // focus does not discard the text.
    offsetValue.setEditable (false, true, false);
    addAndMakeVisible (offsetValue);
    initCaptionLabel (totalGainCaption, "TOTAL GAIN", true);
    styleLabel (totalValue, juce::Justification::bottomRight, FlatLookAndFeel::font (36.0f, juce::Font::bold), qvn::theme::kTextCol);
    addAndMakeVisible (totalValue);
    unitStyle (totalUnit, 17.0f);
    addAndMakeVisible (totalUnit);

    // This tooltip is picked once by the language at build time; applyTooltips replaces it on
    // every later language switch.
    sectionChart.rangePillTooltip = proc.tooltipLang.load() == 1
                                        ? juce::String::fromUTF8 ("\xe8\xa1\xa8\xe7\xa4\xba\xe3\x81\x99\xe3\x82\x8b" "LUFS"
                                                                  "\xe7\xaf\x84\xe5\x9b\xb2\xe3\x82\x92\xe5\xa4\x89\xe6\x9b\xb4")
                                        : juce::String ("Change the displayed LUFS range");
    addAndMakeVisible (sectionChart);
    // Sets the display limits of both charts from the stored learn range, so the Inst chart added
    // later starts with the same limits.
    applyLearnRange();
}

void QuorvaneEditor::showLearnStatus (const juce::String& text)
{
    // A label draws its text in its one font without fallback, and JetBrains
    // Mono has no kana or kanji: a Japanese status takes IBM Plex Sans JP, a
    // little larger so that its Latin letters match the mono face's.
    const auto font = FlatLookAndFeel::needsJapaneseFace (text) ? FlatLookAndFeel::jpFont (18.0f) : FlatLookAndFeel::font (16.0f);
    // The font is set only when face or height differ, so repeated calls with text of the same
    // script do not re-set the label's font.
    if (learnStatus.getFont().getTypefacePtr() != font.getTypefacePtr() || learnStatus.getFont().getHeight() != font.getHeight())
        learnStatus.setFont (font);
    learnStatus.setText (text, juce::dontSendNotification);
}

// The button does not toggle on click; applyOffsetTargetSelection sets its toggle state to show
// whether a stored target is found in the list.
void QuorvaneEditor::initOffsetTargetButton()
{
    offsetTargetButton.setClickingTogglesState (false);
    offsetTargetButton.setLookAndFeel (&targetButtonLook);
    addAndMakeVisible (offsetTargetButton);
    reloadOffsetTargets();
}

// Builds the Inst view's card with every child hidden: target button pair, Learn button, Target
// LUFS and Inst LUFS values, gain rows, the Inst Offset slider and the Inst chart; the role views
// show them.
void QuorvaneEditor::initInstCard()
{
    setInstTargetButton.style = 0;
    backToInstStatusButton.style = 1;
    addChildComponent (setInstTargetButton);
    addChildComponent (backToInstStatusButton);
    instMeasureButton.setButtonText ("Learn");
    addChildComponent (instMeasureButton);

    initCaptionLabel (instTargetCaption, "TARGET LUFS", false);
    initCaptionLabel (instLufsCardCaption, "INST LUFS", false);
    valueStyle (targetLufsValue, 39.0f);
    targetLufsValue.setEditable (false, true, false);
    addChildComponent (targetLufsValue);
    unitStyle (targetLufsUnit, 16.0f);
    addChildComponent (targetLufsUnit);
    unitStyle (instCardLufsUnit, 16.0f);
    addChildComponent (instCardLufsUnit);
    valueStyle (instCardLufsValue, 39.0f);
    addChildComponent (instCardLufsValue);

    initCaptionLabel (instMatchCaption, "MATCH GAIN", false);
    valueStyle (instMatchValue, 36.0f);
    addChildComponent (instMatchValue);
    unitStyle (instMatchUnit, 17.0f);
    addChildComponent (instMatchUnit);
    initCaptionLabel (instOffsetCaption, "OFFSET GAIN", false);
    unitStyle (instOffsetUnit, 17.0f);
    addChildComponent (instOffsetUnit);
    valueStyle (instOffsetValue, 36.0f);
    instOffsetValue.setEditable (false, true, false);
    addChildComponent (instOffsetValue);
    initCaptionLabel (instTotalCaption, "TOTAL GAIN", false);
    valueStyle (instTotalValue, 36.0f);
    addChildComponent (instTotalValue);
    unitStyle (instTotalUnit, 17.0f);
    addChildComponent (instTotalUnit);

    instOffsetSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    instOffsetSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    instOffsetSlider.setTextValueSuffix (" dB");
    instOffsetSlider.setLookAndFeel (&sliderLook);
    addChildComponent (instOffsetSlider);
    // The slider is attached only when the instOffset parameter exists; otherwise it moves without
    // writing anything.
    if (proc.parameters.getParameter (ids::instOffset) != nullptr)
        instOffsetAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            proc.parameters, ids::instOffset, instOffsetSlider);

    instChart.instView = true;
    addChildComponent (instChart);
}

void QuorvaneEditor::initSectionIconsAndFooter()
{
    // Each of the 16 rows gets four icon buttons. Bypass and Lock toggle on click; Reset and Link
    // do not, as their handlers act on the processor and Link's colour is set from its group.
    for (int i = 0; i < 16; ++i)
    {
        auto& bypass = rowBypassButtons[(size_t) i];
        bypass.setOffDrawable (svgIcon (BinaryData::icon_bypass_svg, BinaryData::icon_bypass_svgSize));
        // Bypass draws in the text colour while off and dims to the muted colour when on, so a
        // bypassed row looks inactive.
        bypass.setOffColour (qvn::theme::kTextCol);
        bypass.setOnColour (qvn::theme::kMutedCol);
        bypass.setClickingTogglesState (true);
        bypass.hoverBrighten = false;

        auto& reset = rowResetButtons[(size_t) i];
        reset.setOffDrawable (svgIcon (BinaryData::icon_reset_svg, BinaryData::icon_reset_svgSize));
        reset.setOffColour (qvn::theme::kMutedCol);

        auto& link = rowLinkButtons[(size_t) i];
        link.setOffDrawable (svgIcon (BinaryData::icon_link_svg, BinaryData::icon_link_svgSize));
        link.setOffColour (qvn::theme::kMutedCol);
        link.hoverBrighten = false;

        auto& lock = rowLockButtons[(size_t) i];
        // Lock swaps icons: the open padlock while off, the closed one while on.
        lock.setOffDrawable (svgIcon (BinaryData::icon_unlock_svg, BinaryData::icon_unlock_svgSize));
        lock.setOnDrawable (svgIcon (BinaryData::icon_lock_svg, BinaryData::icon_lock_svgSize));
        lock.setOffColour (qvn::theme::kMutedCol);
        lock.setOnColour (qvn::theme::kTextCol);
        lock.setClickingTogglesState (true);
        lock.hoverBrighten = false;

        for (auto* b : { &bypass, &reset, &link, &lock })
            sectionListContent.addAndMakeVisible (*b);
    }

    styleLabel (allCaption, juce::Justification::centredRight, FlatLookAndFeel::font (14.0f, juce::Font::bold), qvn::theme::kMutedCol);
    addAndMakeVisible (allCaption);

    // The footer's all-sections buttons reuse the row icons, all tinted muted; the Link one is
    // recoloured by its group in initSectionActions.
    allBypassButton.setOffDrawable (svgIcon (BinaryData::icon_bypass_svg, BinaryData::icon_bypass_svgSize));
    allResetButton.setOffDrawable (svgIcon (BinaryData::icon_reset_svg, BinaryData::icon_reset_svgSize));
    allLinkButton.setOffDrawable (svgIcon (BinaryData::icon_link_svg, BinaryData::icon_link_svgSize));
    allLockButton.setOffDrawable (svgIcon (BinaryData::icon_unlock_svg, BinaryData::icon_unlock_svgSize));
    for (auto* b : { &allBypassButton, &allResetButton, &allLinkButton, &allLockButton })
    {
        b->setOffColour (qvn::theme::kMutedCol);
        addAndMakeVisible (*b);
    }
}

void QuorvaneEditor::initHeaderButtons()
{
    abToggle.setClickingTogglesState (true);
    abToggle.setLookAndFeel (&abLook);
    addAndMakeVisible (abToggle);
    abCopyButton.setLookAndFeel (&titleButtonLook);
    addAndMakeVisible (abCopyButton);

    // The logo is drawn in the muted colour and the title text in the text colour.
    logoDrawable = svgDrawable (BinaryData::brand_logo_svg, BinaryData::brand_logo_svgSize, qvn::theme::kMutedCol);
    titleDrawable = svgDrawable (BinaryData::title_text_svg, BinaryData::title_text_svgSize, qvn::theme::kTextCol);

    // One light image for every state; the edge indent of 6 draws the icon
    // 16 px square in the 28 px button.
    auto makeIconButton = [this] (const char* name, const char* data, int size)
    {
        // The same recoloured image serves every button state; setImages keeps its own copy, so
        // the local drawable may go out of scope.
        auto image = svgDrawable (data, size, qvn::theme::kTextCol);
        auto b = std::make_unique<juce::DrawableButton> (name, juce::DrawableButton::ImageFitted);
        b->setImages (image.get());
        b->setEdgeIndent (6);
        b->setLookAndFeel (&titleButtonLook);
        addAndMakeVisible (*b);
        return b;
    };
    undoButton = makeIconButton ("undo", BinaryData::undo_icon_svg, BinaryData::undo_icon_svgSize);
    redoButton = makeIconButton ("redo", BinaryData::redo_icon_svg, BinaryData::redo_icon_svgSize);
    sidebarButton = makeIconButton ("sidebar", BinaryData::panelleft_svg, BinaryData::panelleft_svgSize);
    // Undo and Redo start disabled.
    undoButton->setEnabled (false);
    redoButton->setEnabled (false);

    // The sidebar state comes from the app settings; the toggle is set to it without notification,
    // so no click handler runs during construction.
    sidebarVisible = AppSettings::get().sidebarVisible();
    sidebarButton->setClickingTogglesState (true);
    sidebarButton->setToggleState (sidebarVisible, juce::dontSendNotification);

    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setFont (FlatLookAndFeel::dinFont (11.5f).withExtraKerningFactor (0.07f));
    statusLabel.setBorderSize ({});
    addAndMakeVisible (statusLabel);
}

void QuorvaneEditor::initStatusAndUtility()
{
    linkAllButton.setClickingTogglesState (true);
    // Link All starts from the processor's current flag without sending a click.
    linkAllButton.setToggleState (proc.linkOffsets.load(), juce::dontSendNotification);
    addAndMakeVisible (linkAllButton);

    {
        // Same rounding and clamping of the section parameter as in the constructor, so the Offset
        // Gain slider is first bound to the section the window will show.
        float v = 0.0f;
        if (auto* raw = proc.parameters.getRawParameterValue (ids::section))
            v = raw->load();
        const int r = (int) std::nearbyint (v);
        const int n = juce::jmax (1, proc.numSections.load());
        rebindOffsetSlider (r < 0 ? 0 : juce::jmin (r, n - 1));
    }

    settingsButton.kind = 6;
    addAndMakeVisible (settingsButton);

    refreshTooltipWindow();

    // The bell is added visible here; refreshUpdateUI, reached from applyTooltips, hides it until
    // an update is reported.
    updateBell.setLookAndFeel (&bellLook);
    updateBell.setColour (juce::TextButton::textColourOffId, qvn::theme::kOrangeCol);
    offsetSlider.setLookAndFeel (&sliderLook);
    linkAllButton.setLookAndFeel (&linkAllLook);
    addAndMakeVisible (updateBell);

    // A drag starts from the zoom in force and the window's size on screen, which is the logical
    // size times user zoom times host scale.
    zoomGrip.onDragStart = [this]
    {
        zoomDragStartZoom = userZoom;
        zoomDragStartWidth = (float) getWidth() * (userZoom * hostScale);
        zoomDragStartHeight = (float) getHeight() * (userZoom * hostScale);
    };
    zoomGrip.onDrag = [this] (int dx, int dy)
    {
        // Prevents a division by a zero or near-zero start size.
        if (zoomDragStartWidth <= 1.0f || zoomDragStartHeight <= 1.0f)
            return;
        // The new zoom scales the start zoom by the mean of the width and height growth: 800 × 600
        // on screen at zoom 1 dragged by 80 and 60 gives (880/800 + 660/600) / 2 = 1.1.
        float z = zoomDragStartZoom * 0.5f * ((zoomDragStartWidth + (float) dx) / zoomDragStartWidth
                                              + (zoomDragStartHeight + (float) dy) / zoomDragStartHeight);
        // Snaps to steps of 0.005 within 0.5..2.0: below 0.5 the step count is 100, giving 0.5;
        // above 2.0 it is capped at 400; 1.1037 becomes 220.74, rounds to 221, giving 1.105.
        const float q = z < 0.5f ? 100.0f : juce::jmin (z, 2.0f) / 0.005f;
        z = (float) std::nearbyint (q) * 0.005f;
        // During the drag only the local zoom is applied; the drag's end passes the final value to
        // applyUserZoom.
        applyUserZoomLocal (z);
    };
    zoomGrip.onDragEnd = [this] { applyUserZoom (userZoom); };
    zoomGrip.setMouseCursor (juce::MouseCursor::BottomRightCornerResizeCursor);
    addAndMakeVisible (zoomGrip);
}

//==============================================================================
void QuorvaneEditor::applyMeterRange()
{
    // Pushes the stored meter range to the own meter, the partner meter and each other-vocal
    // meter, so every bar uses the same scale.
    const auto range = AppSettings::get().meterRange();
    ownMeter.setRange (range.low, range.high);
    partnerMeter.setRange (range.low, range.high);
    for (auto& m : otherVocalMeters)
        m->setRange (range.low, range.high);
}

void QuorvaneEditor::applyLearnRange()
{
    // Both learn-history charts take the stored learn range as their display limits and repaint.
    const auto range = AppSettings::get().learnRange();
    for (auto* chart : { &sectionChart, &instChart })
    {
        chart->displayMinLufs = range.low;
        chart->displayMaxLufs = range.high;
        chart->repaint();
    }
}

// Re-reads the shared target list. A stored selection naming no entry (compared without case) is
// cleared in the processor, so the instance never keeps a name the list has lost.
void QuorvaneEditor::reloadOffsetTargets()
{
    offsetTargets = AppSettings::get().offsetTargets();

    juce::String stored;
    {
        // The selected target's name is shared under partnerMutex, so it is copied out under the
        // lock before use.
        std::lock_guard<std::mutex> lock (proc.partnerMutex);
        stored = proc.offsetTarget;
    }
    if (stored.isNotEmpty()
        && std::none_of (offsetTargets.begin(), offsetTargets.end(),
                         [&] (const qvn::OffsetTarget& t) { return t.name.equalsIgnoreCase (stored); }))
        proc.setOffsetTargetName ({});

    // Clearing the flag stops applyOffsetTargetSelection from skipping, so the button and band
    // follow the list just read even when the name is unchanged.
    offsetTargetSelected = false;
    applyOffsetTargetSelection();
}

//==============================================================================
// Offset Targets, display ranges and the RMS Time popup.

namespace
{
juce::String fromUtf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Index of the entry whose name matches without case, or -1. An empty name returns -1 at once, so
// an empty selection never matches any entry.
int findTargetByName (const std::vector<qvn::OffsetTarget>& list, const juce::String& name)
{
    if (name.isEmpty())
        return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name.equalsIgnoreCase (name))
            return (int) i;
    return -1;
}

void normaliseTargetRange (float& lo, float& hi)
{
    if (! std::isfinite (lo)) lo = -2.0f;
    if (! std::isfinite (hi)) hi = 2.0f;
    const float l = juce::jlimit (-12.0f, 11.5f, juce::jmin (lo, hi));
    const float h = juce::jmax (l + 0.5f, juce::jmin (juce::jmax (lo, hi), 12.0f));
    lo = l;
    hi = h;
}
} // namespace

juce::String qvn::uiText::offsetTargetButtonTooltip (int language, const juce::String& name, const juce::String& rangeText)
{
    // Language 1 gives the Japanese text, any other the English one; a selected name adds a
    // lead-in with its range, otherwise a no-target lead-in precedes the same description.
    if (language == 1)
        return (name.isNotEmpty() ? fromUtf8 ("選択中のターゲット: ") + name + " (" + rangeText + fromUtf8 (")。")
                                  : fromUtf8 ("ターゲット未選択。"))
               + fromUtf8 ("Offset Gain の目安範囲 (ターゲット) を選びます。選ぶとその範囲がスライダー上で光ります。"
                           "メニューから新しいターゲットの作成、選択中の名前・範囲の編集、削除ができます。"
                           "ターゲットは全インスタンス共通で、どれを選んでいるかはインスタンスごとにプロジェクトへ保存されます。"
                           "表示のみで、値には影響しません。");
    return (name.isNotEmpty() ? "Selected target: " + name + " (" + rangeText + "). " : juce::String ("No target selected. "))
           + "Pick an Offset Gain guide range (target); the chosen range lights up on the slider. The menu also creates a "
             "new target and renames, re-ranges or deletes the selected one. Targets are shared by every instance; the "
             "selection is saved per instance with the project. Display only - the value is never changed.";
}

juce::String QuorvaneEditor::offsetTargetRangeText (const qvn::OffsetTarget& t)
{
    // Only ends above zero get a "+" here; zero gets none, and negative ends carry whatever sign
    // numberText writes.
    auto end = [] (float v) { return (v > 0.0f ? "+" : "") + qvn::numberText (v, 1); };
    return end (t.lo) + fromUtf8 (" ～ ") + end (t.hi) + " dB";
}

juce::String QuorvaneEditor::offsetTargetButtonTooltipText (int language) const
{
    juce::String stored;
    {
        std::lock_guard<std::mutex> lock (proc.partnerMutex);
        stored = proc.offsetTarget;
    }
    // A stored name not in the list is described as no selection.
    const int i = findTargetByName (offsetTargets, stored);
    if (i < 0)
        return qvn::uiText::offsetTargetButtonTooltip (language, {}, {});
    const auto& t = offsetTargets[(size_t) i];
    return qvn::uiText::offsetTargetButtonTooltip (language, t.name, offsetTargetRangeText (t));
}

// Shows the stored selection on the button and the slider's band. It returns at once when the name
// equals the one last applied, so callers that changed the list must clear offsetTargetSelected
// first, as reloadOffsetTargets does.
void QuorvaneEditor::applyOffsetTargetSelection()
{
    juce::String n;
    {
        std::lock_guard<std::mutex> lock (proc.partnerMutex);
        n = proc.offsetTarget;
    }
    if (offsetTargetSelected && selectedOffsetTarget == n)
        return;
    selectedOffsetTarget = n;
    offsetTargetSelected = true;

    const int i = findTargetByName (offsetTargets, n);
    // The button is lit only while the stored name is found in the list.
    offsetTargetButton.setToggleState (i >= 0, juce::dontSendNotification);
    if (i >= 0)
    {
        const auto& t = offsetTargets[(size_t) i];
        offsetSlider.targetBandLo = t.lo;
        offsetSlider.targetBandHi = t.hi;
        offsetSlider.showTargetBand = true;
        offsetSlider.repaint();
        // Texts and repaints change only when they differ, so repeated calls with the same
        // selection cost little.
        if (offsetTargetButton.getButtonText() != t.name)
            offsetTargetButton.setButtonText (t.name);
    }
    else
    {
        if (offsetSlider.showTargetBand)
        {
            offsetSlider.showTargetBand = false;
            offsetSlider.repaint();
        }
        if (offsetTargetButton.getButtonText() != "TARGET")
            offsetTargetButton.setButtonText ("TARGET");
    }
    // The tooltip is rebuilt on every applied selection, in the language in force at that moment.
    offsetTargetButton.setTooltip (offsetTargetButtonTooltipText (proc.tooltipLang.load()));
}

// Reloads first, so the entries and the tick follow the stored list and selection. Item ids: 1
// None, 2 New, 3 Edit, and 100 + k for entry k; the range text fills the shortcut column.
juce::PopupMenu QuorvaneEditor::buildOffsetTargetMenu()
{
    reloadOffsetTargets();
    const bool ja = proc.tooltipLang.load() == 1;
    juce::String stored;
    {
        std::lock_guard<std::mutex> lock (proc.partnerMutex);
        stored = proc.offsetTarget;
    }
    const int selected = findTargetByName (offsetTargets, stored);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLook);
    menu.addSectionHeader ("OFFSET TARGET");
    menu.addItem (1, "None", true, selected < 0);
    for (size_t k = 0; k < offsetTargets.size(); ++k)
    {
        juce::PopupMenu::Item item (offsetTargets[k].name);
        item.itemID = 100 + (int) k;
        item.shortcutKeyDescription = offsetTargetRangeText (offsetTargets[k]);
        item.isTicked = (int) k == selected;
        menu.addItem (item);
    }
    menu.addSeparator();
    menu.addItem (2, ja ? fromUtf8 ("新しいターゲット...") : juce::String ("New target..."), true, false);
    juce::String editText;
    if (selected >= 0)
        editText = ja ? "\"" + stored + "\"" + fromUtf8 (" を編集...") : "Edit \"" + stored + "\"...";
    else
        editText = ja ? fromUtf8 ("選択中を編集...") : juce::String ("Edit selected...");
    // The edit item is greyed out when no stored target is found.
    menu.addItem (3, editText, selected >= 0, false);
    return menu;
}

void QuorvaneEditor::showOffsetTargetMenu()
{
    // The menu is asynchronous; its callback holds a SafePointer and does nothing once the editor
    // is deleted.
    juce::Component::SafePointer<QuorvaneEditor> safe (this);
    buildOffsetTargetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&offsetTargetButton).withMinimumWidth (232),
                                           [safe] (int result)
                                           {
                                               if (auto* e = safe.getComponent())
                                                   e->handleOffsetTargetMenuResult (result);
                                           });
}

void QuorvaneEditor::handleOffsetTargetMenuResult (int itemId)
{
    // An id of 0, a dismissed menu, matches no branch and changes nothing.
    if (itemId == 1)
    {
        proc.setOffsetTargetName ({});
        applyOffsetTargetSelection();
    }
    else if (itemId == 2)
    {
        showOffsetTargetEditPopup (-1, offsetTargetButton.getScreenBounds());
    }
    else if (itemId == 3)
    {
        // The stored name is read again: another editor may have changed the selection while the
        // menu was open.
        juce::String stored;
        {
            std::lock_guard<std::mutex> lock (proc.partnerMutex);
            stored = proc.offsetTarget;
        }
        const int k = findTargetByName (offsetTargets, stored);
        if (k >= 0)
            showOffsetTargetEditPopup (k, offsetTargetButton.getScreenBounds());
    }
    else if (itemId >= 100 && itemId - 100 < (int) offsetTargets.size())
    {
        proc.setOffsetTargetName (offsetTargets[(size_t) (itemId - 100)].name);
        applyOffsetTargetSelection();
    }
}

void QuorvaneEditor::showOffsetTargetEditPopup (int index, juce::Rectangle<int> anchorScreenBounds)
{
    // Reloads before checking the index, so a stale index past the end returns without a popup; -1
    // means a new target, starting with an empty name and -2..+2 dB.
    reloadOffsetTargets();
    const bool editing = index >= 0;
    if (index >= (int) offsetTargets.size())
        return;

    const bool ja = proc.tooltipLang.load() == 1;
    OffsetTargetEditPopup::Strings s;
    s.title = editing ? (ja ? fromUtf8 ("ターゲットを編集") : juce::String ("Edit Target"))
                      : (ja ? fromUtf8 ("新しいターゲット") : juce::String ("New Target"));
    s.nameLabel = ja ? fromUtf8 ("名前") : juce::String ("Name");
    s.minLabel = ja ? fromUtf8 ("最小") : juce::String ("Min");
    s.maxLabel = ja ? fromUtf8 ("最大") : juce::String ("Max");
    s.deleteLabel = ja ? fromUtf8 ("削除") : juce::String ("Delete");
    s.cancelLabel = ja ? fromUtf8 ("キャンセル") : juce::String ("Cancel");
    s.okLabel = "OK";

    const qvn::OffsetTarget initial = editing ? offsetTargets[(size_t) index] : qvn::OffsetTarget { {}, -2.0f, 2.0f };
    auto popup = std::make_unique<OffsetTargetEditPopup> (initial.name, initial.lo, initial.hi, editing, s);

    // The entry is remembered by its name: another editor may reorder, rename
    // or delete targets while this popup is open.
    juce::Component::SafePointer<QuorvaneEditor> safe (this);
    const auto oldName = initial.name;
    popup->onCommit = [safe, oldName, editing] (const juce::String& name, float lo, float hi)
    {
        auto* e = safe.getComponent();
        // With the editor gone the commit reports true and changes nothing; otherwise the editor's
        // commit decides the result.
        return e == nullptr || e->commitOffsetTargetEdit (oldName, editing, name, lo, hi);
    };
    popup->onDelete = [safe, oldName, editing]
    {
        // Delete acts only when an existing entry is edited.
        if (auto* e = safe.getComponent(); e != nullptr && editing)
            e->deleteOffsetTarget (oldName);
    };

    // Height is the popup's title height plus 166 px for its fields and buttons.
    popup->setSize (272, popup->titlePx() + 166);
    // The field's address is taken before the popup moves into the call-out box's holder, which
    // owns it afterwards.
    auto* nameField = &popup->nameField;
    launchCallOut (std::move (popup), anchorScreenBounds);
    if (nameField->isShowing())
        nameField->grabKeyboardFocus();
}

bool QuorvaneEditor::commitOffsetTargetEdit (const juce::String& oldName, bool editing, const juce::String& name, float lo, float hi)
{
    // The stored list, not the copy taken when the popup opened: edits made
    // meanwhile in other editors, here or in another host process, are kept.
    AppSettings::get().properties.getUserSettings()->takeOverValuesOnDisk();
    auto list = AppSettings::get().offsetTargets();
    // The edited entry is looked up by its old name in the fresh list; if another editor removed
    // it, index is -1 and the edit is appended as a new entry.
    const int index = editing ? findTargetByName (list, oldName) : -1;
    // Passing the entry's own index lets the name checker accept a name that only that entry
    // already has.
    if (! qvn::isValidOffsetTargetName (name, list, index))
        return false;

    const auto n = qvn::normaliseOffsetTargetName (name);
    normaliseTargetRange (lo, hi);
    if (index >= 0)
        list[(size_t) index] = { n, lo, hi };
    else
        list.push_back ({ n, lo, hi }); // new, or edited while another editor deleted it

    AppSettings::get().setOffsetTargets (list);

    juce::String stored;
    {
        std::lock_guard<std::mutex> lock (proc.partnerMutex);
        stored = proc.offsetTarget;
    }
    // A new target becomes the selection; an edited one moves the selection only when it was
    // selected: renaming a selected "Chorus" to "Hook" stores "Hook".
    if (! editing || stored.equalsIgnoreCase (oldName))
        proc.setOffsetTargetName (n);

    // Reloading clears the applied flag, so the button shows the new name and the band the new
    // range.
    reloadOffsetTargets();
    return true;
}

void QuorvaneEditor::deleteOffsetTarget (const juce::String& oldName)
{
    AppSettings::get().properties.getUserSettings()->takeOverValuesOnDisk();
    auto list = AppSettings::get().offsetTargets();
    // A name no longer in the stored list means another editor removed it; only the view is
    // refreshed.
    const int index = findTargetByName (list, oldName);
    if (index < 0)
    {
        reloadOffsetTargets();
        return;
    }
    list.erase (list.begin() + index);
    AppSettings::get().setOffsetTargets (list);

    juce::String stored;
    {
        std::lock_guard<std::mutex> lock (proc.partnerMutex);
        stored = proc.offsetTarget;
    }
    // Deleting the selected entry clears this instance's selection; other instances' stored names
    // are cleared by their own reloadOffsetTargets.
    if (stored.equalsIgnoreCase (oldName))
        proc.setOffsetTargetName ({});
    reloadOffsetTargets();
}

juce::CallOutBox* QuorvaneEditor::launchCallOut (std::unique_ptr<juce::Component> content, juce::Rectangle<int> anchorScreenBounds)
{
    // At most one call-out box is open per editor: a new one dismisses the previous.
    if (auto* previous = dynamic_cast<juce::CallOutBox*> (openCallOut.getComponent()))
        previous->dismiss();

    // Owns the popup and its box for as long as the box is modal, like the
    // framework's own launcher, but takes the keyboard focus only when the
    // window is on screen (a window not shown cannot hold it). The modal
    // manager deletes this holder when the box closes.
    struct CallOutHolder : public juce::ModalComponentManager::Callback
    {
        CallOutHolder (std::unique_ptr<juce::Component> c, juce::Rectangle<int> area, juce::Component* parent)
            : popup (std::move (c)), box (*popup, area, parent)
        {
            box.setVisible (true);
            box.enterModalState (parent->isShowing(), this);
        }
        void modalStateFinished (int) override {}

        std::unique_ptr<juce::Component> popup;
        juce::CallOutBox box;
    };

    // The anchor is converted from screen to editor coordinates; the box is placed against it
    // inside the editor's bounds, without an arrow.
    const auto anchor = getLocalArea (nullptr, anchorScreenBounds);
    auto& box = (new CallOutHolder (std::move (content), anchor, this))->box;
    box.setLookAndFeel (&callOutLook);
    box.setArrowSize (0.0f);
    box.updatePosition (anchor, getLocalBounds());
    box.repaint();
    // The box is remembered so the next launch can dismiss it.
    openCallOut = &box;
    return &box;
}

// One popup serves both ranges: meterRange picks the live meters' range, otherwise the learn
// charts' range, with the matching defaults for its Reset.
void QuorvaneEditor::showRangeEditPopup (bool meterRange, juce::Rectangle<int> anchorScreenBounds)
{
    const bool ja = proc.tooltipLang.load() == 1;
    RangeEditPopup::Strings s;
    s.title = ja ? fromUtf8 ("LUFS表示範囲") : juce::String ("LUFS Display Range");
    s.minLabel = ja ? fromUtf8 ("最小") : juce::String ("Min");
    s.maxLabel = ja ? fromUtf8 ("最大") : juce::String ("Max");
    s.resetLabel = ja ? fromUtf8 ("リセット") : juce::String ("Reset");
    s.cancelLabel = ja ? fromUtf8 ("キャンセル") : juce::String ("Cancel");
    s.okLabel = "OK";

    const auto current = meterRange ? AppSettings::get().meterRange() : AppSettings::get().learnRange();
    const float defMin = meterRange ? qvn::kDefaultMeterRangeMin : qvn::kDefaultLearnRangeMin;
    const float defMax = meterRange ? qvn::kDefaultMeterRangeMax : qvn::kDefaultLearnRangeMax;
    auto popup = std::make_unique<RangeEditPopup> (current.low, current.high, defMin, defMax, s);

    juce::Component::SafePointer<QuorvaneEditor> safe (this);
    popup->onCommit = [safe, meterRange] (float lo, float hi)
    {
        if (auto* e = safe.getComponent())
            e->commitRangeEdit (meterRange, lo, hi);
    };
    // Height is the popup's title height plus 134 px.
    popup->setSize (232, popup->titlePx() + 134);
    launchCallOut (std::move (popup), anchorScreenBounds);
}

void QuorvaneEditor::commitRangeEdit (bool meterRange, float lo, float hi)
{
    // The store limits the pair with the defaults of the edited range and
    // saves the file at once.
    if (meterRange)
    {
        AppSettings::get().setMeterRange (lo, hi);
        // The new range is applied to the open window right after it is stored.
        applyMeterRange();
    }
    else
    {
        AppSettings::get().setLearnRange (lo, hi);
        applyLearnRange();
    }
}

// Refused while any linked instance is measuring, as the registry reports, since changing RMS Time
// affects stored histories.
void QuorvaneEditor::showRmsTimePopup (juce::Rectangle<int> anchorScreenBounds)
{
    if (LinkRegistry::get().anyMeasurementActive())
        return;

    const bool ja = proc.tooltipLang.load() == 1;
    auto popup = std::make_unique<RmsTimePopup>();
    popup->title.setText ("RMS Time", juce::dontSendNotification);
    popup->title.setFont (FlatLookAndFeel::font (12.0f, juce::Font::bold));
    popup->title.setColour (juce::Label::textColourId, juce::Colour (0xffeaefe9));
    popup->addAndMakeVisible (popup->title);

    auto& slider = popup->slider;
    // 0.5 to 10 seconds in 0.1 s steps, shown with one decimal and an " s" suffix.
    slider.setRange (0.5, 10.0, 0.1);
    slider.textFromValueFunction = [] (double v) { return qvn::numberText (v, 1); };
    // The slider starts at the processor's value without notification, so opening the popup writes
    // nothing.
    slider.setValue (proc.rmsTimeSec.load(), juce::dontSendNotification);
    slider.setTextValueSuffix (" s");
    slider.setNumDecimalPlacesToDisplay (1);
    slider.setTooltip (ja ? fromUtf8 ("RMS TimeはK-RMSとCustom RMSの平均化時間です（0.5〜10秒、短いほど速く反応）。"
                                      "変更するとK-RMSは保存履歴から再計算され、Custom RMSは履歴を消去して再測定が必要になります。")
                          : juce::String ("RMS Time is the averaging time for K-RMS and Custom RMS (0.5-10 s; shorter reacts faster). "
                                          "Changing it re-evaluates K-RMS from stored history and clears Custom RMS history, "
                                          "which then requires a re-measure."));
    popup->addAndMakeVisible (slider);

    juce::Component::SafePointer<QuorvaneEditor> safe (this);
    // A drag raises two processor flags, the active drag and a pending undo step; both are cleared
    // together by endRmsTimeDrag.
    slider.onDragStart = [safe]
    {
        if (auto* e = safe.getComponent())
        {
            e->proc.rmsTimeDragActive = true;
            e->proc.rmsTimeDragUndoPending = true;
        }
    };
    slider.onDragEnd = [safe]
    {
        if (auto* e = safe.getComponent())
            e->endRmsTimeDrag();
    };
    // If a measurement started after the popup opened, the slider springs back to the processor's
    // value and nothing is written; otherwise the value goes to the processor and the meter
    // captions are rebuilt.
    slider.onValueChange = [safe, s = &slider]
    {
        auto* e = safe.getComponent();
        if (e == nullptr)
            return;
        if (LinkRegistry::get().anyMeasurementActive())
        {
            s->setValue (e->proc.rmsTimeSec.load(), juce::dontSendNotification);
            return;
        }
        e->proc.setRmsTimeSecFromUi ((float) s->getValue());
        e->refreshMeterModeUi();
    };

    // A box closed while the slider is held (Escape, a click elsewhere, the
    // next popup) never sends the drag's end: the flags are cleared with it.
    // A box that outlives the window is handled by the editor's destructor.
    struct DragFlagGuard : public juce::ComponentListener
    {
        explicit DragFlagGuard (juce::Component::SafePointer<QuorvaneEditor> e) : editor (e) {}
        void componentBeingDeleted (juce::Component& c) override
        {
            if (auto* e = editor.getComponent())
                e->endRmsTimeDrag();
            c.removeComponentListener (this);
            delete this;
        }
        juce::Component::SafePointer<QuorvaneEditor> editor;
    };
    // The guard is allocated with new and deletes itself when the popup is deleted; the popup is
    // owned by the call-out box's holder.
    popup->addComponentListener (new DragFlagGuard (safe));

    popup->setSize (260, 64);
    launchCallOut (std::move (popup), anchorScreenBounds);
}


void QuorvaneEditor::RmsTimePopup::resized()
{
    // Title at most 18 px tall at the top of the inset area; the slider takes the rest.
    auto area = getLocalBounds().reduced (10, 8);
    title.setBounds (area.removeFromTop (juce::jmin (18, area.getHeight())));
    slider.setBounds (area);
}

void QuorvaneEditor::endRmsTimeDrag()
{
    proc.rmsTimeDragActive = false;
    proc.rmsTimeDragUndoPending = false;
}

// Builds the captions from the meter display mode and the measurement mode, clamped to 0..2, and
// records the values used in meterModeCache.
void QuorvaneEditor::refreshMeterModeUi()
{
    const int d = proc.meterDispMode.load();
    const int m = juce::jlimit (0, 2, proc.measMode.load());
    const float t = proc.rmsTimeSec.load();
    meterModeCache = { d, m, t };

    juce::String caption, unit;
    // Mode 0 is LUFS with display mode 2 Integrated, 1 Momentary and any other Short-term; mode 1
    // is K-weighted RMS; mode 2 is Custom RMS. Mode 1 gives, e.g., "Vocal K-RMS".
    if (m == 0)
    {
        caption = d == 2 ? "Integrated LUFS" : (d == 1 ? "Momentary LUFS" : "Short-term LUFS");
        unit = "LUFS";
    }
    else if (m == 1)
    {
        caption = "K-weighted RMS";
        unit = "K-RMS";
    }
    else
    {
        caption = "Custom RMS";
        unit = "Custom RMS";
    }

    if (railModeButton.getButtonText() != caption)
        railModeButton.setButtonText (caption);

    columnCaptions[0].setText ("Vocal " + unit, juce::dontSendNotification);
    columnCaptions[1].setText ("Inst " + unit, juce::dontSendNotification);
    vocalLufsCaption.setText ("VOCAL " + unit, juce::dontSendNotification);
    instLufsCaption.setText ("INST " + unit, juce::dontSendNotification);
}

// Binds the Offset Gain slider to one section's parameter; the index is held to 0..15, and nothing
// is done when that section is already bound.
void QuorvaneEditor::rebindOffsetSlider (int section)
{
    section = juce::jlimit (0, 15, section);
    if (section == boundOffsetSection && offsetAttachment != nullptr)
        return;

    // The old attachment is dropped before a new one binds, so two attachments never drive the
    // slider at once.
    offsetAttachment.reset();
    const auto id = offsetParamId (section);
    if (proc.parameters.getParameter (id) != nullptr)
        offsetAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (proc.parameters, id, offsetSlider);
    // The section is recorded even when its parameter is missing; the null attachment then lets a
    // later call for the same section try again.
    boundOffsetSection = section;
}

void QuorvaneEditor::applyTooltips (int lang)
{
    const bool ja = lang == 1;
    // Each tooltip is written in both languages; t picks one by the language flag.
    auto t = [ja] (const char* en, const char* jp) { return ja ? juce::String::fromUTF8 (jp) : juce::String (en); };

    // The tooltip face follows the texts: every switch of the language
    // (construction, header toggles, settings menu) passes through here.
    baseLook.tooltipJapanese = ja;

    const auto offsetTip = t ("VOCAL LUFS = INST LUFS + Offset Gain. The default is 0 dB. Drag or type from -12 to +12 dB; -6 to +6 dB uses the middle two thirds of the slider. Shift-drag for fine adjustment; double-click the value to type. Right-drag applies the change to all unlocked sections regardless of link state. Use the TARGET button below to light a guide range on the slider.",
                              "VOCAL LUFS = INST LUFS + Offset Gain。初期値は0 dBです。ドラッグ・数値入力ともに-12〜+12 dB。中央の-6〜+6 dBはスライダー幅の2/3です。Shift＋ドラッグで微調整、数値をダブルクリックして直接入力できます。右ドラッグはリンク状態に関わらず、ロックされていない全セクションに変化量を反映します。下の TARGET ボタンで目安の範囲を選ぶと、スライダー上で光ります。");
    offsetSlider.setTooltip (offsetTip);
    offsetValue.setTooltip (offsetTip);
    offsetTargetButton.setTooltip (offsetTargetButtonTooltipText (lang));

    instTab.setTooltip (t ("Measures loudness only and does not change gain. Only one INST instance can be assigned.",
                           "ラウドネス測定のみ行い、ゲインは変更しません。1つのみ指定できます。"));
    vocalTab.setTooltip (t ("Adjusts gain to match the INST loudness. You can use it on multiple tracks, such as lead vocal layers, harmonies, and chorus parts, and manage them together. Double-click to rename.",
                            "INSTのラウドネスに合わせてゲインを調整します。複数トラックに利用できますので、メインボーカル（前段・後段）・ハモリ・コーラスなどに挿して、一括管理が可能です。ダブルクリックで名前を変更できます。"));

    const auto rowTip = t ("Measurement slot for each section. Use timeline automation to switch sections when the VOCAL level should change, such as in a chorus, or when the INST loudness changes.",
                           "セクションごとの測定スロット。サビなどでVOCALの音量を変化させたい場合や、INSTのラウドネスが変化する場合、タイムラインでオートメーション設定して切替えてください。");
    for (auto& row : sectionRows)
        row.setTooltip (rowTip);

    matchButton.setTooltip (t ("Start measuring the current section. Press again to stop and commit the gain.",
                               "現在のセクションの測定を開始します。もう一度押すと停止してゲインが確定します。"));
    railModeButton.setTooltip (t ("Switch the live meter display: Momentary (400 ms), Short-term (3 s), or Integrated (cumulative until the meter is click-reset; the \"I\" marker shows the current section value). You can also show or hide other instance bars from this menu. Display only; measurement results are unaffected.",
                                  "ライブメーターの表示を切替: Momentary（400ミリ秒）/ Short-term（3秒）/ Integrated（メータークリックでリセットされるまでの累積。\"I\" マーカーは現在セクションの値）。他インスタンスバーの表示/非表示もこのメニューから選べます。表示のみで、計測結果には影響しません。"));

    const auto pillTip = t ("Change the displayed LUFS range", "表示するLUFS範囲を変更");
    sectionChart.setTooltip (t ("Adjust the Learn History trim range. Drag the left or right handle to recalculate VOCAL / INST LUFS and Gain using only the kept range. Use this to exclude silence, unwanted sections at the beginning or end, or local sections where the volume changes significantly. The trim range is preserved when re-measuring.",
                                "Learn Historyのトリミング範囲を調整します。左右のハンドルをドラッグすると、残した範囲だけでVOCAL / INST のLUFSとGainを再計算します。前後の無音や不要な区間、局所的に音量が大きく変化する区間を除外したい場合にご利用ください。再測定時において、トリミング範囲は維持されます。"));
    sectionChart.rangePillTooltip = pillTip;
    // The empty-chart text and its repaint change only when the text differs.
    if (sectionChart.emptyText != "Not measured")
    {
        sectionChart.emptyText = "Not measured";
        sectionChart.repaint();
    }
    instChart.setTooltip (t ("Adjust the Learn History trim range. Drag the left or right handle to recalculate INST LUFS and Match Gain using only the kept range. Use this to exclude silence or unwanted sections. The trim range is preserved when re-measuring.",
                             "Learn Historyのトリミング範囲を調整します。左右のハンドルをドラッグすると、残した範囲だけでINSTのLUFSとMatch Gainを再計算します。前後の無音や不要な区間を除外したい場合にご利用ください。再測定時において、トリミング範囲は維持されます。"));
    instChart.rangePillTooltip = pillTip;
    if (instChart.emptyText != "Not measured")
    {
        instChart.emptyText = "Not measured";
        instChart.repaint();
    }
    instMeasureButton.setTooltip (t ("Measure the INST loudness and apply the Match Gain needed to hit the Target LUFS. Press again to stop measuring.",
                                     "INSTのLUFSを測定し、Target LUFSに合わせるMatch Gainを自動適用します。もう一度押すと測定を停止します。"));

    const auto resetTip = t ("Reset the analysis result for this section. Bypass is preserved.",
                             "このセクションの解析結果をリセットします。Bypassは保持されます。");
    const auto bypassTip = t ("Bypass gain correction for this section for comparison.",
                              "このセクションのゲイン補正をバイパスします（比較用）。");
    const auto linkTip = t ("Sync Offset Gain across sections in the same colour group. Left-click cycles through No Link, Link1 (red), Link2 (green), Link3 (blue), then back to No Link. Right-click clears the link. Use this when you want to link chorus sections and adjust their Offset Gain together.",
                            "同色グループ内のセクションで Offset Gain を同期します。左クリックで Linkなし → Link1 (赤) → Link2 (緑) → Link3 (青) → Linkなし を循環し、右クリックでLinkなしになります。サビのセクションをリンクさせて、Offset Gainをまとめて調整したい場合などにご利用ください。");
    const auto lockTip = t ("Lock this section. While locked, MATCH TO INST results are skipped, and Reset / Offset Gain / Link changes are blocked. When re-measuring only one section, lock the sections before and after it so you can re-measure without affecting other sections.",
                            "セクションをロックします。ロック中は MATCH TO INSTの結果がスキップされ、Reset / Offset Gain / Linkの変更ができません。単一セクションのみを再測定する場合は、前後のセクションをロックしておくことで、他のセクションに影響を与えずに再測定できます。");
    for (size_t i = 0; i < 16; ++i)
    {
        rowResetButtons[i].setTooltip (resetTip);
        rowBypassButtons[i].setTooltip (bypassTip);
        rowLinkButtons[i].setTooltip (linkTip);
        rowLockButtons[i].setTooltip (lockTip);
    }

    abToggle.setTooltip (t ("Switch between slot A and B. Current settings are auto-saved when switching.",
                            "スロット A / B を切替。切替時に現在の設定が自動保存されます。"));
    abCopyButton.setTooltip (t ("Copy the current slot into the other slot.", "現在のスロットを反対側へコピーします。"));
    // These three buttons are created in initHeaderButtons; the checks keep a call before that
    // from touching null pointers.
    if (undoButton != nullptr)
        undoButton->setTooltip (t ("Undo the last action (up to 50 steps).", "直前の操作を取り消します（最大 50 回）。"));
    if (redoButton != nullptr)
        redoButton->setTooltip (t ("Redo the previously undone action.", "取り消した操作をやり直します。"));
    if (sidebarButton != nullptr)
        sidebarButton->setTooltip (t ("Show or hide the left section sidebar.",
                                      "左サイドバー（セクション一覧）の表示／非表示を切替えます。"));
    linkAllButton.setTooltip (t ("When on, a change of the Offset Gain slider is applied to every section at once.",
                                 "ON にすると、オフセットスライダーの変更が全セクションに同時適用されます。"));
    allBypassButton.setTooltip (t ("Bypass or un-bypass gain correction for all sections at once. Locked sections are not changed.",
                                   "全セクションのゲイン補正をまとめてバイパス／解除します。ロック中のセクションは変更されません。"));
    allResetButton.setTooltip (t ("Reset the analysis results for all sections at once. Locked sections are not reset.",
                                  "全セクションの解析結果をまとめてリセットします。ロック中のセクションはリセットされません。"));
    allLinkButton.setTooltip (t ("Change the Link group for all sections at once. Click to cycle through Link1 (red), Link2 (green), Link3 (blue), then No Link. Locked sections are not changed.",
                                 "全セクションの Link グループをまとめて切替えます。クリックで Link1 (赤) → Link2 (緑) → Link3 (青) → Linkなし を循環します。ロック中のセクションは変更されません。"));
    allLockButton.setTooltip (t ("Lock or unlock all sections.", "全セクションをロック／解除します。"));
    settingsButton.setTooltip (t ("Open the settings menu (tooltip language, UI zoom, updates, version info, and more).",
                                  "設定メニューを開きます（ツールチップ言語・表示サイズ・アップデート・バージョン情報など）。"));
    zoomGrip.setTooltip (t ("Drag to resize the interface.", "ドラッグして表示サイズを変更します。"));

    // The bell refresh at the end also relayouts and repaints the window, so texts that depend on
    // the language take effect.
    refreshUpdateUI();
}

void QuorvaneEditor::refreshUpdateUI()
{
    // The bell shows only when an update checker exists and reports a newer version; its text and
    // tooltip are set only while shown.
    const bool show = updateChecker != nullptr && updateChecker->hasNewVersion();
    if (show)
    {
        const auto caption = juce::String::fromUTF8 ("● Update available");
        if (updateBell.getButtonText() != caption)
            updateBell.setButtonText (caption);
        updateBell.setTooltip (proc.tooltipLang.load() == 1 ? juce::String::fromUTF8 ("更新が利用可能です。")
                                                            : juce::String ("An update is available."));
    }
    if (updateBell.isVisible() != show)
        updateBell.setVisible (show);
    // The layout is redone on every refresh, whether or not the bell's visibility changed.
    resized();
    repaint();
}

//==============================================================================
void QuorvaneEditor::initHeaderActions()
{
    // Rename ends in one of four ways: Return, loss of focus and a click outside commit, Escape
    // cancels; commitInstanceRename returns once the field is hidden, so a second trigger after
    // the first does nothing.
    vocalTab.hoverHighlight = true;
    vocalTab.onDoubleClick = [this] { startInstanceRename(); };

    renameEditor.onTextChange = [this] { updateRenameEditorFont(); };
    renameEditor.onReturnKey = [this] { commitInstanceRename (true); };
    renameEditor.onEscapeKey = [this] { commitInstanceRename (false); };
    renameEditor.onFocusLost = [this] { commitInstanceRename (true); };
    clickCatcher.onMouseDown = [this] { commitInstanceRename (true); };

    englishToggle.onClick = [this] { selectLanguage (0); };
    japaneseToggle.onClick = [this] { selectLanguage (1); };

    if (undoButton != nullptr)
        undoButton->onClick = [this] { proc.undo(); };
    if (redoButton != nullptr)
        redoButton->onClick = [this] { proc.redo(); };

    // The toggle's state picks slot A (0) or B (1); the processor is asked to switch only when the
    // slot differs, and the controls are refreshed either way.
    abToggle.onClick = [this]
    {
        const int wanted = abToggle.getToggleState() ? 1 : 0;
        if (wanted != proc.currentAB.load())
            proc.selectABSlot (wanted);
        refreshABControls();
    };
    abCopyButton.onClick = [this] { proc.copyToOtherABSlot(); };

    if (sidebarButton != nullptr)
        sidebarButton->onClick = [this] { toggleSidebar(); };
}

void QuorvaneEditor::startInstanceRename()
{
    // Only role 2, the Vocal role, can be renamed.
    if (currentRole() != 2)
        return;

    // The starting name is kept so that a commit can tell whether the text changed.
    renameStartText = ownVocalTitle();
    const float h = (float) vocalTab.getHeight();
    // Font height is half the tab height, at most 15: a 24 px tab gives 12.
    renameEditor.setFont (FlatLookAndFeel::dinFont (juce::jmin (0.5f * h, 15.0f), juce::Font::bold).withExtraKerningFactor (0.12f));
    renameEditor.setBounds (vocalTab.getBounds());
    renameEditor.setIndents (0, 0);
    renameEditor.setText (renameStartText, false);
    updateRenameEditorFont();
    // The tab's text is cleared so it does not show beneath the field.
    vocalTab.setButtonText ({});

    clickCatcher.setBounds (getLocalBounds());
    clickCatcher.setVisible (true);
    // The catcher goes in front of the other children, and the field in front of the catcher, so
    // clicks on the field still reach it.
    clickCatcher.toFront (false);
    renameEditor.setVisible (true);
    renameEditor.toFront (true);
    if (renameEditor.isShowing())   // a window not on screen cannot take the keyboard
        renameEditor.grabKeyboardFocus();
    renameEditor.selectAll();
}

void QuorvaneEditor::updateRenameEditorFont()
{
    // The field's text is re-fonted on each edit from the text, the tab height and the kerning
    // used for role tabs.
    renameEditor.applyFontToAllText (FlatLookAndFeel::roleTabFontFor (renameEditor.getText(), (float) vocalTab.getHeight(), 0.12f));
}

void QuorvaneEditor::commitInstanceRename (bool commit)
{
    if (! renameEditor.isVisible())
        return;

    clickCatcher.setVisible (false);
    // The name is trimmed before comparing: "  Lead " against a start of "Lead" changes nothing
    // and writes nothing.
    const auto text = renameEditor.getText().trim();
    if (commit && text != renameStartText)
        proc.setInstanceName (text);

    renameEditor.setVisible (false);
    refreshRoleTabText();
    repaint();
}

void QuorvaneEditor::selectLanguage (int lang)
{
    // The language goes to the processor first, then the window shows it; the previous value that
    // exchange returns is not used.
    proc.tooltipLang.exchange (lang);
    showLanguage (lang);
}

void QuorvaneEditor::showLanguage (int lang)
{
    // Everything of the window that follows the language: the tooltips and
    // their face, the header toggles, and (through the bell refresh at the
    // end of the tooltips) the layout whose texts depend on it, then a full
    // paint for the texts drawn from it.
    shownLang = lang == 1 ? 1 : 0;
    applyTooltips (lang);
    englishToggle.setToggleState (lang != 1, juce::dontSendNotification);
    japaneseToggle.setToggleState (lang == 1, juce::dontSendNotification);
    repaint();
}

void QuorvaneEditor::toggleSidebar()
{
    // With no sidebar button the sidebar counts as hidden; the state is saved to the app settings
    // before views and layout follow it.
    sidebarVisible = sidebarButton != nullptr && sidebarButton->getToggleState();
    AppSettings::get().setSidebarVisible (sidebarVisible);
    updateRoleVisibility();
    resized();
    repaint();
}

//==============================================================================
// Section choice, section actions, Link All and the Offset Gain slider.

int QuorvaneEditor::currentSectionParam() const
{
    // The section parameter rounded to the nearest index and held to 0..numSections-1: 5.4 with
    // four sections gives 3.
    float v = 0.0f;
    if (auto* raw = proc.parameters.getRawParameterValue (ids::section))
        v = raw->load();
    const int r = (int) std::nearbyint (v);
    const int n = juce::jmax (1, proc.numSections.load());
    return juce::jlimit (0, n - 1, r);
}

void QuorvaneEditor::requestSection (int target)
{
    // Written three ways: the request the audio thread commits, the value
    // incoming automation is compared with, and the host parameter.
    if (sectionAttachment == nullptr)
        return;

    // Made while no block comes, the pick commits in the first block that
    // does, as one made while the host is stopped; the window shows it until
    // then.
    pickedWhileIdle = ! proc.hostPlaying.load() || ownIdleSeconds > 0.0;
    // The idle flag and echo are stored before the request and its serial.
    proc.uiSectionRequestIdle.store (pickedWhileIdle);
    proc.editorSectionEcho.store (target);
    proc.uiSectionRequest.store (target);
    // The serial after this increment identifies this pick, and the block count taken next marks
    // when it was made; pickIsWaiting compares both.
    pickedSerial = proc.uiSectionRequestSerial.fetch_add (1) + 1;
    pickedSection = target;
    pickedAtBlock = proc.ownSlot->blocksProcessed.load();
    // Finally the host parameter is written as one complete gesture.
    sectionAttachment->setValueAsCompleteGesture ((float) target);
}

bool QuorvaneEditor::pickIsWaiting() const
{
    // No block has run since the pick: nothing has committed it, nor dropped it.
    return pickedSection >= 0 && proc.uiSectionRequestSerial.load() == pickedSerial
           && proc.uiSectionRequest.load() == pickedSection && proc.ownSlot->blocksProcessed.load() == pickedAtBlock;
}

void QuorvaneEditor::initSectionActions()
{
    if (auto* param = proc.parameters.getParameter (ids::section))
    {
        // The callback lights only the row of the parameter's section, rounded and held to 0..15,
        // then relayouts the window.
        sectionAttachment = std::make_unique<juce::ParameterAttachment> (*param, [this] (float value)
        {
            const int s = juce::jlimit (0, 15, (int) std::nearbyint (value));
            for (int i = 0; i < 16; ++i)
                sectionRows[(size_t) i].setToggleState (i == s, juce::dontSendNotification);
            resized();
        });
        // The current section's row is lit from the first frame.
        sectionAttachment->sendInitialUpdate();
    }

    for (int i = 0; i < 16; ++i)
    {
        sectionRows[(size_t) i].onClick = [this, i]
        {
            // A radio row that a click turns off is told as well; only the
            // row that is now on chooses.
            if (! sectionRows[(size_t) i].getToggleState())
                return;
            // While automation drives the section, a click is undone: the rows go back to the
            // parameter's section and nothing is requested.
            if (proc.followAutomation.load())
            {
                const int cur = currentSectionParam();
                for (int j = 0; j < 16; ++j)
                    sectionRows[(size_t) j].setToggleState (j == cur, juce::dontSendNotification);
                return;
            }
            requestSection (i);
        };

        auto& sec = proc.sections[(size_t) i];
        rowBypassButtons[(size_t) i].onClick = [this, i, &sec]
        {
            auto& button = rowBypassButtons[(size_t) i];
            // A locked section refuses the click: the button goes back to the stored bypass.
            if (sec.locked.load())
            {
                button.setToggleState (sec.bypass.load(), juce::dontSendNotification);
                return;
            }
            const bool b = button.getToggleState();
            // An undo snapshot is taken only when the stored value really changes.
            if (sec.bypass.load() != b)
            {
                proc.pushUndoSnapshot();
                sec.bypass.store (b);
            }
        };
        // Reset ignores a locked section; otherwise it takes an undo snapshot and drops the
        // section's measurement.
        rowResetButtons[(size_t) i].onClick = [this, i, &sec]
        {
            if (sec.locked.load())
                return;
            proc.pushUndoSnapshot();
            proc.resetSectionMeasurementNoUndo (i);
        };
        rowLinkButtons[(size_t) i].onClick = [this, &sec]
        {
            if (sec.locked.load())
                return;
            // Each click moves the group one step round 0, 1, 2, 3 and back to 0.
            const int g = (sec.linkGroup.load() + 1) % 4;
            if (g != sec.linkGroup.load())
            {
                proc.pushUndoSnapshot();
                sec.linkGroup.store (g);
            }
        };
        rowLinkButtons[(size_t) i].onRightClick = [this, i, &sec]
        {
            if (sec.locked.load())
                return;
            if (sec.linkGroup.load() != 0)
            {
                proc.pushUndoSnapshot();
                sec.linkGroup.store (0);
            }
            auto& button = rowLinkButtons[(size_t) i];
            // A right-click also turns the button to the No Link grey at once, both as its colour
            // and as its "tint" property, even when the group was already 0.
            button.setOffColour (juce::Colour (0xff7e7f83));
            button.getProperties().set ("tint", juce::Colour (0xff7e7f83).toString());
            button.repaint();
        };
        rowLockButtons[(size_t) i].onClick = [this, i, &sec]
        {
            // Lock is not itself blocked by the lock; a change is one undo step.
            const bool b = rowLockButtons[(size_t) i].getToggleState();
            if (sec.locked.load() != b)
            {
                proc.pushUndoSnapshot();
                sec.locked.store (b);
            }
        };
    }

    // Prev and Next step through sections, ignored while automation drives the section; at either
    // end the target equals the current section and nothing is requested.
    auto step = [this] (int delta)
    {
        if (proc.followAutomation.load())
            return;
        const int n = juce::jmax (1, proc.numSections.load());
        const int cur = currentSectionParam();
        const int target = juce::jlimit (0, n - 1, cur + delta);
        if (target != cur)
            requestSection (target);
    };
    prevSectionButton.onClick = [step] { step (-1); };
    nextSectionButton.onClick = [step] { step (1); };

    allBypassButton.onClick = [this]
    {
        // The target is bypass when any unlocked section is active, else un-bypass: with three
        // unlocked sections bypassed, active and bypassed, all three become bypassed; once all
        // are, the next click un-bypasses them. Locked ones never change.
        const int n = juce::jlimit (0, 16, proc.numSections.load());
        bool target = false;
        for (int i = 0; i < n; ++i)
            if (! proc.sections[(size_t) i].locked.load() && ! proc.sections[(size_t) i].bypass.load())
                target = true;
        bool differs = false;
        for (int i = 0; i < n; ++i)
            if (! proc.sections[(size_t) i].locked.load() && proc.sections[(size_t) i].bypass.load() != target)
                differs = true;
        // Nothing to change means no undo step.
        if (! differs)
            return;
        proc.pushUndoSnapshot();
        for (int i = 0; i < n; ++i)
            if (! proc.sections[(size_t) i].locked.load())
                proc.sections[(size_t) i].bypass.store (target);
    };

    allLockButton.onClick = [this]
    {
        // Locks every section when any is unlocked; only when all are locked does a click unlock
        // them all.
        const int n = juce::jlimit (0, 16, proc.numSections.load());
        bool target = false;
        for (int i = 0; i < n; ++i)
            if (! proc.sections[(size_t) i].locked.load())
                target = true;
        bool differs = false;
        for (int i = 0; i < n; ++i)
            if (proc.sections[(size_t) i].locked.load() != target)
                differs = true;
        if (! differs)
            return;
        proc.pushUndoSnapshot();
        for (int i = 0; i < n; ++i)
            proc.sections[(size_t) i].locked.store (target);
    };

    allResetButton.onClick = [this]
    {
        // A reset all is taken only when some unlocked section holds anything a reset clears; then
        // one undo step covers the reset of every section index below the section count.
        const int n = juce::jlimit (0, 16, proc.numSections.load());
        const auto slot = proc.ownSlot;
        auto hasSomething = [&] (int i)
        {
            const auto& s = proc.sections[(size_t) i];
            if (s.locked.load())
                return false;
            // An empty section reads -120 LUFS for both levels, zero gain, time and offset, no
            // link group and not frozen; any difference counts.
            if (s.frozen.load() || std::abs (s.selfLufs.load() + 120.0f) > 0.0001f || std::abs (s.partnerLufs.load() + 120.0f) > 0.0001f
                || std::abs (s.gainDb.load()) > 0.0001f || std::abs (s.seconds.load()) > 0.0001f || s.linkGroup.load() != 0
                || std::abs (proc.getSectionOffset (i)) > 0.0001f)
                return true;
            if (slot != nullptr
                && (slotMeasurementWouldChange (slot->ownSections[(size_t) i]) || slotMeasurementWouldChange (slot->instSections[(size_t) i])))
                return true;
            // A run stopped a moment ago whose result no block has handed in:
            // the reset must drop it, or it lands after the reset.
            if (proc.stoppedRunAwaitsBlock (i))
                return true;
            // The analysis fields, histories and trim are read under analysisMutex; the lock is
            // released when the lambda returns. Untrimmed means start 0 and end 1.
            const std::lock_guard<std::mutex> lock (proc.analysisMutex);
            return std::abs (s.analysisSeconds.load()) > 0.0001f || std::abs (s.trimStart.load()) > 0.0001f
                   || std::abs (s.trimEnd.load() - 1.0f) > 0.0001f || ! s.selfHistory.empty() || ! s.partnerHistory.empty();
        };
        for (int i = 0; i < n; ++i)
            if (hasSomething (i))
            {
                proc.pushUndoSnapshot();
                for (int j = 0; j < n; ++j)
                    proc.resetSectionMeasurementNoUndo (j);
                return;
            }
    };

    auto applyAllLink = [this] (int group)
    {
        // The cycle follows the last group this button set, not the sections' state: after a
        // right-click set 0, the next click sets group 1.
        allLinkGroupCycle = group;
        proc.setAllSectionLinkGroup (group);
        // Entry g colours the button for group g: grey for No Link, then the red, green and blue
        // of the tooltip's Link1 to Link3.
        const juce::Colour colours[4] = { juce::Colour (0xff7e7f83), juce::Colour (0xffc04a4a), juce::Colour (0xff3ecf82), juce::Colour (0xff4a82c0) };
        allLinkButton.setOffColour (colours[group]);
        allLinkButton.repaint();
    };
    allLinkButton.onClick = [this, applyAllLink] { applyAllLink ((allLinkGroupCycle + 1) % 4); };
    allLinkButton.onRightClick = [applyAllLink] { applyAllLink (0); };

    linkAllButton.onClick = [this]
    {
        const bool b = linkAllButton.getToggleState();
        // A change of Link All is one undo step; clicking without a change takes none.
        if (proc.linkOffsets.load() != b)
        {
            proc.pushUndoSnapshot();
            proc.linkOffsets.store (b);
        }
    };

    offsetSlider.onAllSectionsDrag = [this] (bool on)
    {
        // The processor passes Offset Gain changes on from its message-thread
        // update; the last change of the drag is handed over before the flag
        // goes, so it still moves every section.
        if (! on)
            proc.handleUpdateNowIfNeeded();
        proc.offsetDragAllSections.store (on);
    };
    offsetSlider.onDragStart = [this]
    {
        const auto now = juce::Time::getMillisecondCounter();
        // A second drag start while one is active neither resets the time nor pushes another
        // snapshot, so one drag is one undo step.
        if (proc.offsetDragActive)
            return;
        proc.offsetDragActive = true;
        proc.offsetUndoTimeMs = now;
        proc.pushUndoSnapshot();
    };
    offsetSlider.onDragEnd = [this]
    {
        proc.offsetDragActive = false;
        // The drag's end stamps the time again.
        proc.offsetUndoTimeMs = juce::Time::getMillisecondCounter();
    };
}

//==============================================================================
// The value labels' inline editors, the Vocal view's MATCH button, typed
// Offset Gain and chart trim, and the Target LUFS view's handlers.

void styleInlineValueEditor (juce::Label& label, juce::TextEditor& editor)
{
    // Makes a label's inline editor match the label: bottom-right, no indents, the label's border
    // with the right inset 2 px smaller (never below 0), the same font and transparent fill and
    // outlines.
    editor.setJustification (juce::Justification::bottomRight);
    if (editor.getLeftIndent() != 0 || editor.getTopIndent() != 0)
        editor.setIndents (0, 0);

    const auto border = label.getBorderSize();
    editor.setBorder (juce::BorderSize<int> (border.getTop(), border.getLeft(), border.getBottom(),
                                             juce::jmax (0, border.getRight() - 2)));

    const auto font = label.getFont();
    editor.applyFontToAllText (font);

    // The editor is one line tall and sits on the label's bottom: a 40 px label with borders 1 and
    // 1 and a 36 px font gives a 38 px editor at y = 2.
    const int h = juce::jmin (label.getHeight(),
                              border.getTop() + border.getBottom() + (int) std::ceil (font.getHeight()));
    editor.setBounds (0, label.getHeight() - h, label.getWidth(), h);

    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                     juce::TextEditor::focusedOutlineColourId })
        editor.setColour (id, juce::Colour (0x00000000));
}

namespace
{
/** The decimal number at the start of a typed text (one sign, then digits or
    a point followed by a digit), or nothing when the text does not start with
    one or reads as a number that is not finite. Text made of signs and
    points such as "--3" or "+-2" holds no number at its start: it is not read
    as 0, which would move the value to the end of its range. */
std::optional<float> typedNumber (const juce::String& text)
{
    // Spaces around the text are ignored before the sign and digit check.
    const auto t = text.trim();
    auto p = t.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    const bool startsWithNumber = p.isDigit() || (*p == '.' && (p + 1).isDigit());

    if (! startsWithNumber)
        return std::nullopt;

    // Past the check, the framework's reader takes the leading number and ignores the rest: "-18.5
    // LUFS" gives -18.5, ".5" gives 0.5, and an exponent too large gives infinity, rejected next.
    const auto v = (float) t.getDoubleValue();

    if (! std::isfinite (v))
        return std::nullopt;

    return v;
}
} // namespace

int QuorvaneEditor::displayedSection() const
{
    // The same rule the refresh uses for what the Vocal view shows, so that
    // the buttons, the typed value and the chart act on the section on screen
    // and not on a host value the processor has not committed yet. A section
    // picked while no block comes is on screen at once; the next block
    // commits it. While blocks play, a pick shows once it has held.
    if (pickIsWaiting() && (pickedWhileIdle || ownIdleSeconds > 0.0 || ! proc.hostPlaying.load()))
        return juce::jlimit (0, 15, pickedSection);

    // With no pick on screen, a running measurement's section wins, then the section the processor
    // committed; all held to 0..15.
    const int measuring = proc.measuringSectionIndex();
    return measuring >= 0 ? juce::jlimit (0, 15, measuring) : juce::jlimit (0, 15, proc.committedSection.load());
}

void QuorvaneEditor::initVocalGainActions()
{
    // MATCH, the typed Offset Gain and the chart trim all act on displayedSection rather than on
    // the host parameter.
    matchButton.onClick = [this] { handleMatchClick(); };

    offsetValue.setEditable (false, true, false);
    offsetValue.onEditorShow = [this]
    {
        // The section is fixed when the editor opens, so typing while the section changes still
        // writes to the section that was shown.
        offsetEditSection = displayedSection();

        if (auto* ed = offsetValue.getCurrentTextEditor())
        {
            styleInlineValueEditor (offsetValue, *ed);
            ed->setTooltip (offsetValue.getTooltip());
        }
    };
    offsetValue.onTextChange = [this] { commitTypedOffset(); };

    sectionChart.onTrimChanged = [this] (float start, float end) { handleSectionTrim (start, end); };
}

void QuorvaneEditor::handleMatchClick()
{
    // The run and the refusal concern the section on screen, not the host parameter's.
    auto& slot = *proc.ownSlot;
    const int s = displayedSection();
    auto& section = proc.sections[(size_t) s];
    auto& own = slot.ownSections[(size_t) s];

    // Without a linked Inst no INST level is measured, so a run could only
    // end without a result, and a start drops the section's result first.
    // A press that would start one is refused; the card says why.
    const bool instLinked = proc.hasPartner.load();

    // A start waiting for playback is cancelled by the click whatever section
    // is on screen, as the button reads WAITING FOR PLAY. Also a start
    // playback has already released that this thread has not made yet: the
    // button still reads WAITING FOR PLAY, and the click cancels the wait,
    // not starts a run. The wait is taken before anything else, armed flag
    // first (the audio thread raises the released one before it lowers the
    // armed one): in an offline render the audio thread makes the start
    // itself, and whichever of the two takes the wait decides. A start the
    // click took never measures; one the render made first is a run, which
    // the click stops.
    const bool armedTaken = proc.armedSectionStart.exchange (false);
    const bool releasedTaken = proc.deferredSectionStart.exchange (false);
    // Either flag taken means a wait was pending and this click cancels it.
    const bool waitTaken = armedTaken || releasedTaken;

    // A locked section only holds the run open (or lets it go): the run then
    // moves on to the next unlocked section that becomes current.
    if (section.locked.load() && ! waitTaken)
    {
        if (! instLinked && ! proc.runHeldOpen.load())
        {
            // The refusal is recorded with its countdown and section for the card to show.
            matchRefusal = { matchRefusalTicks, s };
        }
        else
        {
            // On a locked section the click toggles the held-open run and drops any start armed
            // for it.
            proc.heldOpenArmedStart.store (false);
            proc.runHeldOpen.store (! proc.runHeldOpen.load());
        }
        return;
    }

    // A run counts as going while this section's slot measures or the run is held open over locked
    // sections.
    const bool runGoing = own.measuring.load() || proc.runHeldOpen.load();

    if (waitTaken || runGoing)
    {
        proc.pushUndoSnapshot();
        // Any section waiting for a deferred start is forgotten.
        proc.deferredSectionIndex.store (-1);

        // Only a run is stopped: a stop with none going would wait for the
        // audio thread's next block, and if a MATCH made meanwhile had raised
        // its section's flag without yet moving the start count, that block
        // would take the flag for a run already ended and lower it.
        if (runGoing)
        {
            proc.runHeldOpen.store (false);
            own.measuring.store (false);
            own.elapsedSeconds.store (0.0f);
            slot.signalStop();   // both audio threads publish what they measured
        }

        return;
    }

    if (! instLinked)
    {
        matchRefusal = { matchRefusalTicks, s };
        return;
    }

    // Starting a run is one undo step, taken before the start changes anything.
    proc.pushUndoSnapshot();

    // Stopped with the transport link on: the start waits for playback. The
    // section goes in before the flag that the audio thread tests.
    if (proc.linkMeasurementToTransport.load() && proc.playHeadSeen.load() && ! proc.hostPlaying.load())
    {
        proc.deferredSectionIndex.store (s);
        proc.armedSectionStart.store (true);
        return;
    }

    // Otherwise the run starts at once, as it also does when no play head has been seen or the
    // transport link is off.
    proc.beginSectionMeasurement (s);
}

void QuorvaneEditor::commitTypedOffset()
{
    // Read as the framework reads a number (leading number, rest ignored,
    // letters give 0), but never let a non-finite value through: "nan",
    // "inf" or an overflowing exponent leave the parameter as it is.
    const double typed = offsetValue.getText().getDoubleValue();
    // The section fixed when the editor opened is used once and then forgotten, so the next edit
    // picks again.
    const int s = offsetEditSection >= 0 ? offsetEditSection : displayedSection();
    offsetEditSection = -1;

    // Whatever was typed, the label shows the section's value afterwards: the
    // refresh rewrites it only when the value moves, and a refused or clamped
    // entry would otherwise stay on screen.
    const juce::ScopeGuard showValue { [this, s] { offsetValue.setText (fmtSigned (proc.getSectionOffset (s)), juce::dontSendNotification); } };

    // A locked section keeps its value; the guard above still rewrites the label.
    if (! std::isfinite (typed) || proc.sections[(size_t) s].locked.load())
        return;

    auto* param = proc.parameters.getParameter (QuorvaneProcessor::offsetParameterId (s));
    if (param == nullptr)
        return;

    // Held to ±12 dB: "20" writes 12, "-3.25dB" writes -3.25, and letters alone read as 0 and
    // write 0.
    const float v = (float) juce::jlimit (-12.0, 12.0, typed);
    // Begin, set and end give the host one complete change.
    param->beginChangeGesture();
    param->setValueNotifyingHost (param->convertTo0to1 (v));
    param->endChangeGesture();
}

void QuorvaneEditor::handleSectionTrim (float start, float end)
{
    // Trim acts on the section on screen, and only when it is unlocked and frozen with history on
    // both sides.
    const int r = displayedSection();
    auto& section = proc.sections[(size_t) r];

    if (! section.locked.load() && section.frozen.load())
    {
        std::unique_lock<std::mutex> lock (proc.analysisMutex);
        const auto n = std::min (section.selfHistory.size(), section.partnerHistory.size());
        if (n > 0)
        {
            // The dragged handle positions become a trim range for n history points.
            const auto trim = qvn::historyChart::draggedTrim (start, end, n);
            const float lo = trim.getStart(), hi = trim.getEnd();

            // Changes under 0.0001 are not counted, so a click without a drag takes no undo step.
            if (std::abs (section.trimStart.load() - lo) >= 0.0001f || std::abs (section.trimEnd.load() - hi) >= 0.0001f)
            {
                // The undo snapshot takes the same (non-recursive) mutex.
                lock.unlock();
                proc.pushUndoSnapshot();
                lock.lock();
                section.trimStart.store (lo);
                section.trimEnd.store (hi);
                // The history revision moves only when the section was recomputed, taking the
                // global counter's value after its increment.
                if (proc.recomputeSectionFromTrim (r))
                    proc.historyRevision[(size_t) r].store (proc.revisionCounter.fetch_add (1) + 1);
            }
        }
    }

    // Also for a locked section or one without a result: the handles go back
    // to what the processor holds.
    const auto snap = proc.getLearnHistorySnapshot (r);
    if (snap.valid)
        qvn::historyChart::syncTrim (sectionChart, snap);
}

void QuorvaneEditor::initInstHandlers()
{
    // The two buttons open and close the Target LUFS view through a processor flag, then re-apply
    // the role views.
    setInstTargetButton.onClick = [this]
    {
        proc.instTargetUiOpen.store (true);
        updateRoleVisibility();
    };
    backToInstStatusButton.onClick = [this]
    {
        proc.instTargetUiOpen.store (false);
        updateRoleVisibility();
    };

    instMeasureButton.onClick = [this] { clickInstMeasureButton(); };

    // One undo step per drag, as for the Vocal offset slider.
    instOffsetSlider.onDragStart = [this]
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (proc.instOffsetDragActive)
            return;
        proc.instOffsetDragActive = true;
        proc.instOffsetUndoTimeMs = now;
        proc.pushUndoSnapshot();
    };
    instOffsetSlider.onDragEnd = [this]
    {
        proc.instOffsetDragActive = false;
        proc.instOffsetUndoTimeMs = juce::Time::getMillisecondCounter();
    };

    // Only what a level can be written with gets into the two values.
    const auto restrictEditor = [] (juce::Label& label, int maxLength)
    {
        if (auto* editor = label.getCurrentTextEditor())
        {
            styleInlineValueEditor (label, *editor);
            editor->setInputRestrictions (maxLength, "0123456789.+-");
        }
    };
    // Up to 7 characters for Target LUFS, such as "-18.50", and 6 for Inst Offset, such as "+5.5".
    targetLufsValue.onEditorShow = [this, restrictEditor] { restrictEditor (targetLufsValue, 7); };
    targetLufsValue.onTextChange = [this] { commitTargetLufsText(); };
    instOffsetValue.onEditorShow = [this, restrictEditor] { restrictEditor (instOffsetValue, 6); };
    instOffsetValue.onTextChange = [this] { commitInstOffsetText(); };

    instChart.onTrimChanged = [this] (float start, float end) { instTrimChanged (start, end); };
}

void QuorvaneEditor::clickInstMeasureButton()
{
    // A start waiting for playback, or one playback has released that this
    // thread has not made yet: the click cancels the wait, it does not start
    // a run. The wait is taken before anything else, armed flag first, as
    // for MATCH TO INST: an offline render's audio thread makes a released
    // start itself, and whichever of the two takes it decides.
    const bool armedTaken = proc.armedInstStart.exchange (false);
    const bool releasedTaken = proc.deferredInstStart.exchange (false);

    // Every press is one undo step, taken before its change.
    if (armedTaken || releasedTaken || proc.instMeasuring.load())
    {
        proc.pushUndoSnapshot();

        // The end of playback may stop the run on the audio thread at the same
        // moment: whichever clears instMeasuring first makes the one stop.
        if (proc.instMeasuring.load())
        {
            if (proc.instMeasuring.exchange (false))
                proc.stopInstMeasurement();
            proc.instFinalizeWaitTicks = 0;
        }
        return;
    }

    proc.pushUndoSnapshot();

    // With the transport link on, a seen play head and the host stopped, the start is armed for
    // playback and no run begins yet.
    if (proc.linkMeasurementToTransport.load() && proc.playHeadSeen.load() && ! proc.hostPlaying.load())
    {
        proc.armedInstStart.store (true);
        return;
    }

    // Otherwise the Inst run starts at once.
    proc.startInstMeasurement();
}

void QuorvaneEditor::commitTargetLufsText()
{
    const auto v = typedNumber (targetLufsValue.getText());

    // The label shows the value in force afterwards: the refresh rewrites it
    // only when a value moves, so an ignored or clamped entry would stay.
    const juce::ScopeGuard showValue { [this]
    {
        if (auto* raw = proc.parameters.getRawParameterValue (ids::targetLufs))
            targetLufsValue.setText (fmtOneDecimal (raw->load()), juce::dontSendNotification);
    } };

    // Text without a leading number is ignored: "--3" or "abc" leave the target as it was.
    if (! v.has_value())
        return;

    auto* param = proc.parameters.getParameter (ids::targetLufs);

    if (param == nullptr)
        return;

    // Held to -36..-6 LUFS: "-40" writes -36 and "-3" writes -6.
    param->setValueNotifyingHost (param->convertTo0to1 (juce::jlimit (-36.0f, -6.0f, *v)));
}

void QuorvaneEditor::commitInstOffsetText()
{
    const auto v = typedNumber (instOffsetValue.getText());

    const juce::ScopeGuard showValue { [this]
    {
        if (auto* raw = proc.parameters.getRawParameterValue (ids::instOffset))
            instOffsetValue.setText (fmtSigned (raw->load()), juce::dontSendNotification);
    } };

    if (! v.has_value())
        return;

    auto* param = proc.parameters.getParameter (ids::instOffset);

    if (param == nullptr)
        return;

    param->beginChangeGesture();
    // Held to ±6 dB, written as one complete gesture: "8" writes 6.
    param->setValueNotifyingHost (param->convertTo0to1 (juce::jlimit (-6.0f, 6.0f, *v)));
    param->endChangeGesture();
}

void QuorvaneEditor::instTrimChanged (float start, float end)
{
    // Only a frozen Inst result with history can be trimmed; otherwise the handles simply go back.
    if (proc.instFrozen.load())
    {
        std::unique_lock<std::mutex> lock (proc.analysisMutex);
        const auto n = proc.instHistory.size();

        if (n > 0)
        {
            auto trim = qvn::historyChart::draggedTrim (start, end, n);

            if (std::abs (proc.instTrimStart.load() - trim.getStart()) >= 0.0001f
                || std::abs (proc.instTrimEnd.load() - trim.getEnd()) >= 0.0001f)
            {
                // Taking the undo snapshot locks the same mutex.
                lock.unlock();
                proc.pushUndoSnapshot();
                lock.lock();

                proc.instTrimStart.store (trim.getStart());
                proc.instTrimEnd.store (trim.getEnd());

                // The history may have been replaced while the lock was open.
                const auto& history = proc.instHistory;

                // The range is fitted again to the history's current size, then the Inst level is
                // recomputed over the kept part.
                if (! history.empty())
                {
                    trim = qvn::historyChart::draggedTrim (trim.getStart(), trim.getEnd(), history.size());
                    proc.instTrimStart.store (trim.getStart());
                    proc.instTrimEnd.store (trim.getEnd());
                    const auto level = LoudnessMeter::computeLUFSFromRange (history, trim.getStart(), trim.getEnd());
                    proc.instMeasuredLufs.store (level);

                    // Match gain is the target minus the measured level, held to ±24 dB: target
                    // -18 and level -23.4 give +5.4 dB. A level of -119.5 or lower leaves the
                    // match gain unchanged.
                    if (level > -119.5f)
                    {
                        auto* raw = proc.parameters.getRawParameterValue (ids::targetLufs);
                        // Without the targetLufs parameter the target counts as -18 LUFS.
                        const float target = raw != nullptr ? raw->load() : -18.0f;
                        proc.instMatchGain.store (juce::jlimit (-24.0f, 24.0f, target - level));
                    }

                    // The Inst history's revision sits in the slot after the section slots, index
                    // numSectionSlots.
                    proc.historyRevision[(std::size_t) QuorvaneProcessor::numSectionSlots].store (
                        proc.revisionCounter.fetch_add (1) + 1);
                }
            }
        }
    }

    // The handles go where the processor now keeps the range: a drag that
    // changed nothing springs back.
    qvn::historyChart::syncTrim (instChart, proc.getInstLearnHistorySnapshot());
}
