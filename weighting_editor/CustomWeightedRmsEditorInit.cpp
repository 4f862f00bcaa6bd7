/*
 * Builds and opens the custom weighting editor panel: localized tooltip text, child components,
 * preset chips, filter-type buttons, six band rows and four knob columns, each wired so that user
 * edits write into `workingCopy` and then call `workingCopyChanged`. The constructor only
 * assembles and wires controls and leaves the panel hidden. `openOver` creates the panel on first
 * use and adds it to the main editor. `open` then loads a fresh `workingCopy` from the processor
 * under `settingsMutex`, relabels every control for the current language, and works out which
 * preset chip matches. Cancel only hides the panel, so nothing reaches the processor unless
 * `applyWorkingCopy` runs.
 */
#include "weighting_editor/CustomWeightedRmsEditor.h"

#include "ui/JuceCompat.h"

#include "processor/PluginProcessor.h"
#include "settings/NumberText.h"

#include <cmath>
#include <mutex>

namespace
{
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

// Any `lang` other than 1 falls back to English, so an out-of-range language value still yields
// readable text.
juce::String pick (int lang, const char* en, const char* ja)
{
    return utf8 (lang == 1 ? ja : en);
}
} // namespace

//==============================================================================
qvn::uiText::CwrmsTooltips qvn::uiText::cwrmsTooltips (int lang)
{
    // Fills every tooltip field in one language choice; `applyTooltips` later hands these strings
    // to the controls.
    CwrmsTooltips t;
    t.graph = pick (lang,
        "Drag a band's node to move it. The wheel over a node changes its Q. Double-click a bypassed node to enable that band. Clicking away from a node does nothing.",
        "ノードをドラッグするとそのバンドを動かせます。ノード上でホイールを回すとQが変わります。バイパス中のノードはダブルクリックで有効になります。ノードから離れた場所のクリックでは何も起きません。");
    t.filterType = pick (lang,
        "Filter shape for the selected band. High Pass and Low Pass use Slope; the others use Gain.",
        "選択中バンドのフィルタ形状。ハイパスとローパスはスロープを、それ以外はゲインを使います。");
    t.flatTilt = pick (lang,
        "Flat Tilt: one straight line across 20 Hz to 20 kHz, passing through 0 dB at the frequency. Gain is the total tilt from end to end; moving the frequency slides the line. Q and Slope are not used.",
        "フラットチルト: 20Hz〜20kHzを貫く一直線の傾きです。指定周波数で0 dBを通り、ゲインの値が低域端から高域端までの総傾きになります。周波数を動かすと直線が上下に滑ります。QとスロープはFlat Tiltでは使いません。");
    t.freq = pick (lang,
        "Corner or centre frequency for the band. Type a value or turn the knob.",
        "バンドのコーナー周波数（ベルは中心周波数）。数値の直接入力もできます。");
    t.gain = pick (lang,
        "Boost or cut. Not used by High Pass / Low Pass.",
        "ブースト／カット量。ハイパスとローパスでは使いません。");
    t.q = pick (lang,
        "Resonance at the corner, or bandwidth for a Bell. Not used by Flat Tilt.",
        "コーナーの共振の鋭さ。ベルでは帯域幅になります。Flat Tiltでは使いません。");
    t.slope = pick (lang,
        "Roll-off for High Pass / Low Pass, continuously variable from 0 to 96 dB/oct. 0 is transparent. Multiples of 12 are exact Butterworth; other values are approximated over the audible band.",
        "ハイパス／ローパスの傾き。0〜96 dB/oct を連続で設定できます。0 は素通し。12の倍数は厳密なButterworthで、それ以外は可聴帯域内での近似です。");
    t.bandPower = pick (lang, "Enable or bypass this band.", "このバンドを有効／バイパスします。");
    t.factoryPreset = pick (lang, "Recall a built-in weighting.", "組み込みの重み付けを呼び出します。");
    t.presetName = pick (lang, "Name for a new saved preset.", "新しく保存するプリセットの名前。");
    t.save = pick (lang, "Save the current settings under the typed name.", "入力した名前で現在の設定を保存します。");
    t.deletePreset = pick (lang, "Delete the selected saved preset.", "選択中の保存プリセットを削除します。");
    t.apply = pick (lang,
        "Apply these settings. Changing the weighting curve clears existing Custom RMS results and needs a re-measure.",
        "設定を適用します。重み付けカーブを変えると既存のCustom RMS結果を消去して再測定が必要になります。");
    t.cancel = pick (lang, "Close without applying anything.", "何も適用せずに閉じます。");
    return t;
}

//==============================================================================
CustomWeightedRmsEditor::CustomWeightedRmsEditor (QuorvaneProcessor& p)
    : processor (p)
{
    // The panel is non-opaque and covers the whole parent (see `open`), so the main editor behind
    // it must still paint.
    setOpaque (false);
    setLookAndFeel (&panelLook);
    setWantsKeyboardFocus (true);
    // The dialog's own button look is already on its buttons.

    nameField.setMultiLine (false);
    nameField.setReturnKeyStartsNewLine (false);
    nameField.setFont (FlatLookAndFeel::dinFont (12.0f));
    nameField.setJustification (juce::Justification::centredLeft);
    nameField.setIndents (8, 0);
    nameField.setBorder (juce::BorderSize<int> (0, 0, 0, 0));
    nameField.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    nameField.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    nameField.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    nameField.setColour (juce::TextEditor::textColourId, qvn::cwrms::kTextCol);
    nameField.setColour (juce::TextEditor::highlightColourId, qvn::cwrms::kAccentCol.withAlpha ((juce::uint8) 0x4c));
    nameField.setColour (juce::TextEditor::highlightedTextColourId, qvn::cwrms::kTextCol);
    nameField.setColour (juce::CaretComponent::caretColourId, qvn::cwrms::kAccentCol);

    addAndMakeVisible (responseGraph);
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (applyButton);
    // The confirm dialog is added hidden and shown only on demand, unlike the other children.
    addChildComponent (confirmDialog);
    addAndMakeVisible (nameField);
    addAndMakeVisible (saveButton);
    addAndMakeVisible (deleteButton);

    // Preset controls are set up before the per-button looks are assigned and before the band rows
    // exist; none of these steps reads the others' state.
    initPresetControls();

    saveButton.setLookAndFeel (&saveLook);
    deleteButton.setLookAndFeel (&secondaryLook);
    cancelButton.setLookAndFeel (&secondaryLook);
    applyButton.setLookAndFeel (&applyLook);

    initTypeButtons();

    // Six rows, one per slot; the row index doubles as the band number that `BandRow` clamps to
    // 0..5.
    for (int i = 0; i < 6; ++i)
    {
        bandRows.push_back (std::make_unique<BandRow> (*this, i));
        addAndMakeVisible (*bandRows.back());
    }

    initKnobColumns();
    // Runs after the knob columns exist, and its `updateSaveAvailability` call sets the Save
    // button state for the empty name field.
    configureControls();

    // Stays hidden until `open` has loaded settings, so stale or default values are never shown.
    setVisible (false);
}

void CustomWeightedRmsEditor::initPresetControls()
{
    for (auto* chip : { &standardKChip, &flatChip })
    {
        addAndMakeVisible (*chip);
        chip->setLookAndFeel (&chipLook);
        // Chips do not toggle themselves on click; their lit state comes from `lightPresetChips`
        // after the preset selection is derived.
        chip->setClickingTogglesState (false);
    }

    addAndMakeVisible (userChipViewport);
    userChipViewport.setViewedComponent (&userChipStrip, false);
    // A thin horizontal bar appears only when the chips are wider than the
    // row, so the user sees there are more; dragging and wheeling scroll too.
    userChipViewport.setScrollBarsShown (false, true, false, true);
    userChipViewport.setScrollBarThickness (5);
    userChipViewport.getHorizontalScrollBar().setColour (juce::ScrollBar::thumbColourId, qvn::cwrms::kStrongCol);

    // Chip index 0 is Standard K and 1 is Flat, matching `factoryLayout (0)` and `factoryLayout
    // (1)` in `derivePresetSelection`.
    standardKChip.onClick = [this] { applyFactoryPreset (0); };
    flatChip.onClick = [this] { applyFactoryPreset (1); };
    saveButton.onClick = [this] { saveUserPreset(); };
    deleteButton.onClick = [this] { deleteUserPreset(); };
}

void CustomWeightedRmsEditor::initTypeButtons()
{
    for (int i = 0; i < 6; ++i)
    {
        auto& b = typeButtons[(size_t) i];
        addAndMakeVisible (b);
        // A shared radio group makes the six type buttons mutually exclusive, so exactly one shows
        // the selected band's type.
        b.setRadioGroupId (7411);
        b.setClickingTogglesState (true);
        b.setLookAndFeel (&typeLook);
        b.onClick = [this, i]
        {
            // Button index `i` is stored directly as the filter type, so button order must match
            // the type numbering used by `typeName`. `selectedBand` is clamped so an out-of-range
            // selection cannot index past the six slots.
            workingCopy.slots[(size_t) juce::jlimit (0, 5, selectedBand)].type = i;
            workingCopyChanged (true);
        };
    }
}

void CustomWeightedRmsEditor::initKnobColumns()
{
    // Each column binds one knob cell to a range, a display precision and a pointer-to-member into
    // `CustomSlotSettings`, so one loop can wire all four knobs.
    struct Column
    {
        KnobCell* cell;
        const char* unit;
        double lo, hi, step;
        int decimals;   // -1: whole number, half away from zero
        double CustomSlotSettings::* field;
    };

    const Column columns[] = {
        { &freqCell,  "Hz",     20.0,   20000.0, 1.0,  -1, &CustomSlotSettings::frequencyHz },
        { &gainCell,  "dB",     -24.0,  24.0,    0.1,  1,  &CustomSlotSettings::gainDb },
        { &qCell,     "",       0.1,    10.0,    0.01, 2,  &CustomSlotSettings::q },
        { &slopeCell, "dB/oct", 0.0,    96.0,    0.1,  1,  &CustomSlotSettings::slopeDbPerOct },
    };

    // Each cell gets a range snapped to `step`, a formatter and a write-back callback bound to its
    // own field.
    for (const auto& c : columns)
    {
        auto& cell = *c.cell;
        addAndMakeVisible (cell);
        cell.knob.setLookAndFeel (&knobLook);
        cell.unit = c.unit;

        juce::NormalisableRange<double> range (c.lo, c.hi, c.step);
        // With skew k, the normalised position is ((v - 20) / 19980)^k. Choosing k = log 0.5 / log
        // (612 / 19980), about 0.199, makes 632 Hz map to exactly 0.5.
        if (c.cell == &freqCell)
            // 632 Hz sits at the middle of the knob's travel.
            range.skew = std::log (0.5) / std::log ((632.0 - 20.0) / (20000.0 - 20.0));
        cell.knob.setNormalisableRange (range);

        const int decimals = c.decimals;
        cell.valueToText = [decimals] (double v)
        {
            // For example, 1000.5 Hz shows as "1001" and -0.5 would show as "-1".
            if (decimals < 0)
                return juce::String ((juce::int64) std::round (v));   // half away from zero
            return qvn::numberText (v, decimals);
        };

        const auto field = c.field;
        // The member pointer is captured by value so each lambda keeps writing its own field after
        // the `columns` table goes out of scope.
        cell.onValueChange = [this, field] (double v)
        {
            workingCopy.slots[(size_t) juce::jlimit (0, 5, selectedBand)].*field = v;
            // Knob edits pass `false` where type and power changes pass `true`.
            workingCopyChanged (false);
        };
    }
}

void CustomWeightedRmsEditor::configureControls()
{
    nameField.onTextChange = [this]
    {
        // The font is re-checked on each keystroke because typed kana or kanji need the Japanese
        // face even when the UI language is English.
        applyNameFieldFont();
        updateSaveAvailability();
    };
    // Return saves the preset instead of adding a line, since the field is single-line.
    nameField.onReturnKey = [this] { saveUserPreset(); };
    updateSaveAvailability();

    // Cancel discards `workingCopy` by hiding; the next `open` reloads it from the processor.
    cancelButton.onClick = [this] { setVisible (false); };
    applyButton.onClick = [this] { applyWorkingCopy(); };
}

//==============================================================================
CustomWeightedRmsEditor& CustomWeightedRmsEditor::openOver (juce::Component& mainEditor,
                                                            std::unique_ptr<CustomWeightedRmsEditor>& holder,
                                                            QuorvaneProcessor& processor)
{
    // Creates the editor only on the first call; later calls reuse the existing one, and every
    // call re-runs `open` so text and settings are fresh.
    if (holder == nullptr)
    {
        holder = std::make_unique<CustomWeightedRmsEditor> (processor);
        holder->setVisible (true);
        mainEditor.addAndMakeVisible (*holder);
    }

    // Any language value other than 1 is folded to 0 (English) before the tooltips are built.
    holder->open (qvn::uiText::cwrmsTooltips (processor.tooltipLang.load() == 1 ? 1 : 0));
    return *holder;
}

void CustomWeightedRmsEditor::open (const qvn::uiText::CwrmsTooltips& tips)
{
    // Resizes the panel to cover its parent each time it opens, so it tracks any change in the
    // main editor's size.
    if (auto* parent = getParentComponent())
        setBounds (0, 0, parent->getWidth(), parent->getHeight());

    {
        // The processor's settings are copied under its mutex so a concurrent writer cannot leave
        // `workingCopy` half-updated.
        const std::lock_guard<std::mutex> lock (processor.settingsMutex);
        workingCopy = processor.customSettings;
    }
    // Selection and drag state reset on every open; band 0 is selected and no node drag is in
    // progress.
    selectedBand = 0;
    dragBand = -1;
    presetSelection = 0;

    applyCaptions();
    applyTooltips (tips);

    resized();
    repaint();

    // The user preset list must be loaded before `derivePresetSelection`, which searches
    // `userPresets` for a match.
    refreshPresetList();
    derivePresetSelection();
    updateSaveAvailability();
    // Controls are synced last, after selection and preset state are settled, so knobs and buttons
    // show band 0 of the fresh copy.
    syncControlsFromWorkingCopy();

    setVisible (true);
    toFront (true);
    if (isShowing())   // a window not on screen (yet) cannot take the focus
        grabKeyboardFocus();
}

void CustomWeightedRmsEditor::applyCaptions()
{
    const int l = lang();
    for (int i = 0; i < 6; ++i)
        typeButtons[(size_t) i].setButtonText (qvn::cwrms::typeName (i, l));

    // The Standard K label is the same in both languages.
    standardKChip.setButtonText ("Standard K");
    flatChip.setButtonText (pick (l, "Flat", "フラット"));
    saveButton.setButtonText (pick (l, "Save", "保存"));
    deleteButton.setButtonText (pick (l, "Delete", "削除"));
    cancelButton.setButtonText (pick (l, "Cancel", "キャンセル"));
    applyButton.setButtonText (pick (l, "Apply", "適用"));
    nameField.setTextToShowWhenEmpty (pick (l, "name…", "名前…"), juce::Colour (0xff5e6a63));
    // The placeholder language can change here, so the name field's face is re-checked as well.
    applyNameFieldFont();

    freqCell.title = pick (l, "FREQ", "周波数");
    gainCell.title = pick (l, "GAIN", "ゲイン");
    qCell.title = "Q";
    slopeCell.title = pick (l, "SLOPE", "スロープ");
    // Titles are plain members drawn in `KnobCell::paint`, so each cell is repainted to show the
    // new text.
    for (auto* cell : { &freqCell, &gainCell, &qCell, &slopeCell })
        cell->repaint();
}

void CustomWeightedRmsEditor::applyTooltips (const qvn::uiText::CwrmsTooltips& t)
{
    responseGraph.setTooltip (t.graph);
    for (auto& b : typeButtons)
        b.setTooltip (t.filterType);
    // This must follow the loop above, which gave every type button, including this one, the
    // generic filter-type tooltip.
    typeButtons[5].setTooltip (t.flatTilt);   // the Flat Tilt button explains itself
    freqCell.setTooltip (t.freq);
    gainCell.setTooltip (t.gain);
    qCell.setTooltip (t.q);
    slopeCell.setTooltip (t.slope);
    for (auto& row : bandRows)
        row->powerSwitch.setTooltip (t.bandPower);
    standardKChip.setTooltip (t.factoryPreset);
    flatChip.setTooltip (t.factoryPreset);
    nameField.setTooltip (t.presetName);
    saveButton.setTooltip (t.save);
    deleteButton.setTooltip (t.deletePreset);
    applyButton.setTooltip (t.apply);
    cancelButton.setTooltip (t.cancel);
}

void CustomWeightedRmsEditor::derivePresetSelection()
{
    // Comparison uses a normalized copy so that settings equal in meaning but not in raw values
    // still match a preset, without altering `workingCopy` itself.
    auto copy = workingCopy;
    copy.normalize();

    // The selection codes are 0 for no match, 1 and 2 for the two factory layouts, and 100 + i for
    // user preset i. Factory layouts are tested first, so a user preset identical to one of them
    // lights the factory chip.
    presetSelection = 0;
    if (copy == factoryLayout (0))
        presetSelection = 1;
    else if (copy == factoryLayout (1))
        presetSelection = 2;
    else
        for (size_t i = 0; i < userPresets.size(); ++i)
            if (copy == userPresets[i].settings)
            {
                // The first matching user preset wins if several hold identical settings.
                presetSelection = 100 + (int) i;
                break;
            }

    lightPresetChips();
}

void CustomWeightedRmsEditor::applyNameFieldFont()
{
    // The field draws its text and placeholder in one face without fallback:
    // D-DIN has no kana or kanji, so Japanese text takes IBM Plex Sans JP.
    const bool japanese = isJapanese() || FlatLookAndFeel::needsJapaneseFace (nameField.getText());
    const auto font = japanese ? FlatLookAndFeel::jpFont (12.0f) : FlatLookAndFeel::dinFont (12.0f);
    // Returns early when the face is unchanged, so ordinary typing does not restyle all the text
    // on each keystroke.
    if (nameField.getFont().getTypefacePtr() == font.getTypefacePtr())
        return;
    nameField.setFont (font);
    // `setFont` affects only new text; this call restyles the text already in the field.
    nameField.applyFontToAllText (font);
}
