/*
 * Shared layout and painting helpers for small popup panels. Numbers close to a whole value print
 * without decimals. Fonts switch to a Japanese face when the text needs one. Rows are cut from a
 * RowCutter and spread across the label, field and unit columns of a Columns value, so every row
 * of a panel lines up. Editors, frames, titles and labels share one set of fixed colours.
 */
#include "ui/PopupHelpers.h"
#include "ui/UiTheme.h"
#include "settings/NumberText.h"

#include <cmath>

namespace qvn::popup
{
juce::String formatNumber (float value)
{
    // NaN and infinity give an empty string rather than text.
    if (! std::isfinite (value))
        return {};
    const double r = std::round ((double) value);
    // Within 0.05 of a whole number the value prints with no decimals: 2.97 gives "3", while 2.9
    // falls through to one decimal. The 1e15 bound keeps the cast to int64 in range.
    if (std::abs ((double) value - r) < 0.05 && std::abs (r) < 1.0e15)
        return juce::String ((juce::int64) r);
    return qvn::numberText (value, 1);
}

juce::Font labelFont (const juce::String& text)
{
    // Japanese text gets the larger 14 pt face, and all other text gets the 12 pt Latin face.
    return FlatLookAndFeel::needsJapaneseFace (text) ? FlatLookAndFeel::jpFont (14.0f, juce::Font::plain)
                                                     : FlatLookAndFeel::dinFont (12.0f, juce::Font::plain);
}

juce::Font fieldFont (const juce::String& text)
{
    // Without glyph fallback a Japanese name in the Latin face would draw nothing.
    return FlatLookAndFeel::needsJapaneseFace (text) ? FlatLookAndFeel::jpFont (13.0f, juce::Font::plain)
                                                     : FlatLookAndFeel::dinFont (12.0f, juce::Font::plain);
}

int titlePx (const juce::String& title)
{
    // Rounded up so the title row is never shorter than the font.
    return (int) std::ceil (labelFont (title).getHeight());
}

void paintFrame (juce::Graphics& g, int width, int height)
{
    g.fillAll (juce::Colour (0xff171c22));
    g.setColour (juce::Colour (0xff242b26));
    g.drawRect (0, 0, width, height, 1);
}

juce::Rectangle<int> takeTitleRow (RowCutter& rows, int width, int titleHeight)
{
    // Takes 12 px of padding above and below the title. The returned area is inset 12 px on each
    // side, so a 200 px wide popup gives x 12 and width 176. Widths under 24 px give a width of
    // zero.
    rows.take (12);
    const auto row = rows.take (titleHeight);
    rows.take (12);
    return { 12, row.getStart(), std::max (0, width - 24), row.getLength() };
}

void placeFieldRow (const Columns& col, juce::Range<int> row, juce::Rectangle<int>& label,
                    juce::Component& field, juce::Rectangle<int>& unit)
{
    // The label and the field both take width col.t, and only the unit column has its own width.
    label = { col.labelX, row.getStart(), col.t, row.getLength() };
    field.setBounds (col.fieldX, row.getStart(), col.t, row.getLength());
    unit = { col.unitX, row.getStart(), col.unitW, row.getLength() };
}

void placeButtonRow (const Columns& col, juce::Range<int> row, juce::Component& left,
                     juce::Component& middle, juce::Component& right)
{
    left.setBounds (col.labelX, row.getStart(), col.t, row.getLength());
    middle.setBounds (col.fieldX, row.getStart(), col.t, row.getLength());
    right.setBounds (col.unitX, row.getStart(), col.unitW, row.getLength());
}

void paintTitle (juce::Graphics& g, const juce::String& title, juce::Rectangle<int> area)
{
    g.setColour (juce::Colour (0xffeaefe9));
    g.setFont (labelFont (title));
    g.drawText (title, area, juce::Justification::centred, true);
}

void paintLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour (juce::Colour (0xff7e7f83));
    g.setFont (labelFont (text));
    g.drawText (text, area, juce::Justification::centred, true);
}

void paintUnits (juce::Graphics& g, const juce::String& unit, juce::Rectangle<int> first, juce::Rectangle<int> second)
{
    g.setColour (juce::Colour (0xff828d85));
    g.setFont (FlatLookAndFeel::dinFont (12.0f, juce::Font::plain));
    // The same unit text is drawn, centred, into both areas.
    g.drawText (unit, first, juce::Justification::centred, true);
    g.drawText (unit, second, juce::Justification::centred, true);
}

void setUpField (juce::TextEditor& field, const juce::String& text, juce::Justification just,
                 int maxChars, const juce::String& allowed)
{
    field.setJustification (just);
    // In JUCE a maxChars of 0 means no length limit.
    field.setInputRestrictions (maxChars, allowed);
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff181a1d));
    field.setColour (juce::TextEditor::textColourId, juce::Colour (0xffeaefe9));
    setFieldOutline (field, juce::Colour (0xff242b26), juce::Colour (0xff7cf2c8));
    // The font is set before setText because a JUCE TextEditor applies its font to text added
    // later. The face is chosen from this initial text only.
    field.setFont (fieldFont (text));
    // false: no change message is sent for the initial text.
    field.setText (text, false);
}

void setFieldOutline (juce::TextEditor& field, juce::Colour outline, juce::Colour focused)
{
    field.setColour (juce::TextEditor::outlineColourId, outline);
    field.setColour (juce::TextEditor::focusedOutlineColourId, focused);
}

void closeEnclosingCallOutBox (juce::Component& content)
{
    // Does nothing when the content is not inside a CallOutBox.
    if (auto* box = content.findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}
} // namespace qvn::popup
