/*
 * Tests the two meter bar widgets and the free `qvn_meter` helpers behind them: value and
 * scale-label text, column value text sizing, hit testing, change reporting from setters, mouse
 * callbacks, and drawing. The drawing tests render a bar to an image and compare it with a second
 * render using `sameImage` or `countDiffering`, or sample single pixels. The expected pixel
 * positions therefore depend on the exact component sizes set in each test. The last test only
 * checks that painting finishes for extreme sizes and values.
 */
#include <gtest/gtest.h>

#include "tests/ui2/Ui2TestSupport.h"
#include "tests/ui2/NonFiniteFloats.h"
#include "ui/MeterComponents.h"
#include "ui/UiTheme.h"

#include <limits>

using namespace qvn::ui2test;
using qvn_meter::MeasureState;

namespace
{
// Keeps JUCE's GUI subsystem running for each test, which the rendering and font measuring below
// rely on.
struct MeterBars : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit;
};

// Builds the expected label list in the given order, so a comparison with `columnScaleLabels` also
// checks the order of the labels.
juce::StringArray labels (std::initializer_list<const char*> l)
{
    juce::StringArray a;
    for (auto* s : l)
        a.add (s);
    return a;
}

// Green channel of the row bar's fill area, sampled away from the texts and marks.
int greenAt (const juce::Image& img, int x, int y) { return img.getPixelAt (x, y).getGreen(); }
} // namespace

// A plain `TEST` without the fixture, since text formatting needs no GUI. Values below -100, NaN
// and -inf all give "-inf", while -100 itself still prints. Other values are rounded to one
// decimal: -18.26 gives "-18.3".
TEST (MeterText, ValueTexts)
{
    struct Case
    {
        float value;
        const char* text;
    } cases[] = { { -120.0f, "-inf" }, { -100.5f, "-inf" }, { -100.0f, "-100.0" }, { -18.26f, "-18.3" },
                  { -6.0f, "-6.0" },   { 0.0f, "0.0" },     { kNaN, "-inf" },     { -kInf, "-inf" } };
    for (auto& c : cases)
        EXPECT_EQ (qvn_meter::levelText (c.value), juce::String (c.text)) << c.value;
}

// Labels come back in priority order, not in screen order: the maximum, then the minimum, then
// -18, then the remaining multiples of six. With less height the low-priority ones are dropped.
TEST_F (MeterBars, ColumnScaleLabelsOnTallAndShortColumns)
{
    // A 200-px component: the bar is 200 - 20 (header) - 4 = 176 px tall.
    EXPECT_EQ (qvn_meter::columnScaleLabels (22.0f, 176.0f, -36.0f, 0.0f),
               labels ({ "0", "-36", "-18", "-30", "-24", "-12", "-6" }));
    // A 60-px component: bar 36 px, 6 dB = 6 px; max and min first, then -18.
    EXPECT_EQ (qvn_meter::columnScaleLabels (22.0f, 36.0f, -36.0f, 0.0f), labels ({ "0", "-36", "-18" }));
    // A range that is not on whole numbers: ends with one decimal.
    EXPECT_EQ (qvn_meter::columnScaleLabels (22.0f, 300.0f, -29.5f, -6.0f),
               labels ({ "-6", "-29.5", "-18", "-24", "-12" }));
    // -18 close to an end is no candidate of its own.
    EXPECT_EQ (qvn_meter::columnScaleLabels (22.0f, 300.0f, -18.1f, 0.0f), labels ({ "0", "-18.1", "-12", "-6" }));
}

// A span of only 0.5 dB, an infinite end, a NaN end or an inverted range all yield exactly the
// labels of the -36..0 default.
TEST_F (MeterBars, ColumnRangeFallsBackToDefaultScale)
{
    const auto fallback = qvn_meter::columnScaleLabels (22.0f, 176.0f, -36.0f, 0.0f);
    EXPECT_EQ (qvn_meter::columnScaleLabels (22.0f, 176.0f, -20.0f, -19.5f), fallback);
    EXPECT_EQ (qvn_meter::columnScaleLabels (22.0f, 176.0f, -kInf, 0.0f), fallback);
    EXPECT_EQ (qvn_meter::columnScaleLabels (22.0f, 176.0f, -36.0f, kNaN), fallback);
    EXPECT_EQ (qvn_meter::columnScaleLabels (22.0f, 176.0f, 0.0f, -36.0f), fallback) << "inverted";

    // The same holds for the drawing: the image of a broken range equals the default one.
    VocalMeterBar a, b;
    // Both bars get identical settings, so the only difference in the later comparisons is the
    // range given to `b`.
    for (auto* bar : { &a, &b })
    {
        bar->setSize (60, 200);
        bar->setLayout (1);
        bar->setShowScale (true);
        bar->setLevels (-24.0f, -12.0f);
        bar->setIntegratedLufs (-14.0f);
    }
    // After `setRange`, `b` must still render like `a`, which keeps the default range.
    b.setRange (-20.0f, -19.5f);
    EXPECT_TRUE (sameImage (render (a), render (b)));
    b.setRange (-kInf, kInf);
    EXPECT_TRUE (sameImage (render (a), render (b)));
}

// At 200 px the text fits at the full size of 15 with its decimal.
TEST_F (MeterBars, ColumnValueTextShrinksThenRounds)
{
    auto wide = qvn_meter::columnValueText (-23.7f, 200.0f);
    EXPECT_EQ (wide.text, "-23.7");
    EXPECT_FLOAT_EQ (wide.fontSize, 15.0f);

    // At 14 px the text drops to the whole number and the size stops at the floor of 10.
    auto narrow = qvn_meter::columnValueText (-23.7f, 14.0f);
    EXPECT_EQ (narrow.text, "-24");
    EXPECT_FLOAT_EQ (narrow.fontSize, 10.0f);

    // Below size 11 the whole number takes over and the size is worked out for it.
    const float need24 = FlatLookAndFeel::font (15.0f, juce::Font::bold).getStringWidthFloat ("-24") + 4.0f;
    // The size scales linearly with the available width: 15 times 20 divided by the width "-24"
    // needs at size 15, padding included.
    auto rounded = qvn_meter::columnValueText (-23.7f, 20.0f);
    EXPECT_EQ (rounded.text, "-24");
    EXPECT_NEAR (rounded.fontSize, 15.0f * 20.0f / need24, 0.001f);

    // Shrinking a little keeps the decimal.
    const float need15 = FlatLookAndFeel::font (15.0f, juce::Font::bold).getStringWidthFloat ("-23.7") + 4.0f;
    // Giving 90% of the needed width gives 15 × 0.9 = 13.5. That is still at least 11, so the
    // decimal stays.
    auto slight = qvn_meter::columnValueText (-23.7f, need15 * 0.9f);
    EXPECT_EQ (slight.text, "-23.7");
    EXPECT_NEAR (slight.fontSize, 13.5f, 0.01f);

    // "-inf" is never turned into a number.
    EXPECT_EQ (qvn_meter::columnValueText (-120.0f, 10.0f).text, "-inf");
    // Even at zero width the size does not go below the floor of 10.
    EXPECT_FLOAT_EQ (qvn_meter::columnValueText (-120.0f, 0.0f).fontSize, 10.0f);
}

// With a 20-px width and an inset of 5, only x from 5 to 14 hits. The y coordinate is ignored,
// even far outside the bounds at -10 and 500.
TEST_F (MeterBars, HitTestHonoursInsetOnly)
{
    VocalMeterBar bar;
    bar.setSize (20, 100);
    bar.hitInset = 5;
    for (int x = -2; x < 23; ++x)
        for (int y : { -10, 0, 50, 500 })
            EXPECT_EQ (bar.hitTest (x, y), x >= 5 && x <= 14) << x << "," << y;
}

// Each setter returns true only when the stored value changes. The defaults implied here are
// levels and peaks of -120, a range of -36..0, an empty label, and for `InstMeterBar` a fill of
// 0xff8f9994.
TEST_F (MeterBars, SettersReportChangesOnly)
{
    VocalMeterBar v;
    EXPECT_FALSE (v.setLevels (-120.0f, -120.0f)) << "defaults";
    EXPECT_TRUE (v.setLevels (-24.0f, -18.0f));
    EXPECT_FALSE (v.setLevels (-24.0f, -18.0f));
    EXPECT_TRUE (v.setLevels (-24.0f, -18.1f));
    // NaN compares unequal to itself, so setting NaN again still reports a change.
    EXPECT_TRUE (v.setLevels (-24.0f, kNaN));
    EXPECT_TRUE (v.setLevels (-24.0f, kNaN)) << "not-a-number always counts as a change";
    EXPECT_FALSE (v.setPeaks (-120.0f, -120.0f));
    EXPECT_TRUE (v.setPeaks (-120.0f, -3.0f));
    EXPECT_FALSE (v.setRange (-36.0f, 0.0f));
    EXPECT_TRUE (v.setRange (-36.0f, -6.0f));
    EXPECT_FALSE (v.setLabel (""));
    EXPECT_TRUE (v.setLabel ("Vocal"));
    // Labels are compared by content: an equal string built another way is no change.
    EXPECT_FALSE (v.setLabel (juce::String ("Voc") + "al"));
    EXPECT_TRUE (v.setMeasureState (MeasureState::Measuring));
    EXPECT_FALSE (v.setMeasureState (MeasureState::Measuring));
    EXPECT_TRUE (v.setCustomFill (juce::Colour (0xff3366ff)));
    EXPECT_TRUE (v.useCustomFill) << "setting the custom fill also switches it on";
    EXPECT_FALSE (v.setCustomFill (juce::Colour (0xff3366ff)));

    InstMeterBar i;
    EXPECT_FALSE (i.setValueLufs (-120.0f));
    EXPECT_TRUE (i.setValueLufs (-20.0f));
    EXPECT_FALSE (i.setFillColour (juce::Colour (0xff8f9994)));
    EXPECT_TRUE (i.setTargetLineLufs (-18.0f));
    EXPECT_FALSE (i.setTargetLineLufs (-18.0f));
}

// Clicks are recorded on mouse-down with the shift state. The two presses give two entries and the
// release adds none. Enter and exit call `onHover` with true and false.
TEST_F (MeterBars, ClickAndHoverCallbacks)
{
    InstMeterBar bar;
    bar.setSize (40, 100);
    std::vector<bool> clicks, hovers;
    bar.onClick = [&] (bool shift) { clicks.push_back (shift); };
    bar.onHover = [&] (bool in) { hovers.push_back (in); };
    Mouse m (bar);
    m.down (10, 10);
    m.down (10, 10, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    bar.mouseEnter (mouseEvent (bar, { 5, 5 }, {}, { 5, 5 }));
    bar.mouseExit (mouseEvent (bar, { 50, 5 }, {}, { 50, 5 }));
    m.up (10, 10);
    EXPECT_EQ (clicks, (std::vector<bool> { false, true }));
    EXPECT_EQ (hovers, (std::vector<bool> { true, false }));

    // A bar with no callbacks must still handle a press and an enter. The test passes if these
    // calls return.
    VocalMeterBar empty; // no callbacks set
    Mouse e (empty);
    e.down (1, 1);
    empty.mouseEnter (mouseEvent (empty, { 1, 1 }, {}, { 1, 1 }));
}

//==============================================================================
TEST_F (MeterBars, JapaneseCaptionIsDrawnWithRealGlyphs)
{
    // Each call builds a fresh bar, so two renders differ only in the label.
    auto draw = [] (const char* utf8)
    {
        VocalMeterBar bar;
        bar.setSize (300, 40);
        bar.setLabel (juce::String::fromUTF8 (utf8));
        return render (bar);
    };
    // Swapped characters differ only when their glyphs are really drawn.
    EXPECT_GT (countDiffering (draw ("歌声"), draw ("声歌"), { 0, 0, 80, 40 }), 20);
}

TEST_F (MeterBars, RowFillFollowsLevel)
{
    InstMeterBar bar;
    bar.setSize (300, 40); // caption-free: the bar spans x 0..300, y 9..40
    // x(v) = 300 * (v + 36) / 36; sample at a quarter and at three quarters, mid-height.
    struct Case
    {
        float value;
        bool quarterFilled, threeQuartersFilled;
    } cases[] = { { -36.0f, false, false }, { -40.0f, false, false }, { -18.0f, true, false },
                  { 0.0f, true, true },     { 6.0f, true, true },     { kNaN, false, false } };
    // A green value above 120 counts as filled. By x(v), -18 reaches x 150, so it fills at 60 but
    // not at 160. Values from 0 up fill both points. -36, -40 and NaN fill neither.
    for (auto& c : cases)
    {
        bar.setValueLufs (c.value);
        const auto img = render (bar);
        EXPECT_EQ (greenAt (img, 60, 30) > 120, c.quarterFilled) << c.value;
        EXPECT_EQ (greenAt (img, 160, 30) > 120, c.threeQuartersFilled) << c.value;
    }
}

TEST_F (MeterBars, RowLabelsOnlyAboveTallBars)
{
    InstMeterBar tall, flat;
    tall.setSize (300, 40);
    flat.setSize (300, 22);
    tall.setValueLufs (-120.0f);
    flat.setValueLufs (-120.0f);
    const auto t = render (tall), f = render (flat);
    const juce::Colour panel (0xff171c22);
    // Counts pixels in rows 1..8 clearly brighter than the panel colour, that is, drawn text.
    auto labelPixels = [&] (const juce::Image& img)
    {
        int n = 0;
        for (int y = 1; y < 9; ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                if (img.getPixelAt (x, y).getBrightness() > panel.getBrightness() + 0.15f)
                    ++n;
        return n;
    };
    EXPECT_GT (labelPixels (t), 20) << "scale labels above a tall bar";
    // The flat bar starts at the top: its rows 1..8 hold the bar, not labels.
    EXPECT_NE (f.getPixelAt (120, 4), panel);
}

// The band appears only when the compare level is valid and more than 0.1 away from the value.
// -150 and NaN draw none. In the Measuring and Skipped states the compare level has no visible
// effect.
TEST_F (MeterBars, CompareBandRules)
{
    auto draw = [] (float compare, float value, MeasureState state)
    {
        VocalMeterBar bar;
        bar.setSize (300, 40);
        bar.setLevels (compare, value);
        bar.setMeasureState (state);
        return render (bar);
    };
    const auto none = draw (-200.0f, -12.0f, MeasureState::Normal);
    EXPECT_FALSE (sameImage (draw (-24.0f, -12.0f, MeasureState::Normal), none)) << "band drawn";
    EXPECT_TRUE (sameImage (draw (-150.0f, -12.0f, MeasureState::Normal), none));
    EXPECT_TRUE (sameImage (draw (-12.05f, -12.0f, MeasureState::Normal), none)) << "within 0.1";
    EXPECT_TRUE (sameImage (draw (kNaN, -12.0f, MeasureState::Normal), none));
    EXPECT_TRUE (sameImage (draw (-24.0f, -12.0f, MeasureState::Measuring), draw (-200.0f, -12.0f, MeasureState::Measuring)));
    EXPECT_TRUE (sameImage (draw (-24.0f, -12.0f, MeasureState::Skipped), draw (-200.0f, -12.0f, MeasureState::Skipped)));
}

// In both layouts the target line shows at -10. It is not drawn within 0.1 of the integrated
// level, and not at -119.5.
TEST_F (MeterBars, TargetLineRules)
{
    auto draw = [] (int layout, float integrated, float target)
    {
        InstMeterBar bar;
        bar.setSize (layout == 1 ? 60 : 300, layout == 1 ? 200 : 40);
        bar.setLayout (layout);
        bar.setValueLufs (-20.0f);
        bar.setIntegratedLufs (integrated);
        bar.setTargetLineLufs (target);
        return render (bar);
    };
    for (int layout : { 0, 1 })
    {
        const auto noTarget = draw (layout, -16.0f, -200.0f);
        EXPECT_FALSE (sameImage (draw (layout, -16.0f, -10.0f), noTarget)) << layout;
        EXPECT_TRUE (sameImage (draw (layout, -16.0f, -16.05f), noTarget)) << layout;
        EXPECT_TRUE (sameImage (draw (layout, -16.0f, -119.5f), noTarget)) << layout;
    }

    // A Vocal bar never shows the target line.
    VocalMeterBar a, b;
    for (auto* bar : { &a, &b })
    {
        bar->setSize (300, 40);
        bar->setLevels (-200.0f, -20.0f);
    }
    // Only `b` gets a target, and its image must still equal that of `a`.
    b.setTargetLineLufs (-10.0f);
    EXPECT_TRUE (sameImage (render (a), render (b)));
}

// Counts strongly red pixels across row 150 of a 100-wide column, at full level with a red fill.
TEST_F (MeterBars, ColumnWidthAndFill)
{
    InstMeterBar bar;
    bar.setSize (100, 200);
    bar.setLayout (1);
    bar.setValueLufs (0.0f);
    bar.setFillColour (juce::Colour (0xffff0000));
    auto redColumns = [&]
    {
        const auto img = render (bar);
        int n = 0;
        for (int x = 0; x < img.getWidth(); ++x)
        {
            const auto c = img.getPixelAt (x, 150);
            if (c.getRed() > 150 && c.getGreen() < 80)
                ++n;
        }
        return n;
    };
    // A width of 0, and of NaN, gives a 30-px column and 28 red pixels. A width of 50 gives 48. A
    // width of 500 is cut to the 100-px area, giving 98. At -36, the bottom of the range, no fill
    // shows.
    EXPECT_EQ (redColumns(), 28) << "columnWidth 0 gives a 30-px column, the bar 2 px narrower";
    bar.setColumnWidth (kNaN);
    EXPECT_EQ (redColumns(), 28);
    bar.setColumnWidth (50.0f);
    EXPECT_EQ (redColumns(), 48);
    bar.setColumnWidth (500.0f);
    EXPECT_EQ (redColumns(), 98) << "cut to the area's width";
    bar.setValueLufs (-36.0f);
    EXPECT_EQ (redColumns(), 0);
}

// Covers every mix of two layouts, five widths, five heights and seven values for both bar types.
// The test only requires that `paint` returns.
TEST_F (MeterBars, BadInputDrawsSafely)
{
    const float values[] = { kNaN, kInf, -kInf, -1.0e30f, 1.0e30f, -120.0f, 0.0f };
    for (int layout : { 0, 1 })
        for (auto w : { 0, 1, 3, 40, 300 })
            for (auto h : { 0, 1, 5, 23, 200 })
                for (auto v : values)
                {
                    VocalMeterBar vb;
                    InstMeterBar ib;
                    vb.setSize (w, h);
                    ib.setSize (w, h);
                    vb.setLayout (layout);
                    ib.setLayout (layout);
                    vb.setShowScale (true);
                    ib.setShowScale (true);
                    vb.setLevels (v, v);
                    ib.setValueLufs (v);
                    for (MeterBarBase* b : { (MeterBarBase*) &vb, (MeterBarBase*) &ib })
                    {
                        b->setIntegratedLufs (v);
                        b->setTargetLineLufs (v);
                        b->setPeaks (v, v);
                        b->setColumnWidth (v);
                        // `setRange(-v, v)` yields inverted, empty, infinite or NaN ranges
                        // depending on `v`.
                        b->setRange (-v, v);
                        b->setLabel ("Vocal 2");
                        b->setMarkerText ("T");
                        b->setMeasureState (MeasureState::Skipped);
                        // A JUCE image needs positive dimensions, so zero sizes are raised to 1.
                        juce::Image img (juce::Image::ARGB, std::max (w, 1), std::max (h, 1), true);
                        juce::Graphics g (img);
                        b->paint (g);
                    }
                }

    // A huge but finite range is bounded work: no tick per 6 dB over 1e30 dB.
    VocalMeterBar huge;
    huge.setSize (60, 300);
    huge.setLayout (1);
    huge.setShowScale (true);
    huge.setRange (-1.0e30f, 1.0e30f);
    huge.setLevels (-10.0f, 0.0f);
    render (huge);
    // With a 0 first argument and a range of 1e30 dB on each side, only three labels come back, so
    // the work stays bounded.
    EXPECT_EQ (qvn_meter::columnScaleLabels (0.0f, 300.0f, -1.0e30f, 1.0e30f).size(), 3) << "max, min and -18 only";
}
