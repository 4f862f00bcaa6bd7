// The custom weighting panel's response graph and presets, over a plain
// parent on a real processor: hit testing, drags, wheel and double-click
// through mouse events on the graph itself, the drawn curve against the
// designer and against the loudness meter's own K filters, the panel's layout
// rectangles, and presets saved, overwritten, loaded and deleted through the
// panel's widgets into a real settings file (also across processes).

#include "../ui/UiTestUtils.h"
#include "../ui2/Ui2TestSupport.h"

#include "dsp/CustomWeightingDesigner.h"
#include "dsp/LoudnessMeter.h"
#include "processor/PluginProcessor.h"
#include "settings/AppSettings.h"
#include "ui/JuceCompat.h"
#include "weighting_editor/CustomWeightedRmsEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>

// Drives the custom weighting panel, opened over a plain host component on a real processor,
// through direct calls to its response graph's mouse handlers and through clicks routed to
// whichever child lies under a control. It then checks the outcome in the panel's working copy,
// its selection fields, its layout rectangles and the settings file. The fixture builds a fresh
// panel and host for each test, and setCopy pushes a band layout into the panel. The graph's
// PlotMap converts between plot pixels and frequency or level, and the helpers invert it to read
// the drawn curves back as dB. LoudnessMeterInspector exposes element 0 of the meter's shelf and
// high-pass filter arrays, so the Standard K curve can be compared with the meter's own filters. A
// settings folder is chosen per process during static initialisation; preset tests empty the store
// first, and the cross-process test reruns this executable three times on one shared folder.
struct LoudnessMeterInspector
{
    // Only element 0 of each array is read; Standard K is compared against this single high-pass
    // and shelf pair at 48 kHz.
    static const LoudnessMeter::Biquad& shelf (const LoudnessMeter& m)    { return m.shelfFilters[0]; }
    static const LoudnessMeter::Biquad& highPass (const LoudnessMeter& m) { return m.highPassFilters[0]; }
};

namespace
{
// Each process gets its own settings folder; the cross-process test hands
// its children a folder of its own.
const juce::File processConfigHome = []
{
    // The clock and a random number keep repeated or concurrent runs from sharing a folder; this
    // name is used only when no child folder was handed down.
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("qvn_cwrms_graph_" + juce::String (juce::Time::currentTimeMillis())
                                        + "_" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
    // Set only by PresetProcesses for its children, so all three steps read and write one settings
    // file.
    const auto child = juce::SystemStats::getEnvironmentVariable ("QVN_PRESET_CHILD_CONFIG", {});
    const auto home = child.isNotEmpty() ? juce::File (child) : dir;
    // HOME and XDG_CONFIG_HOME are replaced during static initialisation, before any test body
    // runs. The settings file therefore lands under this folder, which is where the cross-process
    // check looks for config/Quorvane.
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    return home;
}();

using qvn::cwrms::PlotMap;
using Graph = CustomWeightedRmsEditor::ResponseGraph;

// Presses and drags carry the left button; releases, moves and wheel events are sent with empty
// modifiers instead.
const juce::ModifierKeys kLeft (juce::ModifierKeys::leftButtonModifier);

juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = kLeft)
{
    // The same point serves as event position and mouse-down position, so every event looks as if
    // it started where it is delivered.
    return qvn::ui2test::mouseEvent (c, p, mods, p);
}

/** A click as the window delivers it: to the component under the point. */
juce::Component* clickAt (juce::Component& root, juce::Component& control)
{
    // The control's centre in root coordinates; getComponentAt then picks the topmost child there,
    // so an overlapping card or viewport receives the click instead of the control, as in a real
    // window.
    const auto pointInRoot = root.getLocalPoint (&control, control.getLocalBounds().getCentre());
    auto* target = root.getComponentAt (pointInRoot);
    // A point outside the root yields nullptr, which the tests assert against.
    if (target == nullptr)
        return nullptr;
    const auto local = target->getLocalPoint (&root, pointInRoot).toFloat();
    // The press may delete or hide its target, as a confirm button closing its card does, so
    // mouseUp is sent only while the component still exists.
    juce::Component::SafePointer<juce::Component> alive (target);
    target->mouseDown (eventAt (*target, local));
    if (alive != nullptr)
        target->mouseUp (eventAt (*target, local, {}));
    // Lets messages queued by the click be delivered before the caller checks the result.
    qvn::ui2test::pump();
    return target;
}

CustomWeightedRmsSettings allOff()
{
    // Only enabled is cleared; type, frequency, gain, Q and slope keep their defaults, and loading
    // Flat is expected to produce exactly this value.
    CustomWeightedRmsSettings s;
    for (auto& slot : s.slots)
        slot.enabled = false;
    return s;
}

/** The magnitude in dB of one of the meter's own biquads at a frequency. */
double biquadDb (const LoudnessMeter::Biquad& b, double hz, double rate)
{
    // z here is e^(−jω), playing the role of z⁻¹ in the transfer function, with ω = 2π·hz/rate; a0
    // is taken as 1. At hz = 0, z = 1 and the result is the DC gain (b0+b1+b2)/(1+a1+a2).
    const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / rate);
    const auto h = (b.b0 + b.b1 * z + b.b2 * z * z) / (1.0 + b.a1 * z + b.a2 * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

/** Every vertex of a path. */
std::vector<juce::Point<float>> verticesOf (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    // Only sub-path starts and line ends are kept; the control points of curve segments are not
    // points of the plot.
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (it.x1, it.y1);
    return points;
}

/** The level a y position of the plot stands for (the inverse of the map). */
double levelAt (const PlotMap& m, float y)
{
    // Example with top 14, height 219 and range 24, so bottom 233: y = 68.75 gives (68.75 −
    // 233)·48 / (14 − 233) − 24 = 36 − 24 = 12 dB, undoing yForLevel (12).
    return (double) (y - m.bottom()) * 2.0 * m.range / (double) (m.top - m.bottom()) - m.range;
}

// Each test gets its own GUI initialiser, processor and visible host; openOver builds the panel
// into holder, and panel is a non-owning pointer to it. gui is the first member, so JUCE's GUI is
// set up before the processor and host are constructed.
class PanelFixture : public ::testing::Test
{
public:
    // Every expected rectangle in GraphTest is measured at 972 × 612.
    explicit PanelFixture (int width = 972, int height = 612)
    {
        host.setBounds (0, 0, width, height);
        host.setVisible (true);
        processor.tooltipLang = 0;
        panel = &CustomWeightedRmsEditor::openOver (host, holder, processor);
    }

    // holder is reset first, so the panel is destroyed while the processor, host and GUI
    // initialiser still exist.
    ~PanelFixture() override { holder.reset(); }

    Graph& graph() { return panel->responseGraph; }
    // Read fresh on every call, so after setRange the node and level helpers use the new scale.
    PlotMap map() { return graph().currentMap(); }
    juce::Point<float> node (int band) { return graph().nodePosition (band, map()); }

    // Replaces the working copy wholesale and notifies the panel, so graph, rows and preset chips
    // update as they would after an edit.
    void setCopy (const CustomWeightedRmsSettings& s)
    {
        panel->workingCopy = s;
        panel->workingCopyChanged (true);
    }

    // These call the graph's handlers directly, without hit testing in the window, so a point may
    // lie outside the graph; the drag limits use −300 and ±5000 px.
    void press (juce::Point<float> p)   { graph().mouseDown (eventAt (graph(), p)); }
    void dragTo (juce::Point<float> p)  { graph().mouseDrag (eventAt (graph(), p)); }
    void release (juce::Point<float> p) { graph().mouseUp (eventAt (graph(), p, {})); }
    void wheel (juce::Point<float> p, float deltaY)
    {
        juce::MouseWheelDetails w {};
        w.deltaY = deltaY;
        graph().mouseWheelMove (eventAt (graph(), p, {}), w);
    }
    void doubleClick (juce::Point<float> p) { graph().mouseDoubleClick (eventAt (graph(), p)); }

    /** Types into the name field key by key. */
    void typeName (const juce::String& text)
    {
        // Passing true sends a change notification, so the Save button reflects the emptied name
        // before typing starts.
        panel->nameField.setText ({}, true);
        qvn::ui2test::type (panel->nameField, text);
        qvn::ui2test::pump();   // the field reports its changes through queued messages
    }

    juce::ScopedJuceInitialiser_GUI gui;
    QuorvaneProcessor processor;
    juce::Component host;
    std::unique_ptr<CustomWeightedRmsEditor> holder;
    CustomWeightedRmsEditor* panel = nullptr;
};

using GraphTest = PanelFixture;

//==============================================================================
TEST_F (GraphTest, PlotMapAtTheDefaultWindow)
{
    // PlotMap leaves 53 px left of the plot and 9 px right of it (53 + 786 = 839 of 848), and 14
    // px above and 35 px below it (14 + 219 = 233 of 268).
    EXPECT_EQ (graph().getBounds(), juce::Rectangle<int> (62, 148, 848, 268));
    const auto m = map();
    EXPECT_EQ (m.left, 53.0f);
    EXPECT_EQ (m.top, 14.0f);
    EXPECT_EQ (m.width, 786.0f);
    EXPECT_EQ (m.height, 219.0f);
    EXPECT_EQ (m.range, 24.0f);
    // 1 kHz sits at ln 50 / ln 1000 of the width; 0 dB in the middle, +12 dB a quarter down.
    EXPECT_NEAR (m.xForFrequency (1000.0), 53.0 + 786.0 * 0.566323, 1e-3);
    // Frequencies outside 20 Hz..20 kHz land on the plot edges: 5 Hz at the left edge, x 53, and 1
    // MHz at the right edge, x 839.
    EXPECT_NEAR (m.xForFrequency (5.0), 53.0, 1e-4);
    EXPECT_NEAR (m.xForFrequency (1e6), 839.0, 1e-3);
    // +range maps to the top and −range to the bottom: 0 dB gives 14 + 219/2 = 123.5, and −24 dB
    // gives 14 + 219 = 233.
    EXPECT_NEAR (m.yForLevel (0.0), 123.5, 1e-4);
    EXPECT_NEAR (m.yForLevel (12.0), 68.75, 1e-4);
    EXPECT_NEAR (m.yForLevel (-24.0), 233.0, 1e-4);
    EXPECT_EQ (graph().rangeButton.getBounds(), juce::Rectangle<int> (56, 16, 54, 17));
    EXPECT_EQ (graph().rangeButton.getButtonText(), "24 dB");
}

TEST_F (GraphTest, HitTestTableNearestWinsTiesGoToTheHigherBand)
{
    auto s = allOff();
    // All other slots stay off, so only the nodes set here compete for a hit.
    s.slots[0] = { true, (int32_t) CustomSlotType::HighPass, 100.0, 0.0, 0.7071067811865476, 12.0 };
    // Bands 2 and 4 on the same spot.
    s.slots[1] = { true, (int32_t) CustomSlotType::Bell, 1000.0, 6.0, 1.0, 12.0 };
    s.slots[3] = { true, (int32_t) CustomSlotType::Bell, 1000.0, 6.0, 1.0, 12.0 };
    s.slots[2] = { false, (int32_t) CustomSlotType::Bell, 5000.0, -6.0, 1.0, 12.0 };   // bypassed
    s.slots[4] = { true, (int32_t) CustomSlotType::HighShelf, 300.0, -12.0, 0.7, 12.0 };
    // Band 6 exactly 20 px right of band 5, on the same level line.
    const auto m = map();
    // Band index 5 gets the frequency whose x lies 20 px right of band 4, using the inverse of
    // xForFrequency, 20 · 1000^((x − 53)/786).
    const double x5 = m.xForFrequency (300.0) + 20.0;
    s.slots[5] = { true, (int32_t) CustomSlotType::LowShelf, 20.0 * std::pow (1000.0, (x5 - 53.0) / 786.0), -12.0, 0.7, 12.0 };
    setCopy (s);
    // Confirms the 20 px spacing that the equal-distance rows below depend on: 10 px right of band
    // 4 is also 10 px left of band 5.
    ASSERT_NEAR (node (5).x - node (4).x, 20.0f, 1e-3f);

    // dx and dy offset the pointer from a node's centre; expected is the band nodeAt must return
    // and the press must grab, or −1 for empty plot.
    struct Row { int nodeBand; float dx, dy; int expected; };
    const Row rows[] = {
        { 0, 14.0f, 0.0f, 0 },    // at the hit radius
        { 0, 14.01f, 0.0f, -1 },  // just outside
        { 0, 0.0f, -14.0f, 0 },
        { 0, 9.89f, 9.89f, 0 },   // 13.99 px
        { 0, 9.9f, 9.9f, -1 },    // 14.0007 px
        { 1, 0.0f, 0.0f, 3 },     // same spot: the node drawn on top
        { 1, 0.0f, 14.0f, 3 },
        { 1, 0.0f, 14.01f, -1 },
        { 2, 0.0f, 0.0f, -1 },    // bypassed: not pressed
        { 4, 9.0f, 0.0f, 4 },
        { 4, 10.0f, 0.0f, 5 },    // equal distance: the higher band
        { 4, 11.0f, 0.0f, 5 },
        { 5, 14.0f, 0.0f, 5 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE ("node " + std::to_string (r.nodeBand + 1) + " +(" + std::to_string (r.dx) + ", " + std::to_string (r.dy) + ")");
        // The snapshot is compared after the release: a press and release at one point must leave
        // every slot unchanged.
        const auto before = panel->workingCopy;
        // Band 2 is selected before each row, so a miss is told apart from a hit: a miss leaves
        // the selection at 2, while a hit moves it to the grabbed band.
        panel->selectBand (2);
        const auto p = node (r.nodeBand) + juce::Point<float> (r.dx, r.dy);
        // Passing false leaves bypassed nodes out, which is why band 2's own centre returns −1.
        EXPECT_EQ (graph().nodeAt (p, map(), false), r.expected);
        press (p);
        EXPECT_EQ (panel->dragBand, r.expected);
        EXPECT_EQ (panel->selectedBand, r.expected >= 0 ? r.expected : 2);
        release (p);
        EXPECT_EQ (panel->dragBand, -1);
        EXPECT_TRUE (panel->workingCopy == before) << "a press without movement changes nothing";
    }

    // The bypassed node is found with bypassed nodes included, and a double-click switches it on.
    EXPECT_EQ (graph().nodeAt (node (2), map(), true), 2);
    // The double-click hit uses the same 14 px radius with bypassed nodes included: 14.01 px below
    // band 2 misses, 14 px to its right hits.
    doubleClick (node (0));   // enabled node: nothing
    EXPECT_TRUE (panel->workingCopy.slots[0].enabled);
    doubleClick (node (2) + juce::Point<float> (0.0f, 14.01f));
    EXPECT_FALSE (panel->workingCopy.slots[2].enabled);
    // The selection moves to 0 first, so finding band 2 selected afterwards shows the double-click
    // itself selected it.
    panel->selectBand (0);
    doubleClick (node (2) + juce::Point<float> (14.0f, 0.0f));
    EXPECT_TRUE (panel->workingCopy.slots[2].enabled);
    EXPECT_EQ (panel->selectedBand, 2);
    // presetSelection 0 means no preset chip is lit after this edit.
    EXPECT_EQ (panel->presetSelection, 0);

    // Cursor: dragging hand on an enabled node, pointing hand on a bypassed one.
    panel->workingCopy.slots[2].enabled = false;
    // Band 2 is bypassed again through the working copy, so the cursor check below sees it off.
    panel->workingCopyChanged (true);
    graph().mouseMove (eventAt (graph(), node (0), {}));
    EXPECT_EQ (graph().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    graph().mouseMove (eventAt (graph(), node (2), {}));
    EXPECT_EQ (graph().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    // (60, 200) lies inside the plot, just right of its left edge, and away from every node.
    graph().mouseMove (eventAt (graph(), { 60.0f, 200.0f }, {}));
    EXPECT_EQ (graph().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST_F (GraphTest, DragsMoveTheNodeByThePointersTravelWithinTheLimits)
{
    auto s = allOff();
    s.slots[1] = { true, (int32_t) CustomSlotType::Bell, 1000.0, 0.0, 1.0, 12.0 };
    s.slots[0] = { true, (int32_t) CustomSlotType::HighPass, 38.13547087602444, 0.0, 0.5003270373238773, 12.0 };
    setCopy (s);
    const auto m = map();

    // Grabbed 3 px right of and 2 px below the centre, moved by (+100, -50).
    const auto start = node (1);
    // The node follows the pointer's travel, not its absolute position, so the expected values
    // below use start.x + 100 without the 3 px grab offset.
    const juce::Point<float> grab (3.0f, 2.0f);
    press (start + grab);
    EXPECT_EQ (panel->dragBand, 1);
    dragTo (start + grab + juce::Point<float> (100.0f, -50.0f));
    // t is the new x as a fraction of the 786 px width; the frequency is 20 · 1000^t, rounded to
    // whole hertz by the drag.
    const double t = (start.x + 100.0 - 53.0) / 786.0;
    EXPECT_EQ (panel->workingCopy.slots[1].frequencyHz, std::round (20.0 * std::pow (1000.0, t)));
    // 50 px up at 219 px per 48 dB gives 50 · 48 / 219 ≈ 10.96 dB.
    EXPECT_NEAR (panel->workingCopy.slots[1].gainDb, 50.0 * 48.0 / 219.0, 1e-4);
    EXPECT_EQ (panel->dragBand, 1) << "the readout shows while dragging";

    // NaN marks the coordinate a row does not check; 5000 px in any direction drives the node past
    // the plot to the limits of 20 Hz..20 kHz and ±24 dB.
    struct Limit { float dx, dy; double hz, gainDb; };
    const Limit limits[] = {
        { -5000.0f, 0.0f, 20.0, std::nan ("") },
        { 5000.0f, 0.0f, 20000.0, std::nan ("") },
        { 0.0f, -5000.0f, std::nan (""), 24.0 },
        { 0.0f, 5000.0f, std::nan (""), -24.0 },
    };
    for (const auto& l : limits)
    {
        dragTo (start + grab + juce::Point<float> (l.dx, l.dy));
        if (! std::isnan (l.hz))
            EXPECT_EQ (panel->workingCopy.slots[1].frequencyHz, l.hz);
        if (! std::isnan (l.gainDb))
            EXPECT_EQ (panel->workingCopy.slots[1].gainDb, l.gainDb);
    }
    // Where the release happens does not matter; the drag ends and dragBand returns to −1.
    release (start);
    EXPECT_EQ (panel->dragBand, -1);

    // At a range of 48 dB the top edge asks for +48 dB; the settings stop it at +24.
    graph().setRange (48.0f);
    EXPECT_EQ (graph().rangeButton.getButtonText(), "48 dB");
    // The node is looked up again because the same gain sits closer to the centre line at the 48
    // dB scale.
    const auto n48 = node (1);
    press (n48);
    dragTo ({ n48.x, -300.0f });
    EXPECT_EQ (panel->workingCopy.slots[1].gainDb, 24.0);
    release ({ n48.x, -300.0f });
    graph().setRange (24.0f);

    // A High Pass node moves only in frequency and stays on the 0 dB line.
    const auto hp = node (0);
    EXPECT_NEAR (hp.y, m.yForLevel (0.0), 1e-4);
    press (hp);
    dragTo (hp + juce::Point<float> (40.0f, -80.0f));
    // The 80 px upward part of the drag is ignored: the gain stays 0 while the frequency follows
    // the 40 px.
    EXPECT_EQ (panel->workingCopy.slots[0].gainDb, 0.0);
    EXPECT_EQ (panel->workingCopy.slots[0].frequencyHz, std::round (20.0 * std::pow (1000.0, (hp.x + 40.0 - 53.0) / 786.0)));
    EXPECT_NEAR (node (0).y, m.yForLevel (0.0), 1e-4);
    release (hp);

    // A drag without a press on a node changes nothing.
    const auto before = panel->workingCopy;
    // No press precedes this drag, so dragBand is still −1 from the last release and the drag must
    // leave the copy alone.
    dragTo ({ 400.0f, 100.0f });
    EXPECT_TRUE (panel->workingCopy == before);
}

TEST (GraphReadout, Texts)
{
    struct Row { double hz; const char* text; };
    // These rows pin the unit switch: 999.96 Hz rounds to "1000 Hz" and stays in hertz, while
    // exactly 1000 Hz switches to kHz with two decimals.
    for (const auto& r : { Row { 999.0, "999 Hz" }, Row { 20.0, "20 Hz" }, Row { 38.13547, "38.1 Hz" },
                           Row { 999.96, "1000 Hz" }, Row { 1000.0, "1.00 kHz" }, Row { 12500.0, "12.50 kHz" } })
        EXPECT_EQ (Graph::frequencyReadout (r.hz), r.text) << r.hz;

    CustomSlotSettings bell { true, (int32_t) CustomSlotType::Bell, 1000.0, 3.5, 1.0, 12.0 };
    EXPECT_EQ (Graph::valueReadout (bell), "+3.5 dB");
    bell.gainDb = -6.0;
    EXPECT_EQ (Graph::valueReadout (bell), "-6.0 dB");
    bell.gainDb = 0.0;
    // Zero gain still carries a plus sign.
    EXPECT_EQ (Graph::valueReadout (bell), "+0.0 dB");
    // For a pass filter the readout shows Q with two decimals instead of gain, even though gainDb
    // is 5.
    CustomSlotSettings lp { true, (int32_t) CustomSlotType::LowPass, 1000.0, 5.0, 0.7071, 12.0 };
    EXPECT_EQ (Graph::valueReadout (lp), "Q 0.71");
}

TEST_F (GraphTest, WheelStepsQOverEnabledNodesOnly)
{
    auto s = allOff();
    s.slots[1] = { true, (int32_t) CustomSlotType::Bell, 1000.0, 0.0, 1.0, 12.0 };
    s.slots[3] = { false, (int32_t) CustomSlotType::Bell, 100.0, 0.0, 1.0, 12.0 };
    s.slots[5] = { true, (int32_t) CustomSlotType::LowPass, 10000.0, 0.0, 0.7071067811865476, 12.0 };
    setCopy (s);

    wheel (node (1), 0.1f);   // one notch of a typical wheel
    // Q is multiplied by 1.18 for every 0.2 of deltaY: 0.1 gives 1.18^0.5 ≈ 1.086, and −0.1 brings
    // Q back to 1.
    EXPECT_NEAR (panel->workingCopy.slots[1].q, std::pow (1.18, 0.5), 1e-6);
    EXPECT_EQ (panel->selectedBand, 1);
    wheel (node (1), -0.1f);
    EXPECT_NEAR (panel->workingCopy.slots[1].q, 1.0, 1e-6);
    // At deltaY 1.0 each step multiplies Q by 1.18^5 ≈ 2.29, so 40 steps go far past the top and Q
    // stops exactly at 10; 80 steps down stop exactly at 0.1.
    for (int i = 0; i < 40; ++i)
        wheel (node (1), 1.0f);
    EXPECT_EQ (panel->workingCopy.slots[1].q, 10.0);
    for (int i = 0; i < 80; ++i)
        wheel (node (1), -1.0f);
    EXPECT_EQ (panel->workingCopy.slots[1].q, 0.1);

    // A pass filter takes the wheel too; bypassed nodes and empty plot do not.
    wheel (node (5), 0.2f);
    EXPECT_NEAR (panel->workingCopy.slots[5].q, 0.7071067811865476 * 1.18, 1e-6);
    const auto before = panel->workingCopy;
    // Band 3 is bypassed and (600, 40) is empty plot, so neither wheel event may change any slot.
    wheel (node (3), 1.0f);
    wheel ({ 600.0f, 40.0f }, 1.0f);
    EXPECT_TRUE (panel->workingCopy == before);
}

//==============================================================================
TEST_F (GraphTest, TheDrawnCurvesAreTheDesignersMagnitude)
{
    auto s = allOff();
    s.slots[0] = { true, (int32_t) CustomSlotType::HighPass, 60.0, 0.0, 0.7071067811865476, 24.0 };
    s.slots[1] = { true, (int32_t) CustomSlotType::LowShelf, 150.0, 4.0, 0.7071067811865476, 12.0 };
    s.slots[2] = { true, (int32_t) CustomSlotType::FlatTilt, 800.0, -3.0, 0.7071067811865476, 12.0 };
    s.slots[3] = { true, (int32_t) CustomSlotType::Bell, 2500.0, -7.5, 2.0, 12.0 };
    s.slots[4] = { true, (int32_t) CustomSlotType::HighShelf, 6000.0, 5.0, 0.7071067811865476, 12.0 };
    // Bypassed, so it is left out of the total curve but still has its own band curve.
    s.slots[5] = { false, (int32_t) CustomSlotType::LowPass, 14000.0, 0.0, 0.7071067811865476, 36.0 };
    setCopy (s);
    // The snapshot paints the graph at its current settings; the pixel checks below read this
    // image.
    auto image = graph().createComponentSnapshot (graph().getLocalBounds(), true, 1.0f);
    const auto m = map();

    const auto designed = CustomWeightingDesigner::design (panel->workingCopy, 48000.0);   // unprepared: 48 kHz
    const auto points = verticesOf (graph().totalCurve);
    // One vertex per 2/3 px: ceil(1.5 · 786) = 1179 points, spaced evenly in log frequency across
    // 20 Hz..20 kHz.
    ASSERT_EQ ((int) points.size(), (int) std::ceil (1.5 * 786.0));
    // Every 37th vertex is checked: its x against the log position, and its level read back
    // through levelAt against the designer's magnitude within 2e-4 dB.
    for (size_t k = 0; k < points.size(); k += 37)
    {
        const double t = (double) k / (double) (points.size() - 1);
        const double hz = 20.0 * std::pow (1000.0, t);
        EXPECT_NEAR (points[k].x, 53.0 + t * 786.0, 1e-3);
        EXPECT_NEAR (levelAt (m, points[k].y), CustomWeightingDesigner::magnitudeDb (designed, hz), 2e-4) << hz << " Hz";
    }

    // The bypassed band's own curve keeps its shape (not a flat line).
    auto lowPassOnly = allOff();
    lowPassOnly.slots[5] = panel->workingCopy.slots[5];
    lowPassOnly.slots[5].enabled = true;
    const auto lp = CustomWeightingDesigner::design (lowPassOnly, 48000.0);
    const auto lpPoints = verticesOf (graph().bandCurves[5]);
    // The last vertex of band 5's curve is at 20 kHz, where a 14 kHz low pass with slope 36 must
    // already be below −10 dB.
    EXPECT_NEAR (levelAt (m, lpPoints.back().y), CustomWeightingDesigner::magnitudeDb (lp, 20000.0), 2e-4);
    EXPECT_LT (levelAt (m, lpPoints.back().y), -10.0);

    // On screen: the accent colour sits on the curve at sampled columns away from the nodes.
    for (double hz : { 30.0, 100.0, 400.0, 1500.0, 4000.0, 12000.0 })
    {
        const int x = juce::roundToInt (m.xForFrequency (hz));
        const float y = m.yForLevel (CustomWeightingDesigner::magnitudeDb (designed, hz));
        bool found = false;
        // Searching ±2 rows absorbs rounding and line thickness; a pixel within 24 per channel of
        // the accent counts as the curve despite antialiasing.
        for (int dy = -2; dy <= 2 && ! found; ++dy)
        {
            const auto px = image.getPixelAt (x, juce::roundToInt (y) + dy);
            found = std::abs (px.getRed() - 0x7c) < 24 && std::abs (px.getGreen() - 0xf2) < 24 && std::abs (px.getBlue() - 0xc8) < 24;
        }
        EXPECT_TRUE (found) << "curve pixel at " << hz << " Hz (" << x << ", " << y << ")";
    }
}

TEST_F (GraphTest, StandardKIsTheLoudnessMetersKWeighting)
{
    setCopy (allOff());
    // Clicked the way a window delivers a click, so the chip must be the topmost component at its
    // centre.
    ASSERT_NE (clickAt (host, panel->standardKChip), nullptr);
    // presetSelection 1 is Standard K; in these tests 2 is Flat, 100 plus the sorted position is a
    // user preset, and 0 is none.
    EXPECT_EQ (panel->presetSelection, 1);
    EXPECT_TRUE (panel->standardKChip.getToggleState());
    graph().setRange (48.0f);   // nothing of 20 Hz..20 kHz cut off
    (void) graph().createComponentSnapshot (graph().getLocalBounds(), true, 1.0f);

    // A meter prepared at the same 48 kHz the graph designs at, so the two curves are directly
    // comparable.
    LoudnessMeter meter;
    meter.prepare (48000.0, 2, 0.4);
    const auto& hp = LoudnessMeterInspector::highPass (meter);
    const auto& shelf = LoudnessMeterInspector::shelf (meter);

    const auto m = map();
    const auto points = verticesOf (graph().totalCurve);
    double worst = 0.0;
    // Every vertex is compared, not a sample; the dB values of the two biquads add because their
    // magnitudes multiply.
    for (size_t k = 0; k < points.size(); ++k)
    {
        const double hz = 20.0 * std::pow (1000.0, (double) k / (double) (points.size() - 1));
        const double k_dB = biquadDb (hp, hz, 48000.0) + biquadDb (shelf, hz, 48000.0);
        worst = std::max (worst, std::abs (levelAt (m, points[k].y) - k_dB));
    }
    EXPECT_LT (worst, 1e-3) << "largest difference in dB over 20 Hz..20 kHz";
    // Landmarks of the K curve: about -0.7 dB at 100 Hz... +4 dB high shelf.
    EXPECT_NEAR (levelAt (m, points.back().y), biquadDb (hp, 20000.0, 48000.0) + biquadDb (shelf, 20000.0, 48000.0), 1e-3);
    // At 20 kHz the shelf's boost must show as more than 3.9 dB.
    EXPECT_GT (levelAt (m, points.back().y), 3.9);
}

//==============================================================================
struct RectRow { const char* name; juce::Rectangle<int> actual, expected; };

// Each mismatch is reported under its name, so one wrong rectangle does not hide the others.
void expectRects (std::initializer_list<RectRow> rows)
{
    for (const auto& r : rows)
        EXPECT_EQ (r.actual, r.expected) << r.name;
}

TEST_F (GraphTest, LayoutAtTheDefaultWindow)
{
    auto& p = *panel;
    ASSERT_EQ (p.cards.size(), 2u);
    // The frame inset is the window width / 22 rounded down, 972 / 22 → 44, so the frame is 972 −
    // 88 = 884 wide. Cards, graph and band card sit 18 px inside it (62 = 44 + 18, 848 = 884 −
    // 36).
    expectRects ({
        { "frame", p.frameBounds, { 44, 12, 884, 588 } },
        { "header", p.headerBounds, { 62, 26, 848, 40 } },
        { "cancel", p.cancelButton.getBounds(), { 686, 32, 100, 28 } },
        { "apply", p.applyButton.getBounds(), { 794, 32, 116, 28 } },
        { "factory card", p.cards[0].bounds, { 62, 76, 180, 62 } },
        { "user card", p.cards[1].bounds, { 256, 76, 654, 62 } },
        { "graph", p.responseGraph.getBounds(), { 62, 148, 848, 268 } },
        { "band card", p.bandCardBounds, { 62, 466, 848, 120 } },
        { "row 1", p.bandRows[0]->getBounds(), { 62, 426, 136, 30 } },
        { "row 5", p.bandRows[4]->getBounds(), { 62 + 4 * 142, 426, 136, 30 } },
        { "row 6", p.bandRows[5]->getBounds(), { 62 + 5 * 142, 426, 138, 30 } },
        { "High Pass", p.typeButtons[0].getBounds(), { 74, 505, 79, 28 } },
        { "Bell", p.typeButtons[2].getBounds(), { 244, 505, 79, 28 } },
        { "Flat Tilt", p.typeButtons[5].getBounds(), { 244, 539, 79, 28 } },
        { "FREQ", p.freqCell.getBounds(), { 342, 476, 131, 100 } },
        { "GAIN", p.gainCell.getBounds(), { 483, 476, 131, 100 } },
        { "Q", p.qCell.getBounds(), { 624, 476, 131, 100 } },
        { "SLOPE", p.slopeCell.getBounds(), { 765, 476, 131, 100 } },
    });
    EXPECT_EQ (p.standardKChip.getX(), 74);
    EXPECT_EQ (p.standardKChip.getY(), 103);
    EXPECT_EQ (p.standardKChip.getHeight(), 26);
    EXPECT_EQ (p.cards[0].title, "FACTORY");
    EXPECT_EQ (p.cards[1].title, "USER PRESETS");
    EXPECT_EQ (p.cards[1].subtitle, "0 saved");
    // With no user presets the chip strip and its viewport get zero width.
    EXPECT_EQ (p.userChipStrip.getWidth(), 0) << "no user presets";
    EXPECT_EQ (p.userChipViewport.getWidth(), 0);
    // The name field starts 12 px inside the user card (256 + 12 = 268).
    EXPECT_EQ (p.nameField.getBounds(), juce::Rectangle<int> (268, 103, 300, 26));
}

class WidestWindow : public PanelFixture
{
public:
    // At 1492 wide the inset is 67 (1492 / 22 = 67.8 rounded down), so the frame grows to 1358;
    // rows, graph and value cells widen while type buttons keep 79 px.
    WidestWindow() : PanelFixture (1492, 612) {}
};

TEST_F (WidestWindow, Layout)
{
    auto& p = *panel;
    // The six rows split the width as five equal steps and a last row taking what is left: 5 · 221
    // + 217 = 1322 here, and 5 · 142 + 138 = 848 at the default width.
    expectRects ({
        { "frame", p.frameBounds, { 67, 12, 1358, 588 } },
        { "header", p.headerBounds, { 85, 26, 1322, 40 } },
        { "cancel", p.cancelButton.getBounds(), { 1183, 32, 100, 28 } },
        { "apply", p.applyButton.getBounds(), { 1291, 32, 116, 28 } },
        { "factory card", p.cards[0].bounds, { 85, 76, 180, 62 } },
        { "user card", p.cards[1].bounds, { 279, 76, 1128, 62 } },
        { "graph", p.responseGraph.getBounds(), { 85, 148, 1322, 268 } },
        { "band card", p.bandCardBounds, { 85, 466, 1322, 120 } },
        { "row 1", p.bandRows[0]->getBounds(), { 85, 426, 215, 30 } },
        { "row 6", p.bandRows[5]->getBounds(), { 85 + 5 * 221, 426, 217, 30 } },
        { "High Pass", p.typeButtons[0].getBounds(), { 97, 505, 79, 28 } },
        { "Low Shelf", p.typeButtons[1].getBounds(), { 182, 505, 79, 28 } },
        { "Flat Tilt", p.typeButtons[5].getBounds(), { 267, 539, 79, 28 } },
        { "FREQ", p.freqCell.getBounds(), { 365, 476, 250, 100 } },
        { "SLOPE", p.slopeCell.getBounds(), { 1145, 476, 250, 100 } },
    });
    // The plot keeps its 62 px of horizontal margin, so it is 1260 px wide here against 786 at the
    // default.
    EXPECT_EQ (graph().currentMap().width, 1322.0f - 62.0f);
}

//==============================================================================
class PresetTest : public PanelFixture
{
public:
    PresetTest()
    {
        AppSettings::get().setUpdateChecksEnabled (false);
        // Presets left by earlier tests in this process are deleted, so counts and sorted
        // positions start at zero.
        for (const auto& p : AppSettings::get().customWeightedRmsPresets())
            AppSettings::get().deleteCustomWeightedRmsPreset (p.name);
        // The chips are rebuilt from the now empty store.
        panel->refreshPresetList();
    }

    juce::StringArray storedNames()
    {
        juce::StringArray names;
        for (const auto& p : AppSettings::get().customWeightedRmsPresets())
            names.add (p.name);
        return names;
    }

    juce::StringArray chipNames()
    {
        juce::StringArray names;
        for (auto& c : panel->userChips)
            names.add (c->getButtonText());
        return names;
    }

    // Reads the file on disk rather than the in-memory settings, so it shows what was actually
    // written.
    juce::String fileText() { return AppSettings::settingsFileLocation().loadFileAsString(); }
};

TEST_F (PresetTest, NameTable)
{
    // 48 copies of one kana character, three bytes each in UTF-8, so the length limit is counted
    // in characters, not bytes.
    const juce::String kana48 = juce::String::repeatedString (juce::String::fromUTF8 ("あ"), 48);
    struct Row { juce::String name; bool savable; };
    // Names are trimmed before checking. Refused: empty or blank names, more than 48 characters,
    // and the factory names Standard K and Flat in any case. Near matches such as Flat1 and
    // Standard K2 are allowed.
    const Row rows[] = {
        { "", false }, { "   ", false }, { "Standard K", false }, { "  standard k  ", false }, { "STANDARD K", false },
        { "Flat", false }, { " fLAT ", false }, { "Standard K2", true }, { "Flat ", false }, { "Flat1", true },
        { "x", true }, { "  Vocal bright  ", true }, { juce::String::repeatedString ("a", 48), true },
        { juce::String::repeatedString ("a", 49), false }, { "  " + juce::String::repeatedString ("b", 48) + "  ", true },
        { kana48, true }, { kana48 + juce::String::fromUTF8 ("い"), false },
    };
    for (const auto& r : rows)
    {
        typeName (r.name);
        EXPECT_EQ (panel->saveButton.isEnabled(), r.savable) << "\"" << r.name << "\"";
    }

    // Return with a refused name stores nothing.
    typeName ("flat");
    panel->nameField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    qvn::ui2test::pump();
    EXPECT_TRUE (storedNames().isEmpty());
}

TEST_F (PresetTest, SaveOverwriteLoadAndDeleteThroughTheWidgets)
{
    // warm is kept so its original 3 dB gain can be checked after the cancelled overwrite.
    auto warm = allOff();
    warm.slots[1] = { true, (int32_t) CustomSlotType::LowShelf, 200.0, 3.0, 0.7071067811865476, 12.0 };
    setCopy (warm);

    // Return in the name field saves.
    typeName ("Warm");
    panel->nameField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    qvn::ui2test::pump();
    EXPECT_EQ (storedNames(), juce::StringArray ("Warm"));
    EXPECT_EQ (chipNames(), juce::StringArray ("Warm"));
    // 100 + 0 lights the first user chip; the name field then empties and Save is disabled.
    EXPECT_EQ (panel->presetSelection, 100);
    EXPECT_TRUE (panel->userChips[0]->getToggleState());
    EXPECT_TRUE (panel->nameField.getText().isEmpty());
    EXPECT_FALSE (panel->saveButton.isEnabled());
    EXPECT_TRUE (panel->deleteButton.isEnabled());
    EXPECT_EQ (panel->cards[1].subtitle, "1 saved");
    EXPECT_TRUE (fileText().contains ("Warm")) << "saved to disk at once";
    // A chip is its text width in the 12 pt din font, rounded, plus 32 px of padding.
    EXPECT_EQ (panel->userChips[0]->getWidth(),
               juce::roundToInt (qvn::compat::stringWidth (FlatLookAndFeel::dinFont (12.0f), "Warm")) + 32);

    // A second name goes to its sorted place (case ignored) and is lit.
    auto bright = allOff();
    bright.slots[4] = { true, (int32_t) CustomSlotType::HighShelf, 4000.0, 6.0, 0.7071067811865476, 12.0 };
    setCopy (bright);
    // Setting a new working copy leaves no preset lit.
    EXPECT_EQ (panel->presetSelection, 0);
    typeName ("airy");
    ASSERT_NE (clickAt (host, panel->saveButton), nullptr);
    // Sorting ignores case, so airy comes before Warm.
    EXPECT_EQ (storedNames(), juce::StringArray ("airy", "Warm"));
    EXPECT_EQ (chipNames(), juce::StringArray ("airy", "Warm"));
    EXPECT_EQ (panel->presetSelection, 100);
    // Chips are laid out left to right with an 8 px gap between them.
    EXPECT_EQ (panel->userChipStrip.getWidth(), panel->userChips[0]->getWidth() + 8 + panel->userChips[1]->getWidth());
    EXPECT_EQ (panel->userChips[1]->getX(), panel->userChips[0]->getWidth() + 8);

    // Same name in another case: asked first; Cancel stores nothing and keeps the name.
    auto warmer = warm;
    warmer.slots[1].gainDb = 5.0;
    setCopy (warmer);
    // WARM matches Warm when case is ignored, so Save must ask before overwriting.
    typeName ("WARM");
    ASSERT_NE (clickAt (host, panel->saveButton), nullptr);
    ASSERT_TRUE (panel->confirmDialog.isVisible());
    EXPECT_EQ (panel->confirmDialog.titleLabel.getText(), "Overwrite preset?");
    EXPECT_EQ (panel->confirmDialog.messageLabel.getText(), "A preset with this name already exists.");
    EXPECT_EQ (panel->confirmDialog.confirmButton.getButtonText(), "Overwrite");
    ASSERT_NE (clickAt (host, panel->confirmDialog.cancelButton), nullptr);
    EXPECT_FALSE (panel->confirmDialog.isVisible());
    EXPECT_EQ (panel->nameField.getText(), "WARM");
    EXPECT_EQ (storedNames(), juce::StringArray ("airy", "Warm"));
    // Index 1 is still the old Warm entry with its 3 dB gain.
    EXPECT_EQ (AppSettings::get().customWeightedRmsPresets()[1].settings.slots[1].gainDb, 3.0);

    // Confirmed: one entry with the new case and values, lit.
    ASSERT_NE (clickAt (host, panel->saveButton), nullptr);
    ASSERT_NE (clickAt (host, panel->confirmDialog.confirmButton), nullptr);
    // The entry keeps its sorted place, index 1 and hence presetSelection 101, but takes the newly
    // typed case.
    EXPECT_EQ (storedNames(), juce::StringArray ("airy", "WARM"));
    EXPECT_EQ (AppSettings::get().customWeightedRmsPresets()[1].settings.slots[1].gainDb, 5.0);
    EXPECT_EQ (panel->presetSelection, 101);
    EXPECT_TRUE (panel->userChips[1]->getToggleState());

    // Loading: factory chips, then a user chip.
    ASSERT_NE (clickAt (host, panel->flatChip), nullptr);
    // Flat loads every band off; Standard K loads the default-constructed settings.
    EXPECT_TRUE (panel->workingCopy == allOff());
    EXPECT_EQ (panel->presetSelection, 2);
    EXPECT_FALSE (panel->deleteButton.isEnabled());
    EXPECT_FALSE (panel->freqCell.isInUse()) << "all bands off: the selected band's cells are dimmed";
    ASSERT_NE (clickAt (host, panel->standardKChip), nullptr);
    EXPECT_TRUE (panel->workingCopy == CustomWeightedRmsSettings {});
    // Even a single-slot change reported through workingCopyChanged unlights the factory chip.
    panel->workingCopy.slots[3].enabled = true;
    panel->workingCopyChanged (true);
    EXPECT_FALSE (panel->standardKChip.getToggleState()) << "an edit unlights the chip";
    ASSERT_NE (clickAt (host, panel->standardKChip), nullptr);
    EXPECT_TRUE (panel->workingCopy == CustomWeightedRmsSettings {}) << "the layout restored exactly";

    // Scrolled to the start so chip 0 is in view and the click lands on the chip rather than on
    // the viewport.
    panel->userChipViewport.setViewPosition (0, 0);
    ASSERT_EQ (clickAt (host, *panel->userChips[0]), panel->userChips[0].get());
    auto expectedBright = bright;
    // A stored preset loads as its normalized form, so the expected value is normalized too.
    expectedBright.normalize();
    EXPECT_TRUE (panel->workingCopy == expectedBright);
    EXPECT_EQ (panel->presetSelection, 100);
    EXPECT_FALSE (panel->standardKChip.getToggleState());
    EXPECT_TRUE (panel->deleteButton.isEnabled());

    // Delete asks with the name, removes it, lights nothing, keeps the values.
    ASSERT_NE (clickAt (host, panel->deleteButton), nullptr);
    // Delete waits for confirmation; the dialog shows the preset's name as its message.
    ASSERT_TRUE (panel->confirmDialog.isVisible());
    EXPECT_EQ (panel->confirmDialog.titleLabel.getText(), "Delete preset?");
    EXPECT_EQ (panel->confirmDialog.messageLabel.getText(), "airy");
    EXPECT_EQ (panel->confirmDialog.confirmButton.getButtonText(), "Delete");
    ASSERT_NE (clickAt (host, panel->confirmDialog.confirmButton), nullptr);
    EXPECT_EQ (storedNames(), juce::StringArray ("WARM"));
    EXPECT_EQ (chipNames(), juce::StringArray ("WARM"));
    // Nothing is lit after the delete, yet the working copy keeps airy's values.
    EXPECT_EQ (panel->presetSelection, 0);
    EXPECT_FALSE (panel->deleteButton.isEnabled());
    EXPECT_TRUE (panel->workingCopy == expectedBright);
    EXPECT_FALSE (fileText().contains ("airy"));
}

TEST_F (PresetTest, TheChipStripShowsItsScrollBarOnlyWhenTheChipsDoNotFit)
{
    // Fourteen presets saved through the store: the strip is far wider than
    // its row at the default window, so a thin bar tells the user there is more.
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE (AppSettings::get().saveCustomWeightedRmsPreset ("Vocal preset " + juce::String (i + 10), allOff()));
    // Saved directly through AppSettings, so the panel must be refreshed to show them.
    panel->refreshPresetList();

    auto& viewport = panel->userChipViewport;
    auto& bar = viewport.getHorizontalScrollBar();
    ASSERT_EQ (panel->userChips.size(), 14u);
    ASSERT_GT (panel->userChipStrip.getWidth(), 2 * viewport.getWidth()) << "the chips do not fit";
    EXPECT_TRUE (bar.isVisible());
    EXPECT_FALSE (viewport.getVerticalScrollBar().isVisible());
    // A 5 px bar takes the bottom of the viewport, leaving 26 − 5 = 21 px for chips that otherwise
    // get 26.
    EXPECT_EQ (viewport.getScrollBarThickness(), 5);
    EXPECT_EQ (bar.getHeight(), 5);
    EXPECT_EQ (bar.getBottom(), viewport.getHeight()) << "under the chips";
    EXPECT_EQ (bar.findColour (juce::ScrollBar::thumbColourId), juce::Colour (qvn::cwrms::kStrongCol));
    EXPECT_EQ (viewport.getMaximumVisibleHeight(), 21);
    EXPECT_EQ (panel->userChipStrip.getHeight(), 21) << "the chips make room for the bar";
    EXPECT_EQ (panel->userChips[13]->getHeight(), 21);

    // The thumb is drawn in the strong outline colour below the chips.
    const auto barInPanel = panel->getLocalArea (&viewport, bar.getBounds());
    const auto shot = panel->createComponentSnapshot (barInPanel, true, 1.0f);
    int thumbPixels = 0;
    for (int x = 0; x < shot.getWidth(); ++x)
        if (shot.getPixelAt (x, 2) == juce::Colour (qvn::cwrms::kStrongCol))
            ++thumbPixels;
    EXPECT_GT (thumbPixels, 10) << "a visible thumb";
    EXPECT_LT (thumbPixels, shot.getWidth()) << "shorter than the track: part of the strip is out of sight";

    // Dragging the thumb with the mouse scrolls the strip.
    qvn::ui2test::Mouse mouse (bar);
    // Grabbing at x 3 and dragging 120 px to the right moves the thumb, which must move the view.
    mouse.down (3.0f, 2.5f);
    mouse.drag (63.0f, 2.5f);
    mouse.drag (123.0f, 2.5f);
    mouse.up (123.0f, 2.5f);
    qvn::ui2test::pump();   // the bar tells the viewport through a queued message
    EXPECT_GT (viewport.getViewPositionX(), 0) << "the thumb drag scrolled the chips";

    // Once the remaining chips fit, the bar goes and the chips take the full row again.
    for (int i = 1; i < 14; ++i)
        AppSettings::get().deleteCustomWeightedRmsPreset ("Vocal preset " + juce::String (i + 10));
    panel->refreshPresetList();
    ASSERT_EQ (panel->userChips.size(), 1u);
    EXPECT_FALSE (bar.isVisible());
    EXPECT_EQ (viewport.getMaximumVisibleHeight(), 26);
    EXPECT_EQ (panel->userChipStrip.getHeight(), 26);
    EXPECT_EQ (panel->userChips[0]->getHeight(), 26);
}

TEST_F (PresetTest, DeleteRemovesEveryStoredEntryOfThatNameInAnyCase)
{
    // Another writer left two entries that differ only in case.
    auto& settings = AppSettings::get();
    ASSERT_TRUE (settings.saveCustomWeightedRmsPreset ("dup", allOff()));
    ASSERT_TRUE (settings.saveCustomWeightedRmsPreset ("keep", allOff()));
    // The stored XML is edited directly to add a second entry whose name differs only in case,
    // without going through saveCustomWeightedRmsPreset.
    auto* file = settings.properties.getUserSettings();
    auto xml = juce::parseXML (file->getValue (qvn::settingsKeys::customWeightedRmsPresets));
    ASSERT_NE (xml, nullptr);
    // A copy of the first child, dup, is renamed DUP and inserted right after it; the parent
    // element takes ownership of the raw new.
    auto* copy = new juce::XmlElement (*xml->getChildElement (0));
    copy->setAttribute ("name", "DUP");
    xml->insertChildElement (copy, 1);
    // Written back as single-line XML without a header, then saved to disk before the panel
    // reloads.
    file->setValue (qvn::settingsKeys::customWeightedRmsPresets, xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    ASSERT_TRUE (file->saveIfNeeded());
    panel->refreshPresetList();
    ASSERT_EQ (chipNames(), juce::StringArray ("dup", "DUP", "keep"));

    // Deleting the chip named dup must also remove the DUP entry.
    ASSERT_NE (clickAt (host, *panel->userChips[0]), nullptr);
    ASSERT_NE (clickAt (host, panel->deleteButton), nullptr);
    ASSERT_NE (clickAt (host, panel->confirmDialog.confirmButton), nullptr);
    EXPECT_EQ (storedNames(), juce::StringArray ("keep"));
    EXPECT_EQ (chipNames(), juce::StringArray ("keep"));
}

TEST_F (PresetTest, AFailedSaveLeavesPanelAndStoreAsTheyWere)
{
    typeName ("kept");
    ASSERT_NE (clickAt (host, panel->saveButton), nullptr);
    ASSERT_EQ (storedNames(), juce::StringArray ("kept"));

    // The settings folder becomes a plain file: nothing can be written.
    const auto folder = AppSettings::settingsFileLocation().getParentDirectory();
    const auto aside = folder.getSiblingFile (folder.getFileName() + "_aside");
    ASSERT_TRUE (folder.moveFileTo (aside));
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    setCopy (allOff());
    typeName ("lost");
    ASSERT_NE (clickAt (host, panel->saveButton), nullptr);
    // A failed save keeps the name and leaves Save enabled, so the user can try again.
    EXPECT_EQ (panel->nameField.getText(), "lost") << "the name stays for another try";
    EXPECT_TRUE (panel->saveButton.isEnabled());
    EXPECT_EQ (chipNames(), juce::StringArray ("kept"));
    EXPECT_EQ (storedNames(), juce::StringArray ("kept")) << "the store does not keep what it reported unsaved";

    // Once the folder is back, the next write of another setting does not smuggle it in.
    ASSERT_TRUE (folder.deleteFile());
    ASSERT_TRUE (aside.moveFileTo (folder));
    AppSettings::get().setSidebarVisible (false);
    EXPECT_FALSE (fileText().contains ("lost"));
    EXPECT_TRUE (fileText().contains ("kept"));
}

//==============================================================================
// Presets across processes: one child saves through the panel, the next
// finds, loads and deletes it, a third sees it gone. Each child reads the
// real file in a settings folder of this test's own.
TEST (PresetChild, Step)
{
    // The step comes from the parent's environment; processConfigHome has already pointed HOME and
    // XDG_CONFIG_HOME at the shared folder.
    const auto step = juce::SystemStats::getEnvironmentVariable ("QVN_PRESET_STEP", {});
    // In a normal test run the step is empty and the test is skipped, so it acts only inside
    // PresetProcesses.
    if (step.isEmpty())
        GTEST_SKIP() << "run by PresetProcesses only";

    juce::ScopedJuceInitialiser_GUI gui;
    QuorvaneProcessor processor;
    juce::Component host;
    host.setBounds (0, 0, 972, 612);
    host.setVisible (true);
    std::unique_ptr<CustomWeightedRmsEditor> holder;
    auto& panel = CustomWeightedRmsEditor::openOver (host, holder, processor);

    auto design = allOff();
    design.slots[3] = { true, (int32_t) CustomSlotType::Bell, 2345.0, -4.5, 3.0, 12.0 };

    // The save step types a name with non-ASCII characters into the field and saves through the
    // Save button.
    if (step == "save")
    {
        EXPECT_TRUE (panel.userChips.empty());
        panel.workingCopy = design;
        panel.workingCopyChanged (true);
        qvn::ui2test::type (panel.nameField, juce::String::fromUTF8 ("Night Mix ナイト"));
        qvn::ui2test::pump();
        clickAt (host, panel.saveButton);
        EXPECT_EQ (panel.presetSelection, 100);
    }
    else if (step == "load")
    {
        // The load step finds the single chip left by the previous process, loads the normalized
        // design from it, then deletes it through the confirmation card.
        ASSERT_EQ (panel.userChips.size(), 1u);
        EXPECT_EQ (panel.userChips[0]->getButtonText(), juce::String::fromUTF8 ("Night Mix ナイト"));
        clickAt (host, *panel.userChips[0]);
        design.normalize();
        EXPECT_TRUE (panel.workingCopy == design);
        clickAt (host, panel.deleteButton);
        clickAt (host, panel.confirmDialog.confirmButton);
        EXPECT_TRUE (panel.userChips.empty());
    }
    else if (step == "gone")
    {
        // The gone step checks that the delete made by the previous process reached the file.
        EXPECT_TRUE (panel.userChips.empty());
        EXPECT_TRUE (AppSettings::get().customWeightedRmsPresets().empty());
    }
    // The panel is destroyed before the processor, host and GUI initialiser go out of scope.
    holder.reset();
}

TEST (PresetProcesses, SurviveANewProcess)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("qvn_cwrms_children_" + juce::String (juce::Time::currentTimeMillis()));
    ASSERT_TRUE (folder.createDirectory());
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    // The steps run in order, each in its own process, and each depends on the file the previous
    // step left behind.
    for (const char* step : { "save", "load", "gone" })
    {
        ::setenv ("QVN_PRESET_CHILD_CONFIG", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("QVN_PRESET_STEP", step, 1);
        // The child inherits the environment set just above, so its processConfigHome picks the
        // shared folder and its test runs the given step.
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { exe.getFullPathName(), "--gtest_filter=PresetChild.Step" }));
        // Waits for the child to finish and collects its output; the variables are then cleared so
        // no later test in this process sees them.
        const auto output = child.readAllProcessOutput();
        ::unsetenv ("QVN_PRESET_STEP");
        ::unsetenv ("QVN_PRESET_CHILD_CONFIG");
        EXPECT_EQ (child.getExitCode(), 0u) << step << "\n" << output;
        // A skipped child also exits with 0, so the PASSED line proves the step actually ran.
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << step << "\n" << output;
        // With XDG_CONFIG_HOME at config under the folder, the save step must leave a file in
        // config/Quorvane.
        if (juce::String (step) == "save")
            EXPECT_TRUE (folder.getChildFile ("config/Quorvane").findChildFiles (juce::File::findFiles, false).size() > 0);
    }
    folder.deleteRecursively();
}
} // namespace

namespace
{
class SmallWindow : public PanelFixture
{
public:
    SmallWindow() : PanelFixture (200, 300) {}
};

TEST_F (SmallWindow, NoSizeGoesNegativeAndTheGraphKeeps120Pixels)
{
    auto& p = *panel;
    // 200 / 22 is below 12, so the minimum 12 px inset applies: 200 − 24 = 176 wide.
    EXPECT_EQ (p.frameBounds, juce::Rectangle<int> (12, 12, 176, 276)) << "margin 12 below W / 22";
    EXPECT_EQ (p.responseGraph.getHeight(), 120) << "overlaps the rows rather than shrinking";
    for (auto* c : p.getChildren())
    {
        EXPECT_GE (c->getWidth(), 0);
        EXPECT_GE (c->getHeight(), 0);
    }
    EXPECT_EQ (p.nameField.getWidth(), 0) << "136 px or less left for name, Save and Delete";
    EXPECT_EQ (p.userChipViewport.getWidth(), 0);

    // The confirmation card keeps covering the panel through a resize.
    p.confirm ("t", "m", "ok", [] {});
    host.setSize (640, 420);
    p.setBounds (host.getLocalBounds());
    EXPECT_EQ (p.confirmDialog.getBounds(), juce::Rectangle<int> (0, 0, 640, 420));

    // Many user presets: the viewport scrolls and the chips take its visible height.
    p.userPresets.clear();
    for (int i = 0; i < 12; ++i)
        p.userPresets.push_back ({ "Preset number " + juce::String (i), CustomWeightedRmsSettings {} });
    host.setSize (1492, 612);
    p.setBounds (host.getLocalBounds());
    p.rebuildUserChips();
    p.resized();
    EXPECT_GT (p.userChipViewport.getWidth(), 0);
    EXPECT_LT (p.userChipViewport.getWidth(), p.userChipStrip.getWidth());
    EXPECT_EQ (p.userChipStrip.getHeight(), p.userChipViewport.getMaximumVisibleHeight());
    EXPECT_EQ (p.userChips[5]->getHeight(), p.userChipStrip.getHeight());
    EXPECT_EQ (p.cards[1].subtitle, "12 saved");
}
} // namespace
