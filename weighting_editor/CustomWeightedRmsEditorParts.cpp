/*
 * Draws and drives the editor's sub-components: band rows, editable value labels, knob cells, the
 * preset-name field and four custom look-and-feels, plus the shared colour and type-name helpers
 * in `qvn::cwrms`. A band's colour travels as a "bandColour" property on a component, written by
 * `KnobCell::setBandColour` and read back by `propertyColour` inside the look-and-feels. Disabled
 * drawing uses `enabledFactor`, which checks the whole parent chain, so disabling a container
 * fades every control inside it. Band rows and knob cells write into the owning panel's
 * `workingCopy` through callbacks and then call `workingCopyChanged`.
 */
#include "weighting_editor/CustomWeightedRmsEditor.h"

#include "ui/JuceCompat.h"

#include "processor/PluginProcessor.h"
#include "settings/NumberText.h"

#include <BinaryData.h>

#include <charconv>
#include <cmath>

namespace
{
const juce::Colour kChipIdle      { 0xff1b2225 };
const juce::Colour kChipHover     { 0xff1f282a };
const juce::Colour kKnobDeadThumb { 0xff6b6f6d };
const juce::Colour kApplyHover    { 0xff4ade91 };

/** The "bandColour" property of a component, or the fallback without one. */
juce::Colour propertyColour (const juce::Component& c, juce::Colour fallback)
{
    // The property is stored as an int64 holding the ARGB word; converting through int64 to uint32
    // restores the colour bits.
    const auto* v = c.getProperties().getVarPointer ("bandColour");
    if (v == nullptr)
        return fallback;
    return juce::Colour ((juce::uint32) (juce::int64) *v);
}

/** A fixed colour at the enabled factor: alpha 255 × f, rounded. */
juce::Colour atFactor (juce::Colour c, float f)
{
    // Unlike `withAlphaFactor`, this ignores the colour's own alpha. For example, f = 0.5 gives
    // lround (127.5) = 128.
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, (int) std::lround (255.0f * f)));
}

void drawFittedButtonText (juce::Graphics& g, juce::TextButton& b, juce::Font font, juce::Colour colour, int margin)
{
    g.setFont (font);
    g.setColour (colour);
    // The text box is inset by `margin` on both sides, is never narrower than zero, and is limited
    // to one line.
    qvn::compat::drawFittedText (g, b.getButtonText(),
                      juce::Rectangle<int> (margin, 0, juce::jmax (0, b.getWidth() - 2 * margin), b.getHeight()),
                      juce::Justification::centred, 1, 0.0f);
}

juce::Rectangle<float> buttonRect (const juce::Component& b)
{
    // A half-pixel inset puts a 1 px stroke on pixel centres, so outlines stay sharp and inside
    // the bounds.
    return { 0.5f, 0.5f, (float) b.getWidth() - 1.0f, (float) b.getHeight() - 1.0f };
}

juce::Colour dimmedHue (juce::Colour c)
{
    // Used for a selected-but-bypassed band row and for a disabled knob's value arc.
    return c.withMultipliedBrightness (0.4f).withMultipliedSaturation (0.7f);
}
} // namespace

//==============================================================================
float qvn::cwrms::enabledFactor (const juce::Component& c)
{
    // Any disabled ancestor counts, not only the component itself, so disabling a parent fades all
    // controls below it.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return kDisabledAlpha;
    return 1.0f;
}

juce::Colour qvn::cwrms::withAlphaFactor (juce::Colour c, float f) noexcept
{
    // This scales the existing alpha. For example, alpha 255 at f = 0.35 gives lround (89.25) =
    // 89, and the result is clamped to 0..255.
    const auto a = (int) std::lround ((float) c.getAlpha() * f);
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, a));
}

void qvn::cwrms::drawDashedRoundedRect (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    // A half-pixel inset keeps the 1 px dashes crisp; a width or height under 1 collapses to zero
    // instead of going negative.
    const auto r = juce::Rectangle<float> (area.getX() + 0.5f, area.getY() + 0.5f,
                                           juce::jmax (0.0f, area.getWidth() - 1.0f),
                                           juce::jmax (0.0f, area.getHeight() - 1.0f));
    juce::Path outline;
    outline.addRoundedRectangle (r, 5.0f);

    const float dashes[] = { 4.0f, 3.0f };
    juce::Path dashed;
    juce::PathStrokeType stroke (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    // Splits the rounded outline into 4 px dashes and 3 px gaps; the dashed stroke is a filled
    // shape, so it is filled rather than stroked.
    stroke.createDashedStroke (dashed, outline, dashes, 2);
    g.setColour (colour);
    g.fillPath (dashed);
}

juce::String qvn::cwrms::typeName (int type, int lang)
{
    static const char* const en[] = { "High Pass", "Low Shelf", "Bell", "High Shelf", "Low Pass", "Flat Tilt" };
    static const char* const ja[] = { "ハイパス", "ローシェルフ", "ベル", "ハイシェルフ", "ローパス", "フラットチルト" };
    // The clamp maps any out-of-range type to High Pass (below 0) or Flat Tilt (above 5). Array
    // order defines the type numbering used by the type buttons.
    const int t = juce::jlimit (0, 5, type);
    return lang == 1 ? juce::String::fromUTF8 (ja[t]) : juce::String (en[t]);
}

juce::Colour FlatUI::bandColour (int bandIndex) noexcept
{
    // Band indices outside 0..5 reuse the nearest end of the palette.
    return kBandPalette[(size_t) juce::jlimit (0, 5, bandIndex)];
}

//==============================================================================
// Band rows

CustomWeightedRmsEditor::BandRow::BandRow (CustomWeightedRmsEditor& owner, int bandIndex)
    : panel (owner), band (juce::jlimit (0, 5, bandIndex))
{
    addAndMakeVisible (powerSwitch);
    powerSwitch.setOffDrawable (juce::Drawable::createFromImageData (BinaryData::icon_bypass_svg,
                                                                     (size_t) BinaryData::icon_bypass_svgSize));
    powerSwitch.setClickingTogglesState (true);
    powerSwitch.boxed = false;
    powerSwitch.hoverBrighten = true;
    // The switch's new toggle state becomes the slot's enabled flag, after which the panel is told
    // the copy changed.
    powerSwitch.onClick = [this]
    {
        panel.workingCopy.slots[(size_t) band].enabled = powerSwitch.getToggleState();
        panel.workingCopyChanged (true);
    };
    refresh();
}

CustomWeightedRmsEditor::BandRow::~BandRow() = default;

// Refreshes the switch from `workingCopy`. `dontSendNotification` keeps this sync from firing
// `onClick` and writing back.
void CustomWeightedRmsEditor::BandRow::refresh()
{
    using namespace qvn::cwrms;
    const bool selected = panel.selectedBand == band;
    const auto P = FlatUI::bandColour (band);

    // On a selected row the row itself is filled with the band colour, so the switch uses the
    // on-accent colour to stay visible.
    powerSwitch.setOnColour (selected ? kOnAccentCol : P);
    powerSwitch.setOffColour (selected ? kOnAccentCol.withAlpha ((juce::uint8) 0x66) : kPowerOff);
    powerSwitch.setToggleState (panel.workingCopy.slots[(size_t) band].enabled, juce::dontSendNotification);
    repaint();
}

void CustomWeightedRmsEditor::BandRow::resized()
{
    powerSwitch.setBounds (9, (getHeight() - 13) / 2, 12, 13);
}

void CustomWeightedRmsEditor::BandRow::mouseDown (const juce::MouseEvent&)
{
    // The switch takes its own clicks; anywhere else selects the band.
    panel.selectBand (band);
}

void CustomWeightedRmsEditor::BandRow::paint (juce::Graphics& g)
{
    using namespace qvn::cwrms;
    const bool selected = panel.selectedBand == band;
    const auto& s = panel.workingCopy.slots[(size_t) band];
    const bool on = s.enabled;
    const auto P = FlatUI::bandColour (band);
    const float W = (float) getWidth(), H = (float) getHeight();

    juce::Colour fill, outline, disc, number, name;
    // There are four states. Selected and on gives a band-coloured fill. Selected and off gives a
    // dimmed band fill with faded contents. Unselected and on gives a neutral row with a
    // band-coloured disc. Unselected and off gives a darker row with faded disc and number.
    if (selected && on)
    {
        fill = P; outline = P; disc = kOnAccentCol; number = P; name = kOnAccentCol;
    }
    else if (selected)
    {
        fill = dimmedHue (P); outline = fill;
        disc = withAlphaFactor (kOnAccentCol, 0.35f);
        number = withAlphaFactor (P, 0.35f);
        name = withAlphaFactor (kOnAccentCol, 0.6f);
    }
    else if (on)
    {
        fill = kRowEnabled; outline = kDividerCol; disc = P; number = kSunkenCol; name = kTextCol;
    }
    else
    {
        fill = kRowDisabled; outline = kDividerCol;
        disc = withAlphaFactor (P, 0.35f);
        number = withAlphaFactor (kSunkenCol, 0.35f);
        name = kText3Col;
    }

    const juce::Rectangle<float> r (0.5f, 0.5f, W - 1.0f, H - 1.0f);
    g.setColour (fill);
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    // The 15 px disc sits at x = 28, clear of the 12 px power switch at x = 9, and is vertically
    // centred.
    const juce::Rectangle<float> discArea (28.0f, H / 2.0f - 7.5f, 15.0f, 15.0f);
    g.setColour (disc);
    g.fillEllipse (discArea);
    g.setColour (number);
    g.setFont (FlatLookAndFeel::dinFont (9.5f, juce::Font::bold));
    const auto numberBox = discArea.getSmallestIntegerContainer();
    // Bands are shown 1 to 6 while indices run 0 to 5.
    qvn::compat::drawText (g, juce::String (band + 1), juce::Rectangle<int> (28, numberBox.getY(), 15, numberBox.getHeight()),
                juce::Justification::centred, true);

    // Narrow rows show only the switch and number disc. The type name starts at x = 50 and leaves
    // 7 px on the right.
    if (getWidth() >= 65)
    {
        g.setColour (name);
        g.setFont (FlatLookAndFeel::dinFont (12.0f));
        qvn::compat::drawFittedText (g, typeName (s.type, panel.lang()), juce::Rectangle<int> (50, 0, getWidth() - 57, getHeight()),
                          juce::Justification::centredLeft, 1, 0.0f);
    }
}

//==============================================================================
// Value field

CustomWeightedRmsEditor::ValueField::~ValueField() = default;

void CustomWeightedRmsEditor::ValueField::mouseEnter (const juce::MouseEvent& e)
{
    juce::Label::mouseEnter (e);
    hovered = true;
    repaint();
}

void CustomWeightedRmsEditor::ValueField::mouseExit (const juce::MouseEvent& e)
{
    juce::Label::mouseExit (e);
    hovered = false;
    repaint();
}

void CustomWeightedRmsEditor::ValueField::paint (juce::Graphics& g)
{
    using namespace qvn::cwrms;
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f);

    // While editing, only the frame is drawn; the label's TextEditor child draws the text, so
    // drawing it here would double it.
    if (isBeingEdited())
    {
        g.setColour (kSunkenCol);
        g.fillRoundedRectangle (r, 4.0f);
        g.setColour (kAccentCol);
        g.drawRoundedRectangle (r, 4.0f, 1.0f);
        return;
    }

    const float f = enabledFactor (*this);
    // The hover outline is shown only when the field and all its parents are enabled.
    if (hovered && f >= 1.0f)
    {
        g.setColour (kDividerCol);
        g.drawRoundedRectangle (r, 4.0f, 1.0f);
    }

    g.setColour (withAlphaFactor (kTextCol, f));
    g.setFont (getFont());
    qvn::compat::drawText (g, getText(), getLocalBounds(), getJustificationType(), true);
}

void CustomWeightedRmsEditor::ValueField::editorShown (juce::TextEditor* ed)
{
    using namespace qvn::cwrms;
    if (ed == nullptr)
        return;
    ed->setJustification (juce::Justification::centred);
    // Matches the editor's font to the label so the text does not shift size when editing starts.
    ed->applyFontToAllText (getFont());
    ed->setBorder (juce::BorderSize<int> (0));
    ed->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    ed->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    ed->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    ed->setColour (juce::TextEditor::textColourId, kTextCol);
    ed->setColour (juce::TextEditor::highlightColourId, kAccentCol.withAlpha ((juce::uint8) 0x4c));
    ed->setColour (juce::TextEditor::highlightedTextColourId, kTextCol);
    ed->setColour (juce::CaretComponent::caretColourId, kAccentCol);
    ed->applyColourToAllText (kTextCol);
    // Selecting everything means the first keystroke replaces the old value.
    ed->selectAll();
    repaint();
}

void CustomWeightedRmsEditor::ValueField::editorAboutToBeHidden (juce::TextEditor*)
{
    // Triggers a repaint so `paint` switches back from the editing frame to normal text.
    repaint();
}

//==============================================================================
// Knob cells

CustomWeightedRmsEditor::KnobCell::KnobCell()
{
    using namespace qvn::cwrms;
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The sweep runs from 1.25π to 2.75π, i.e. 270 degrees with the gap at the bottom; `true`
    // stops the drag at the ends instead of wrapping.
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    knob.onValueChange = [this] { knobMoved(); };

    // Editing starts on a single or double click, and losing focus keeps the typed text, so
    // clicking away still commits through `onTextChange`.
    valueField.setEditable (true, true, false);
    valueField.setJustificationType (juce::Justification::centred);
    valueField.setFont (FlatLookAndFeel::dinFont (14.0f));
    valueField.setColour (juce::Label::textColourId, kTextCol);
    valueField.setColour (juce::Label::textWhenEditingColourId, kTextCol);
    for (auto id : { juce::Label::backgroundColourId, juce::Label::outlineColourId,
                     juce::Label::backgroundWhenEditingColourId, juce::Label::outlineWhenEditingColourId })
        valueField.setColour (id, juce::Colours::transparentBlack);
    valueField.onTextChange = [this] { valueTyped(); };

    addAndMakeVisible (knob);
    addAndMakeVisible (valueField);
}

CustomWeightedRmsEditor::KnobCell::~KnobCell() = default;

juce::String CustomWeightedRmsEditor::KnobCell::textFor (double v) const
{
    // Falls back to whole numbers when a column gave no formatter.
    return valueToText ? valueToText (v) : qvn::numberText (v, 0);
}

double CustomWeightedRmsEditor::KnobCell::parseTypedValue (const juce::String& text)
{
    std::string kept;
    // Keeps only digits, point and signs, so units or spaces are dropped. For example, "+6 dB"
    // becomes "+6".
    for (auto c : text)
        if (juce::String ("0123456789.+-").containsChar (c))
            kept.push_back ((char) c);

    // The number at the start of what is left; a lone leading '+' is allowed.
    const char* first = kept.data();
    const char* last = kept.data() + kept.size();
    // `std::from_chars` rejects a leading '+', so it is skipped; a leading '-' is left for the
    // parse.
    if (first != last && *first == '+')
        ++first;

    double v = 0.0;
    // Only the leading number is read; "1.2.3" yields 1.2. Empty input, no digits, or an overflow
    // gives 0.
    const auto res = std::from_chars (first, last, v, std::chars_format::fixed);
    if (res.ec != std::errc() || ! std::isfinite (v))
        v = 0.0;
    return v;
}

void CustomWeightedRmsEditor::KnobCell::knobMoved()
{
    const double v = knob.getValue();
    // Leaves the text alone while the user is typing, so knob movement does not overwrite an edit
    // in progress.
    if (! valueField.isBeingEdited())
        valueField.setText (textFor (v), juce::dontSendNotification);
    if (onValueChange)
        onValueChange (v);
}

void CustomWeightedRmsEditor::KnobCell::valueTyped()
{
    const double typed = parseTypedValue (valueField.getText());
    // The typed value is clamped to the knob range, e.g. 30000 in the frequency cell becomes
    // 20000. The slider also snaps to its step. `dontSendNotification` stops `knobMoved` from
    // reporting the same change again.
    knob.setValue (juce::jlimit (knob.getMinimum(), knob.getMaximum(), typed), juce::dontSendNotification);
    // The field is rewritten from the knob's stored value, so it shows the clamped, snapped and
    // formatted result, not the raw text.
    valueField.setText (textFor (knob.getValue()), juce::dontSendNotification);
    if (onValueChange)
        onValueChange (knob.getValue());
}

// Sets the knob from outside without calling `onValueChange`, so syncing from `workingCopy` never
// writes back into it.
void CustomWeightedRmsEditor::KnobCell::setValue (double v)
{
    knob.setValue (v, juce::dontSendNotification);
    if (! valueField.isBeingEdited())
        valueField.setText (textFor (knob.getValue()), juce::dontSendNotification);
}

void CustomWeightedRmsEditor::KnobCell::setBandColour (juce::Colour c)
{
    // Stored as an int64 ARGB property that `KnobLF` reads back through `propertyColour` when
    // drawing the value arc.
    knob.getProperties().set ("bandColour", (juce::int64) c.getARGB());
    knob.repaint();
}

void CustomWeightedRmsEditor::KnobCell::setInUse (bool inUse)
{
    // Returns early when the state is unchanged, avoiding needless repaints and enable calls.
    if (dimmed == ! inUse)
        return;
    dimmed = ! inUse;
    knob.setEnabled (inUse);
    valueField.setEnabled (inUse);
    // A dimmed field also ignores clicks, so an unused parameter cannot be opened for editing.
    valueField.setInterceptsMouseClicks (inUse, inUse);
    repaint();
}

void CustomWeightedRmsEditor::KnobCell::resized()
{
    auto area = getLocalBounds();
    const int W = getWidth();

    // Layout runs top to bottom: a 15 px title, a 3 px gap, the knob, a 3 px gap and a 17 px value
    // row. Each slice is capped at the remaining height so a short cell cannot go negative.
    titleArea = area.removeFromTop (juce::jmin (15, area.getHeight()));
    area.removeFromTop (juce::jmin (3, area.getHeight()));

    const auto row = area.removeFromBottom (juce::jmin (17, area.getHeight()));
    area.removeFromBottom (juce::jmin (3, area.getHeight()));

    // The knob is a square of at most 60 px, centred in the space left between the title and the
    // value row.
    const int side = juce::jmin (60, W, area.getHeight());
    knob.setBounds ((W - side) / 2, area.getY() + (area.getHeight() - side) / 2, side, side);

    const int u = unit.isEmpty() ? 0
                                 : juce::roundToInt (qvn::compat::stringWidth (FlatLookAndFeel::dinFont (10.0f), unit)) + 5;
    // The value field and unit form one centred group: the field is at most 56 px, plus the unit
    // width. For W = 100 and u = 25, G = 81, x0 = 9 and the field is 56 px. For W = 80, G = 80 and
    // the field shrinks to 55 px.
    const int G = juce::jmin (W, juce::jmin (56, juce::jmax (0, W - u)) + u);
    const int x0 = (W - G) / 2;
    const int fieldW = juce::jmin (G, juce::jmax (0, G - u));
    valueField.setBounds (x0, row.getY(), fieldW, row.getHeight());
    unitArea = juce::Rectangle<int> (x0 + fieldW, row.getY(), G - fieldW, row.getHeight());
    valueField.setJustificationType (juce::Justification::centredBottom);
}

void CustomWeightedRmsEditor::KnobCell::paint (juce::Graphics& g)
{
    using namespace qvn::cwrms;
    // The title fades when the cell's parameter is unused; the unit below shares this colour.
    const auto colour = dimmed ? withAlphaFactor (kText2Col, kDisabledAlpha) : kText2Col;
    g.setColour (colour);
    g.setFont (FlatLookAndFeel::dinFont (12.0f).withExtraKerningFactor (0.14f));
    qvn::compat::drawFittedText (g, title, titleArea, juce::Justification::centred, 1, 0.0f);

    if (unit.isNotEmpty())
    {
        g.setFont (FlatLookAndFeel::dinFont (10.0f));
        qvn::compat::drawText (g, unit, unitArea, juce::Justification::bottomLeft, true);
    }
}

//==============================================================================
// Name field

CustomWeightedRmsEditor::NameEditor::~NameEditor() = default;

void CustomWeightedRmsEditor::NameEditor::paint (juce::Graphics& g)
{
    g.setColour (qvn::cwrms::kFieldCol);
    // The editor's own background colour is transparent, so the rounded field fill is painted here
    // before the text.
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
    juce::TextEditor::paint (g);
}

void CustomWeightedRmsEditor::NameEditor::paintOverChildren (juce::Graphics& g)
{
    juce::TextEditor::paintOverChildren (g);
    // Drawn over the children so the dashed border stays on top of the editor's text area.
    qvn::cwrms::drawDashedRoundedRect (g, getLocalBounds().toFloat(), juce::Colour (0xff2e383a));
}

//==============================================================================
// Looks

void CustomWeightedRmsEditor::KnobLF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                        float sliderPos, float startAngle, float endAngle,
                                                        juce::Slider& slider)
{
    using namespace qvn::cwrms;
    const float s = (float) juce::jmin (width, height);
    // Knobs smaller than 8 px are not drawn at all.
    if (s < 8.0f)
        return;

    const float cx = (float) x + (float) width / 2.0f;
    const float cy = (float) y + (float) height / 2.0f;
    // Ring radius, stroke thickness and thumb radius all scale with the knob's smaller side, so
    // the knob keeps its proportions at any size.
    const float R = 0.38983049988746643f * s;
    const float T = 0.11864406615495682f * s;
    const float D = 0.06779661029577255f * s;
    const juce::PathStrokeType stroke (T, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, R, R, 0.0f, startAngle, endAngle, true);
    g.setColour (kSunkenCol);
    g.strokePath (track, stroke);

    const bool enabled = enabledFactor (slider) >= 1.0f;
    // `a` is the current angle. The value arc is drawn only once `a` has moved past the start, so
    // a knob at its minimum shows just the track.
    const float a = startAngle + sliderPos * (endAngle - startAngle);
    if (a > startAngle + 0.0001f)
    {
        // The arc uses the band colour set by `setBandColour`, or the accent colour when none was
        // set; it is dimmed when the knob or a parent is disabled.
        auto c = propertyColour (slider, kAccentCol);
        if (! enabled)
            c = dimmedHue (c);
        juce::Path value;
        value.addCentredArc (cx, cy, R, R, 0.0f, startAngle, a, true);
        g.setColour (c);
        g.strokePath (value, stroke);
    }

    g.setColour (enabled ? kTextCol : kKnobDeadThumb);
    // Angle 0 points straight up and increases clockwise. For example, the start angle 1.25π puts
    // the thumb at lower left (sin and cos both about -0.707).
    g.fillEllipse (cx + R * std::sin (a) - D, cy - R * std::cos (a) - D, 2.0f * D, 2.0f * D);
}

void CustomWeightedRmsEditor::TypeButtonLF::drawButtonBackground (juce::Graphics& g, juce::Button& b,
                                                                  const juce::Colour&, bool over, bool down)
{
    using namespace qvn::cwrms;
    const float f = enabledFactor (b);
    const auto c = propertyColour (b, kAccentCol);
    const auto r = buttonRect (b);

    juce::Colour fill, outline;
    float thickness = 1.0f;
    // States are checked in order toggled, pressed, hovered, idle. A toggled button shows the band
    // colour at 12% alpha with a thicker 1.2 px outline, and every state fades by the enabled
    // factor.
    if (b.getToggleState())
    {
        fill = c.withAlpha ((juce::uint8) juce::jlimit (0, 255, (int) std::lround (0.12f * f * 255.0f)));
        outline = withAlphaFactor (c, f);
        thickness = 1.2f;
    }
    else if (down)
    {
        fill = atFactor (juce::Colour (0xff1c211d), f);
        outline = withAlphaFactor (kStrongCol, f);
    }
    else if (over)
    {
        fill = withAlphaFactor (kStrongCol, f);
        outline = fill;
    }
    else
    {
        fill = atFactor (juce::Colour (0xff2a322c), f);
        outline = withAlphaFactor (kStrongCol, f);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (r, 5.0f, thickness);
}

void CustomWeightedRmsEditor::TypeButtonLF::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool, bool)
{
    using namespace qvn::cwrms;
    const float f = enabledFactor (b);
    // Only the selected type's label takes the band colour; the others use the plain text colour.
    const auto c = b.getToggleState() ? propertyColour (b, kAccentCol) : kTextCol;
    drawFittedButtonText (g, b, FlatLookAndFeel::dinFont (12.0f), withAlphaFactor (c, f), 3);
}

void CustomWeightedRmsEditor::ChipLF::drawButtonBackground (juce::Graphics& g, juce::Button& b,
                                                            const juce::Colour&, bool over, bool down)
{
    using namespace qvn::cwrms;
    juce::Colour fill, outline = kDividerCol;
    // Chips ignore the enabled state. A lit chip shows a faint accent fill with an accent outline,
    // and the other states keep the divider outline.
    if (b.getToggleState())
    {
        fill = kAccentCol.withAlpha ((juce::uint8) 0x1f);
        outline = kAccentCol;
    }
    else if (down)
        fill = juce::Colour (0xff1c211d);
    else if (over)
        fill = kChipHover;
    else
        fill = kChipIdle;

    const auto r = buttonRect (b);
    g.setColour (fill);
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (r, 5.0f, 1.0f);
}

void CustomWeightedRmsEditor::ChipLF::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool, bool)
{
    using namespace qvn::cwrms;
    drawFittedButtonText (g, b, FlatLookAndFeel::dinFont (12.0f), b.getToggleState() ? kAccentCol : kTextCol, 8);
}

void CustomWeightedRmsEditor::PanelButtonLF::drawButtonBackground (juce::Graphics& g, juce::Button& b,
                                                                   const juce::Colour&, bool over, bool down)
{
    using namespace qvn::cwrms;
    const float f = enabledFactor (b);
    const auto r = buttonRect (b);

    // Style 0 is a solid fill, style 1 an outline only, and style 2 a fill with an outline. Any
    // other style value draws no background.
    if (style == 0)
    {
        const auto fill = down ? atFactor (juce::Colour (0xff35b471), f)
                        : over ? withAlphaFactor (kApplyHover, f)
                               : atFactor (juce::Colour (0xff3ecf82), f);
        g.setColour (fill);
        g.fillRoundedRectangle (r, 5.0f);
    }
    else if (style == 1)
    {
        g.setColour (withAlphaFactor (down || over ? kText3Col : kStrongCol, f));
        g.drawRoundedRectangle (r, 5.0f, 1.0f);
    }
    else if (style == 2)
    {
        const auto fill = down ? atFactor (juce::Colour (0xff1c211d), f)
                        : over ? withAlphaFactor (kStrongCol, f)
                               : atFactor (juce::Colour (0xff2a322c), f);
        g.setColour (fill);
        g.fillRoundedRectangle (r, 5.0f);
        g.setColour (withAlphaFactor (kStrongCol, f));
        g.drawRoundedRectangle (r, 5.0f, 1.0f);
    }
}

void CustomWeightedRmsEditor::PanelButtonLF::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool over, bool)
{
    using namespace qvn::cwrms;
    const float f = enabledFactor (b);
    juce::Colour c = kTextCol;
    auto font = FlatLookAndFeel::dinFont (12.0f);
    // Style 0 draws bold on-accent text on its solid fill, style 1 brightens from the secondary to
    // the main text colour on hover, and other styles use the main text colour.
    if (style == 0)
    {
        c = kOnAccentCol;
        font = FlatLookAndFeel::dinFont (12.0f, juce::Font::bold);
    }
    else if (style == 1)
        c = over ? kTextCol : kText2Col;

    drawFittedButtonText (g, b, font, withAlphaFactor (c, f), 6);
}
