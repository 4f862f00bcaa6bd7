/*
 * Draws a level history as a filled curve, with a header legend, a clickable range pill, a
 * five-second grid, level lines every six units, an optional target line, footer times and two
 * draggable trim handles. push appends one sample to the self series, the partner series and the
 * below-gate flags, then repaints. paint derives a Geometry from the component size and trim
 * fractions and draws in layers: background, excluded shading, partner curve, main curve, gain
 * curve, grids, header and footer. A series with more than two points per pixel column is drawn as
 * a per-column envelope instead of a path. The mouse handlers share pillHover and dragMode:
 * mouseDown picks a handle, mouseDrag moves trimStart or trimEnd, and mouseUp reports the final
 * pair through onTrimChanged.
 */
#include "ui/LearnHistoryChart.h"
#include "ui/ChartHelpers.h"
#include "ui/JuceCompat.h"
#include "ui/UiTheme.h"
#include "settings/NumberText.h"

#include <array>
#include <cmath>
#include <limits>

namespace
{
// Shared by the title, the legend brackets and spaces, the footer texts and the empty-state
// placeholder.
constexpr juce::uint32 kMuted = 0xff7e7f83;

using qvn::chart::clamp01;
using qvn::chart::clampf;
using qvn::chart::monoFont;
using qvn::chart::multiplesOfSixBetween;

// The legend's full-width brackets are not in the monospace face; the
// framework draws nothing for a missing glyph, so they come from the Japanese
// face, which has them.
juce::Font bracketFont() { return FlatLookAndFeel::jpBoldFont (11.0f); }

// Built once on first call and returned by reference; computeHeaderLayout measures it and
// paintHeader draws it, both with bracketFont, so the measured and drawn widths agree.
const juce::String& openBracket()
{
    static const juce::String s = juce::String::charToString ((juce::juce_wchar) 0xff08);
    return s;
}

const juce::String& closeBracket()
{
    static const juce::String s = juce::String::charToString ((juce::juce_wchar) 0xff09);
    return s;
}

juce::String wholeOrOneDecimal (float v)
{
    const double r = std::round ((double) v);
    if (std::isfinite (r) && std::abs ((double) v - r) < 0.05 && std::abs (r) < 1.0e15)
        return juce::String ((juce::int64) r);
    return qvn::numberText (v, 1);
}

// Rounds x, y, w and h each on their own, so the right edge is round(x) + round(w): x 10.4 and w
// 5.4 give 10 and 5, a right edge of 15.
juce::Rectangle<int> roundedRect (float x, float y, float w, float h)
{
    return { juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (h) };
}

// A series with more points than twice the plot's pixel columns is drawn as
// an envelope: per pixel column and point class the lowest and highest level,
// filled as a band as wide as the line would be. Stroking every point (or a
// min/max zigzag) would cost time in proportion to hours of history for
// nothing that a pixel can show.
struct DenseColumns
{
    // Matches the three PointClass values; the secondary curves in paint use only class 0.
    static constexpr int kClasses = 3;
    // One x per column at the column centre, except that the first and last are pinned to the
    // plot's left and right edges so the band spans the whole plot.
    std::vector<float> x;
    std::vector<std::array<float, kClasses>> lo, hi; // levels; lo > hi where the class is absent
};

// Counts the plot as at least one column, so a zero or negative width still gives a threshold of 2
// points. Example: pw 300.2 gives 301 columns, so 602 points are drawn as a path and 603 as an
// envelope.
bool isDense (size_t n, float pw) noexcept
{
    return (double) n > 2.0 * std::max (1.0, std::ceil ((double) pw));
}

// Builds per-column minima and maxima for each class. classOf must return 0 to kClasses - 1
// because its result indexes the arrays directly. An empty series leaves every class absent in
// every column.
template <typename ClassOf>
DenseColumns denseColumns (const std::vector<float>& series, float plotX, float pw, float offset, ClassOf&& classOf)
{
    DenseColumns d;
    const int n = (int) series.size();
    const int columns = std::max (1, (int) std::ceil (pw));
    d.x.resize ((size_t) columns);
    // Filling lo with +inf and hi with -inf marks every class absent until a point arrives;
    // envelopePath relies on this lo > hi test.
    std::array<float, DenseColumns::kClasses> none;
    none.fill (std::numeric_limits<float>::infinity());
    d.lo.assign ((size_t) columns, none);
    none.fill (-std::numeric_limits<float>::infinity());
    d.hi.assign ((size_t) columns, none);
    for (int c = 0; c < columns; ++c)
        d.x[(size_t) c] = plotX + std::min (pw, (float) c + 0.5f);
    d.x.front() = plotX;
    d.x.back() = plotX + pw;

    // Point i goes to column floor(i * columns / (n - 1)), capped at the last column. Example:
    // 1001 points over 100 columns give 0.1 per point; point 995 falls in column 99, and point
    // 1000 computes 100, which the cap folds into column 99.
    const double scale = (double) columns / (double) std::max (n - 1, 1);
    for (int i = 0; i < n; ++i)
    {
        const int c = std::min (columns - 1, (int) ((double) i * scale));
        const float v = series[(size_t) i] + offset;
        const int k = classOf (i);
        auto& lo = d.lo[(size_t) c][(size_t) k];
        auto& hi = d.hi[(size_t) c][(size_t) k];
        if (! std::isnan (v))
        {
            lo = std::min (lo, v);
            hi = std::max (hi, v);
        }
        else
        {
            // Drawn at the bottom, as a single point would be.
            lo = std::min (lo, -std::numeric_limits<float>::max());
            hi = std::max (hi, -std::numeric_limits<float>::max());
        }
    }
    return d;
}

// The band of one point class: upper edge along the highest levels, lower edge
// back along the lowest, widened by the line thickness; one closed piece per
// stretch of columns holding that class.
template <typename LevelToY>
juce::Path envelopePath (const DenseColumns& d, int k, float thickness, LevelToY&& yOf)
{
    juce::Path p;
    const int columns = (int) d.x.size();
    const float half = thickness * 0.5f;
    // Walks the columns once and emits one closed sub-path per maximal run of columns where class
    // k is present; an absent column ends a run and is skipped.
    int c = 0;
    while (c < columns)
    {
        if (d.lo[(size_t) c][(size_t) k] > d.hi[(size_t) c][(size_t) k])
        {
            ++c;
            continue;
        }
        int e = c;
        while (e + 1 < columns && d.lo[(size_t) e + 1][(size_t) k] <= d.hi[(size_t) e + 1][(size_t) k])
            ++e;
        // A run of one column has no width of its own, so it is widened by half the thickness on
        // each side, while longer runs start and end at their column x. Example: thickness 1.8 at
        // x 50.5 spans 49.6 to 51.4.
        const float x0 = d.x[(size_t) c] - (c == e ? half : 0.0f);
        const float x1 = d.x[(size_t) e] + (c == e ? half : 0.0f);
        // Screen y grows downward, so the upper edge moves up by half the thickness and the lower
        // edge, traced back below, moves down by the same amount; a flat run still gets a band as
        // thick as a line.
        p.startNewSubPath (x0, yOf (d.hi[(size_t) c][(size_t) k]) - half);
        for (int j = c; j <= e; ++j)
            p.lineTo (j == c ? x0 : (j == e ? x1 : d.x[(size_t) j]), yOf (d.hi[(size_t) j][(size_t) k]) - half);
        for (int j = e; j >= c; --j)
            p.lineTo (j == c ? x0 : (j == e ? x1 : d.x[(size_t) j]), yOf (d.lo[(size_t) j][(size_t) k]) + half);
        p.closeSubPath();
        c = e + 1;
    }
    return p;
}

// Spreads the points evenly across the rectangle by index, whatever their count, and maps
// offset-shifted levels linearly so displayMin meets the bottom and displayMax the top; clamp01
// pins values outside the range to the edges. The 1e-6 floor on span keeps equal limits from
// dividing by zero. One point yields a sub-path with no segment at the left edge, and no points
// yield an empty path.
juce::Path pathThrough (const std::vector<float>& series, juce::Rectangle<float> rect, float offset,
                        float displayMin, float displayMax)
{
    juce::Path p;
    const int n = (int) series.size();
    if (n == 0)
        return p;
    const float span = std::max (displayMax - displayMin, 0.000001f);
    const float denom = (float) std::max (n - 1, 1);
    bool first = true;
    for (int i = 0; i < n; ++i)
    {
        const float x = rect.getX() + rect.getWidth() * (float) i / denom;
        const float y = rect.getBottom() - rect.getHeight() * clamp01 ((series[(size_t) i] + offset - displayMin) / span);
        if (first)
            p.startNewSubPath (x, y);
        else
            p.lineTo (x, y);
        first = false;
    }
    return p;
}

// The values double as indices into the DenseColumns arrays and as the run key in paintMainCurve;
// in classOf a gated point wins over the trim test.
enum PointClass
{
    kept = 0,
    excluded = 1,
    gated = 2
};

// Any value other than gated or excluded, including kept, gets the kept colour.
juce::Colour classColour (int c)
{
    switch (c)
    {
        case gated: return juce::Colour (0x739ca5b8);
        case excluded: return juce::Colour (0xff3e846f);
        default: return juce::Colour (0xff78ffd6);
    }
}

// envelopePath takes the same figure as its band thickness, so a dense band matches the stroke
// width a plain curve would get.
float classThickness (int c)
{
    switch (c)
    {
        case gated: return 1.2f;
        case excluded: return 1.5f;
        default: return 1.8f;
    }
}

struct LegendEntry
{
    juce::String label;
    juce::Colour colour;
    float swatch;
};

// Builds the legend for either view. The inst view shows INST, an optional gain entry and an
// optional target entry; the vocal view shows VOCAL, an optional gain entry and always INST. The
// gain entry appears only for a non-empty label, which computeHeaderLayout leaves empty when the
// gain curve is hidden. Both measuring and drawing call this, so they see the same list.
std::vector<LegendEntry> legendEntries (bool instView, bool showTargetLine, const juce::String& gainLabel)
{
    std::vector<LegendEntry> e;
    if (instView)
    {
        e.push_back ({ "INST", juce::Colour (0xe678ffd6), 1.8f });
        if (gainLabel.isNotEmpty())
            e.push_back ({ gainLabel, juce::Colour (0xf2e0922f), 1.6f });
        if (showTargetLine)
            e.push_back ({ "TARGET LUFS", juce::Colour (0xd9c7ceda), 1.2f });
    }
    else
    {
        e.push_back ({ "VOCAL", juce::Colour (0xe678ffd6), 1.8f });
        if (gainLabel.isNotEmpty())
            e.push_back ({ gainLabel, juce::Colour (0xf2e0922f), 1.6f });
        e.push_back ({ "INST", juce::Colour (0xb2c7ceda), 1.2f });
    }
    return e;
}
} // namespace

//==============================================================================
LearnHistoryChart::LearnHistoryChart()
{
    // Texts fall back to other embedded faces for missing characters; that
    // needs every face known before the first paint.
    qvn::loadAllTypefaces();
}

// NaN is stored as -100, and every other value goes through clampf into -100..0.
void LearnHistoryChart::pushValue (std::vector<float>& series, float value)
{
    series.push_back (std::isnan (value) ? -100.0f : clampf (value, -100.0f, 0.0f));
}

// The three vectors grow by one entry per call and stay index-aligned; paintMainCurve reads
// belowGate[i] for selfSeries[i].
void LearnHistoryChart::push (float level, float partnerLevel, bool belowGate)
{
    pushValue (historyData.selfSeries, level);
    pushValue (historyData.partnerSeries, partnerLevel);
    historyData.belowGate.push_back (belowGate);
    repaint();
}

juce::Path LearnHistoryChart::makePath (const std::vector<float>& series, juce::Rectangle<float> rect) const
{
    return pathThrough (series, rect, 0.0f, displayMinLufs, displayMaxLufs);
}

// Strokes the same path twice under different clips: once limited to the excluded rectangles in
// excludedColour, then limited to the kept rectangle in keptColour. Each ScopedSaveState restores
// the clip when its scope ends, so the second pass is not confined by the first. The excluded pass
// is skipped when there is nothing excluded.
void LearnHistoryChart::strokePathKeptExcl (juce::Graphics& g, const juce::Path& path,
                                            const juce::RectangleList<int>& excluded, juce::Rectangle<int> kept,
                                            juce::Colour keptColour, juce::Colour excludedColour, float thickness)
{
    if (path.isEmpty())
        return;
    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    if (! excluded.isEmpty())
    {
        juce::Graphics::ScopedSaveState s (g);
        g.reduceClipRegion (excluded);
        g.setColour (excludedColour);
        g.strokePath (path, stroke);
    }
    juce::Graphics::ScopedSaveState s (g);
    g.reduceClipRegion (kept);
    g.setColour (keptColour);
    g.strokePath (path, stroke);
}

// Long form of the pill text; rangeStringMin is the compact fallback that computeHeaderLayout
// picks when this form leaves too little room.
juce::String LearnHistoryChart::rangeStringFull() const
{
    return "RANGE " + wholeOrOneDecimal (displayMinLufs) + " TO " + wholeOrOneDecimal (displayMaxLufs);
}

juce::String LearnHistoryChart::rangeStringMin() const
{
    return "RANGE " + wholeOrOneDecimal (displayMinLufs) + ".." + wholeOrOneDecimal (displayMaxLufs);
}

// Tries candidates from widest to narrowest and stops at the first one whose legend starts at
// least 28 px after the title. If none fits, the last, narrowest candidate is kept anyway. The
// pill sits 16 px from the right edge, and the legend ends 12 px left of it. paint and every mouse
// handler call this, so hit tests use the pill exactly where it is drawn.
LearnHistoryChart::HeaderLayout LearnHistoryChart::computeHeaderLayout() const
{
    const auto legendFont = monoFont (11.0f, true);
    const auto rangeFont = monoFont (10.0f, true);
    const float titleW = monoFont (16.0f, true).getStringWidthFloat ("LEARN HISTORY");
    const float W = (float) getWidth();

    auto legendWidth = [&] (const juce::String& gainLabel)
    {
        auto entries = legendEntries (instView, showTargetLine, gainLabel);
        const auto bf = bracketFont();
        float w = bf.getStringWidthFloat (openBracket()) + bf.getStringWidthFloat (closeBracket());
        for (size_t i = 0; i < entries.size(); ++i)
            w += 20.0f + legendFont.getStringWidthFloat (entries[i].label) + (i > 0 ? legendFont.getStringWidthFloat (" ") : 0.0f);
        return w;
    };

    struct Candidate
    {
        const char* gain;
        bool full;
    };
    std::vector<Candidate> candidates;
    // In each view with the gain curve, the candidates shorten the gain label before shortening
    // the range text; without the gain curve, the vocal view can still fall back to the short
    // range, while the inst view has a single choice.
    if (! instView && showGainCurve)
        candidates = { { "VOCAL+TOTAL GAIN", true }, { "VOCAL+TOTAL", true }, { "VOCAL+TOTAL", false } };
    else if (! instView)
        candidates = { { "", true }, { "", false } };
    else if (showGainCurve)
        candidates = { { "INST+TOTAL GAIN", true }, { "INST+TOTAL", true }, { "INST+TOTAL", false } };
    else
        candidates = { { "", true } };

    HeaderLayout hl;
    for (auto& c : candidates)
    {
        hl.gainLabel = c.gain;
        hl.rangeText = c.full ? rangeStringFull() : rangeStringMin();
        const float pillW = rangeFont.getStringWidthFloat (hl.rangeText) + 14.0f;
        hl.pill = roundedRect (W - 16.0f - pillW, 8.0f, pillW, 16.0f);
        hl.legendX = (W - 16.0f) - (legendWidth (hl.gainLabel) + 12.0f + pillW);
        if (hl.legendX >= titleW + 28.0f)
            break;
    }
    return hl;
}

// Converts the pill's top-left corner to screen coordinates and adds the pill's size.
juce::Rectangle<int> LearnHistoryChart::rangePillScreenBounds() const
{
    const auto pill = computeHeaderLayout().pill;
    return { localPointToGlobal (pill.getPosition()), localPointToGlobal (pill.getPosition()) + juce::Point<int> (pill.getWidth(), pill.getHeight()) };
}

// The plot is 32 px narrower than the component. Of the height less 20, the header and the footer
// take up to 24 px each and the plot gets the rest, so a short component shrinks the plot first.
// Example: H 200 gives a = 180, plotTop 34 and ph 132; H 50 gives a = 30, hh 24, fh 6 and ph 0. xS
// and xE come from the trim fractions clamped to 0..1.
LearnHistoryChart::Geometry LearnHistoryChart::geometry() const
{
    Geometry geo;
    const int W = getWidth(), H = getHeight();
    geo.pw = (float) std::max (W - 32, 0);
    const int a = std::max (H - 20, 0);
    const int hh = std::min (a, 24);
    const int fh = std::min (a - hh, 24);
    geo.plotTop = (float) (10 + hh);
    geo.ph = (float) (a - hh - fh);
    geo.xS = geo.plotX + geo.pw * clamp01 (trimStart);
    geo.xE = geo.plotX + geo.pw * clamp01 (trimEnd);
    return geo;
}

// Same mapping as pathThrough: displayMinLufs lands on plotBottom, displayMaxLufs on plotTop, and
// anything outside is clamped to the edge.
float LearnHistoryChart::levelY (float v, const Geometry& geo) const
{
    const float span = std::max (displayMaxLufs - displayMinLufs, 0.000001f);
    return geo.plotBottom() - geo.ph * clamp01 ((v - displayMinLufs) / span);
}

// Times are lengthSeconds scaled by the clamped trim fractions, with a non-finite length read as 0
// and the length never below 0. Example: 60 s with trim 0.25 to 0.75 gives Start 15.0s, Length
// 30.0s and End 45.0s.
juce::StringArray LearnHistoryChart::footerTexts() const
{
    const float len = std::isfinite (lengthSeconds) ? lengthSeconds : 0.0f;
    const float s = len * clamp01 (trimStart);
    const float e = len * clamp01 (trimEnd);
    return { "Start " + qvn::numberText (s, 1) + "s",
             "Length " + qvn::numberText (std::max (e - s, 0.0f), 1) + "s",
             "End " + qvn::numberText (e, 1) + "s" };
}

//==============================================================================
void LearnHistoryChart::paintMainCurve (juce::Graphics& g, const Geometry& geo, const juce::RectangleList<int>& excludedRegion,
                                        juce::Rectangle<int> keptRect) const
{
    const auto& series = historyData.selfSeries;
    const auto& gate = historyData.belowGate;
    const int n = (int) series.size();
    const float denom = (float) std::max (n - 1, 1);
    // Points are spaced by index as in pathThrough, so the plain area, the class runs and the trim
    // split share the same x.
    auto xOf = [&] (int i) { return geo.plotX + geo.pw * (float) i / denom; };
    // Gate flags take priority; a point without a flag, including any beyond the end of belowGate,
    // is classed by whether its x lies inside [xS, xE].
    auto classOf = [&] (int i)
    {
        if ((size_t) i < gate.size() && gate[(size_t) i])
            return (int) gated;
        const float x = xOf (i);
        return (x < geo.xS || x > geo.xE) ? (int) excluded : (int) kept;
    };

    // A single point has no segment to draw, so fewer than two points paint nothing here.
    if (n < 2)
        return;

    const bool dense = isDense (series.size(), geo.pw);
    auto yOf = [&] (float v) { return levelY (v, geo); };
    DenseColumns cols;
    juce::Path area;
    if (dense)
    {
        // The area under the highest level of each column.
        cols = denseColumns (series, geo.plotX, geo.pw, 0.0f, classOf);
        area.startNewSubPath (cols.x.front(), geo.plotBottom());
        for (size_t c = 0; c < cols.x.size(); ++c)
        {
            float top = -std::numeric_limits<float>::infinity();
            for (auto v : cols.hi[c])
                top = std::max (top, v);
            area.lineTo (cols.x[c], std::isfinite (top) ? yOf (top) : geo.plotBottom());
        }
        area.lineTo (geo.plotRight(), geo.plotBottom());
        area.closeSubPath();
    }
    else
    {
        // The plain area is the level path closed along the bottom edge back to the left.
        area = makePath (series, { geo.plotX, geo.plotTop, geo.pw, geo.ph });
        area.lineTo (geo.plotRight(), geo.plotBottom());
        area.lineTo (geo.plotX, geo.plotBottom());
        area.closeSubPath();
    }

    // The area is filled twice under different clips, so the excluded and kept parts each get
    // their own gradient.
    if (! excludedRegion.isEmpty())
    {
        juce::Graphics::ScopedSaveState s (g);
        g.reduceClipRegion (excludedRegion);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x2e3e846f), 0.0f, geo.plotTop,
                                                 juce::Colour (0x033e846f), 0.0f, geo.plotBottom(), false));
        g.fillPath (area);
    }
    {
        juce::Graphics::ScopedSaveState s (g);
        g.reduceClipRegion (keptRect);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x3378ffd6), 0.0f, geo.plotTop,
                                                 juce::Colour (0x0578ffd6), 0.0f, geo.plotBottom(), false));
        g.fillPath (area);
    }

    if (dense)
    {
        // Gated first and kept last, so within a column the kept band covers the others where they
        // overlap.
        for (int k : { (int) gated, (int) excluded, (int) kept })
        {
            g.setColour (classColour (k));
            g.fillPath (envelopePath (cols, k, classThickness (k), yOf));
        }
        return;
    }

    // The curve in runs of one colour; a run ends where the colour changes.
    juce::Path run;
    // -1 means no run is open yet; flush strokes the open run in its class colour and empties it.
    int runClass = -1;
    juce::Point<float> prev;
    auto flush = [&]
    {
        if (runClass >= 0 && ! run.isEmpty())
        {
            g.setColour (classColour (runClass));
            g.strokePath (run, juce::PathStrokeType (classThickness (runClass), juce::PathStrokeType::mitered,
                                                     juce::PathStrokeType::butt));
        }
        run.clear();
    };

    for (int i = 0; i < n; ++i)
    {
        const juce::Point<float> p (xOf (i), levelY (series[(size_t) i], geo));
        const int c = classOf (i);
        if (runClass < 0)
        {
            run.startNewSubPath (p);
            runClass = c;
        }
        else if (c == runClass)
        {
            run.lineTo (p);
        }
        else if ((runClass == kept && c == excluded) || (runClass == excluded && c == kept))
        {
            const float xd = (runClass == kept) ? geo.xE : geo.xS;
            const float t = (p.x != prev.x) ? clamp01 ((xd - prev.x) / (p.x - prev.x)) : 1.0f;
            const juce::Point<float> split (prev.x + (p.x - prev.x) * t, prev.y + (p.y - prev.y) * t);
            run.lineTo (split);
            flush();
            run.startNewSubPath (split);
            run.lineTo (p);
            runClass = c;
        }
        else
        {
            // Transitions that involve gated points are not split: the segment into p keeps the
            // old run's colour, and the new run starts at p.
            run.lineTo (p);
            flush();
            run.startNewSubPath (p);
            runClass = c;
        }
        prev = p;
    }
    flush();
}

void LearnHistoryChart::paintHeader (juce::Graphics& g, const HeaderLayout& hl) const
{
    g.setColour (juce::Colour (kMuted));
    g.setFont (monoFont (16.0f, true));
    g.drawText ("LEARN HISTORY", juce::Rectangle<int> (16, 7, 200, 18), juce::Justification::centredLeft, true);

    const auto legendFont = monoFont (11.0f, true);
    const auto bf = bracketFont();
    // Pieces are drawn left to right from legendX, and x advances by the same font widths
    // legendWidth summed, so the legend ends where computeHeaderLayout planned. Each text box is 3
    // px wider than its text so rounding to whole pixels does not clip it.
    float x = hl.legendX;
    auto piece = [&] (const juce::String& text, const juce::Font& f, juce::Colour c)
    {
        const float w = f.getStringWidthFloat (text);
        g.setFont (f);
        g.setColour (c);
        g.drawText (text, juce::Rectangle<float> (x, 7.0f, w + 3.0f, 18.0f).toNearestInt(), juce::Justification::centredLeft, false);
        x += w;
    };

    piece (openBracket(), bf, juce::Colour (kMuted));
    const auto entries = legendEntries (instView, showTargetLine, hl.gainLabel);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (i > 0)
            piece (" ", legendFont, juce::Colour (kMuted));
        g.setColour (entries[i].colour);
        // The swatch is stroked from 3 to 17 px inside its 20 px slot, with the entry's own
        // thickness.
        g.drawLine (x + 3.0f, 16.0f, x + 17.0f, 16.0f, entries[i].swatch);
        x += 20.0f;
        piece (entries[i].label, legendFont, entries[i].colour);
    }
    piece (closeBracket(), bf, juce::Colour (kMuted));

    const auto pill = hl.pill.toFloat();
    // pillHover is set by mouseMove and cleared by mouseExit; both repaint when it flips.
    g.setColour (juce::Colour (pillHover ? 0xf2171c22u : 0xbf171c22u));
    g.fillRoundedRectangle (pill, 4.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (pillHover ? 0x8c : 0x38)));
    g.drawRoundedRectangle (pill.reduced (0.5f), 4.0f, 1.0f);
    g.setColour (juce::Colour (pillHover ? 0xff7e7f83u : 0xe07e7f83u));
    g.setFont (monoFont (10.0f, true));
    g.drawText (hl.rangeText, hl.pill, juce::Justification::centred, false);
}

void LearnHistoryChart::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    // A zero-sized component paints nothing.
    if (W <= 0 || H <= 0)
        return;

    const auto geo = geometry();
    const auto& series = historyData.selfSeries;
    const juce::Rectangle<float> plot (geo.plotX, geo.plotTop, geo.pw, geo.ph);

    g.setColour (juce::Colour (0xff181a1d));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x14));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (W - 1, 0), (float) std::max (H - 1, 0), 6.0f, 1.0f);

    // Up to two rectangles: the plot left of xS and right of xE. Each is added only when it has
    // width.
    juce::RectangleList<int> excludedRegion;
    if (geo.xS > geo.plotX)
        excludedRegion.addWithoutMerging (roundedRect (geo.plotX, geo.plotTop, geo.xS - geo.plotX, geo.ph));
    if (geo.xE < geo.plotRight())
        excludedRegion.addWithoutMerging (roundedRect (geo.xE, geo.plotTop, geo.plotRight() - geo.xE, geo.ph));
    // At least 1 px wide, so the kept clip is never empty even when both handles meet.
    const auto keptRect = roundedRect (geo.xS, geo.plotTop, std::max (geo.xE - geo.xS, 1.0f), geo.ph);

    if (! excludedRegion.isEmpty())
    {
        juce::Graphics::ScopedSaveState s (g);
        g.reduceClipRegion (excludedRegion);
        g.setColour (juce::Colour (0x85000000));
        g.fillRect (plot);
    }

    // A secondary curve is a plain stroked path when sparse, or a single-class envelope band when
    // dense; in both cases it is drawn once clipped to the excluded parts and once to the kept
    // part, in different colours.
    auto secondaryCurve = [&] (const std::vector<float>& s, float offset, juce::Colour keptColour, juce::Colour exclColour, float thickness)
    {
        if (! isDense (s.size(), geo.pw))
        {
            strokePathKeptExcl (g, pathThrough (s, plot, offset, displayMinLufs, displayMaxLufs), excludedRegion, keptRect,
                                keptColour, exclColour, thickness);
            return;
        }
        const auto cols = denseColumns (s, geo.plotX, geo.pw, offset, [] (int) { return 0; });
        const auto band = envelopePath (cols, 0, thickness, [&] (float v) { return levelY (v, geo); });
        if (! excludedRegion.isEmpty())
        {
            juce::Graphics::ScopedSaveState st (g);
            g.reduceClipRegion (excludedRegion);
            g.setColour (exclColour);
            g.fillPath (band);
        }
        juce::Graphics::ScopedSaveState st (g);
        g.reduceClipRegion (keptRect);
        g.setColour (keptColour);
        g.fillPath (band);
    };

    // The partner curve appears only in the vocal view, beneath the main curve.
    if (! instView)
        secondaryCurve (historyData.partnerSeries, 0.0f, juce::Colour (0x73c7ceda), juce::Colour (0x47676b71), 1.2f);

    if (! series.empty())
        paintMainCurve (g, geo, excludedRegion, keptRect);

    // The gain curve is the self series shifted by totalGainDb, with a non-finite gain treated as
    // 0, drawn above the main curve.
    if (showGainCurve && ! series.empty())
        secondaryCurve (series, std::isfinite (totalGainDb) ? totalGainDb : 0.0f, juce::Colour (0xffe0922f),
                        juce::Colour (0x738c5b1d), 1.6f);

    if (! series.empty() && std::isfinite (lengthSeconds) && lengthSeconds > 0.05f)
    {
        // One line per whole five seconds: 23 s gives floor(4.6) = 4 lines, at 5, 10, 15 and 20 s,
        // each placed as a fraction of lengthSeconds. Odd and even lines alternate in alpha and
        // width.
        const double lines = std::floor ((double) lengthSeconds / 5.0);
        // Beyond a few lines per pixel the grid says nothing more; skip it
        // rather than spend unbounded time on an absurd length.
        if (lines <= (double) std::max (1.0f, geo.pw) * 8.0)
            for (int k = 1; k <= (int) lines; ++k)
            {
                const float x = geo.plotX + geo.pw * clamp01 (5.0f * (float) k / lengthSeconds);
                const bool odd = (k % 2) == 1;
                g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (odd ? 0x06 : 0x0f)));
                g.drawLine (x, geo.plotTop, x, geo.plotBottom(), odd ? 0.6f : 0.8f);
            }
    }

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0f));
    // The 0.001 margins keep lines off the exact display limits.
    for (auto v : multiplesOfSixBetween (displayMinLufs + 0.001f, displayMaxLufs - 0.001f, std::max (64, (int) geo.ph)))
    {
        const float y = levelY (v, geo);
        g.drawLine (geo.plotX, y, geo.plotRight(), y, 0.8f);
    }

    if (series.empty() && emptyText.isNotEmpty())
    {
        g.setColour (juce::Colour (kMuted));
        g.setFont (monoFont (16.0f, true));
        // The placeholder is in the user's language; characters the monospace
        // face lacks come from the embedded Japanese face.
        qvn::compat::drawFittedText (g, emptyText, roundedRect (geo.plotX + 12.0f, geo.plotTop, std::max (geo.pw - 24.0f, 0.0f), std::max (geo.ph, 0.0f)),
                          juce::Justification::centred, 2);
    }

    // Drawn only when the target lies inside the display range by more than 0.01, so it never sits
    // on the plot edge.
    if (showTargetLine && displayMinLufs + 0.01f < targetLineLufs && targetLineLufs < displayMaxLufs - 0.01f)
    {
        const float y = levelY (targetLineLufs, geo);
        g.setColour (juce::Colour (0x8cc7ceda));
        g.drawLine (geo.plotX, y, geo.plotRight(), y, 1.2f);
    }

    // The header is drawn even with no data; the footer and trim handles below need at least one
    // sample.
    paintHeader (g, computeHeaderLayout());

    if (series.empty())
        return;

    const auto footer = footerTexts();
    g.setColour (juce::Colour (kMuted));
    g.setFont (monoFont (14.0f, true));
    g.drawText (footer[0], juce::Rectangle<int> (16, H - 24, 130, 18), juce::Justification::centredLeft, true);
    g.drawText (footer[1], juce::Rectangle<int> (W / 2 - 70, H - 24, 140, 18), juce::Justification::centred, true);
    g.drawText (footer[2], juce::Rectangle<int> (W - 146, H - 24, 130, 18), juce::Justification::centredRight, true);

    // A handle is a line plus two small caps at the plot's top and bottom. dragMode 1 marks the
    // start handle as dragged and 2 the end handle, and a trim that cannot be edited dims both.
    auto drawHandle = [&] (float x, bool dragged)
    {
        auto c = juce::Colour (dragged ? 0xffe0922fu : 0xff7cf2c8u);
        if (! trimEditable)
            c = c.withAlpha ((juce::uint8) 0x59);
        g.setColour (c);
        g.drawLine (x, geo.plotTop, x, geo.plotBottom(), 2.0f);
        g.fillRoundedRectangle (x - 3.0f, geo.plotTop - 3.0f, 6.0f, 8.0f, 2.5f);
        g.fillRoundedRectangle (x - 3.0f, geo.plotBottom() - 5.0f, 6.0f, 8.0f, 2.5f);
    };
    drawHandle (geo.xS, dragMode == 1);
    drawHandle (geo.xE, dragMode == 2);
}

//==============================================================================
bool LearnHistoryChart::nearHandle (float x, float handleX) const noexcept
{
    // 8 px on either side counts as the handle; mouseMove uses this for the cursor and mouseDown
    // for starting a drag.
    return std::abs (x - handleX) <= 8.0f;
}

void LearnHistoryChart::mouseMove (const juce::MouseEvent& e)
{
    // The pill is taken from a fresh layout, so hover matches what paint draws; a repaint happens
    // only when the hover state flips.
    const auto hl = computeHeaderLayout();
    const bool over = hl.pill.toFloat().contains (e.position);
    if (over != pillHover)
    {
        pillHover = over;
        repaint();
    }
    setTooltip (over ? rangePillTooltip : juce::String());

    const auto geo = geometry();
    // The pill takes priority over the handles, and handles give a resize cursor only when the
    // trim is editable and there is data.
    if (over)
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    else if (trimEditable && ! historyData.selfSeries.empty()
             && (nearHandle (e.position.x, geo.xS) || nearHandle (e.position.x, geo.xE)))
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void LearnHistoryChart::mouseExit (const juce::MouseEvent&)
{
    if (pillHover)
    {
        pillHover = false;
        repaint();
    }
}

void LearnHistoryChart::mouseDown (const juce::MouseEvent& e)
{
    // dragMode is cleared first, so a press that starts no drag leaves mouseDrag inert and sends
    // mouseUp to the pill check. A press on the pill never starts a drag.
    dragMode = 0;
    if (computeHeaderLayout().pill.contains (e.getPosition()))
        return;
    if (! trimEditable || historyData.selfSeries.empty())
        return;
    const auto geo = geometry();
    const float x = e.position.x;
    if (! nearHandle (x, geo.xS) && ! nearHandle (x, geo.xE))
        return;
    // When both handles are within reach, the nearer one wins; at equal distance the start handle
    // is chosen.
    dragMode = std::abs (x - geo.xE) < std::abs (x - geo.xS) ? 2 : 1;
}

void LearnHistoryChart::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode == 0)
        return;
    const auto geo = geometry();
    const float f = geo.pw > 0.0f ? clamp01 ((e.position.x - geo.plotX) / geo.pw) : 0.0f;
    const size_t longest = std::max (historyData.selfSeries.size(), historyData.partnerSeries.size());
    // The two fractions stay at least one sample apart, measured on the longer series. Example:
    // with 200 samples the gap is 0.005, so dragging the start past the end stops it 0.005 short
    // of the end.
    const float gap = 1.0f / (float) std::max<size_t> (longest, 1);
    if (dragMode == 1)
        trimStart = std::min (trimEnd - gap, f);
    else
        trimEnd = std::max (trimStart + gap, f);
    // Dragging only repaints; the new trim is reported once, in mouseUp.
    repaint();
}

void LearnHistoryChart::mouseUp (const juce::MouseEvent& e)
{
    // Ending a drag reports the final trim and returns, so a drag released over the pill does not
    // also count as a pill click.
    if (dragMode == 1 || dragMode == 2)
    {
        dragMode = 0;
        repaint();
        if (onTrimChanged)
            onTrimChanged (trimStart, trimEnd);
        return;
    }
    if (computeHeaderLayout().pill.contains (e.getPosition()) && onRangePillClicked)
        onRangePillClicked();
}
