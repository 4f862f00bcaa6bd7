// Typing into the window's click-to-edit values as a user does, on a real X
// server of the test's own (Xvfb): a real double-click on the value, several
// ticks of the window's own refresh timer while the inline editor stays open,
// real key presses for the number and Return. The processor then holds the
// typed value, with the undo steps it records for such an edit.

#include "EditorTestSupport.h"

#include "../support/DesktopTestSupport.h"
#include "../support/XServerSupport.h"

#include <functional>

using qvn::test::EditorFixture;
using qvn::test::pumpFor;
using qvn::test::pumpUntil;
using qvn::test::realClick;

namespace
{
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new qvn::test::XServer());

float parameterValue (QuorvaneProcessor& p, const char* id)
{
    auto* raw = p.parameters.getRawParameterValue (id);
    return raw != nullptr ? raw->load() : std::nanf ("");
}

/** Waits for ticks of the window's own refresh timer, each one seen as the
    tick handing a new peak level from the processor to a meter bar; before
    each, `alsoChange` moves something else the window shows, so that the
    ticks rewrite texts while a value is being typed. */
bool waitForTicks (QuorvaneProcessor& p, MeterBarBase& meter, int ticks, const std::function<void (int)>& alsoChange)
{
    for (int i = 0; i < ticks; ++i)
    {
        alsoChange (i);
        const float probe = -60.0f + (float) i;
        p.vocalPeakLeftDb = probe;
        if (! pumpUntil ([&] { return meter.peakLeftDb == probe; }, 5000))
            return false;
    }
    return true;
}

void saveShot (juce::Component& c, const juce::String& name)
{
    const auto dir = juce::File (QVN_SCREENSHOT_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), out);
}

class ValueEditWindows : public EditorFixture
{
protected:
    void SetUp() override
    {
        ASSERT_GE (qvn::test::XServer::display, 0) << "no X server";
        EditorFixture::SetUp();
    }

    void TearDown() override
    {
        window.reset();
        pumpFor (200);
        EditorFixture::TearDown();
    }

    /** The editor of a processor in a desktop window of its own, shown by the
        server where it was placed, in front and with the keyboard focus. */
    QuorvaneEditor& openInWindow (QuorvaneProcessor& p)
    {
        auto& e = open (p);
        window = std::make_unique<qvn::test::EditorDesktopWindow> (&e);
        window->toFront (true);
        EXPECT_TRUE (qvn::test::waitUntilOnScreen (*window, 20000)) << "the window is not on the screen where it was placed";
        if (auto* peer = window->getPeer())
            peer->grabFocus();
        pumpFor (300);
        return e;
    }

    std::unique_ptr<qvn::test::EditorDesktopWindow> window;
};
} // namespace

//==============================================================================
TEST_F (ValueEditWindows, ADoubleClickedValueStaysOpenOverTicksAndTakesTheTypedNumber)
{
    // Vocal: the OFFSET value of the gain card, for the section on screen.
    // Inst, Target LUFS view: its Target LUFS and Inst Offset values. An
    // Offset Gain typed in records one undo step (taken by the processor);
    // a typed Target LUFS records none.
    struct Row
    {
        const char* name;
        int role;
        QuorvaneEditor::HoverEditLabel QuorvaneEditor::*label;
        const char* parameter;
        float before;
        const char* typed;
        float after;
        const char* shownAfter;
        int undoSteps;
    };
    const Row rows[] = {
        { "Vocal OFFSET value", 2, &QuorvaneEditor::offsetValue, "offset_A", -1.0f, "3.5", 3.5f, "+3.5", 1 },
        { "Inst Offset value", 1, &QuorvaneEditor::instOffsetValue, ids::instOffset, -1.0f, "3.5", 3.5f, "+3.5", 1 },
        { "Target LUFS value", 1, &QuorvaneEditor::targetLufsValue, ids::targetLufs, -16.0f, "-20.5", -20.5f, "-20.5", 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        window.reset();
        editors.clear();
        processors.clear();

        auto& p = addProcessor (row.role);
        p.instTargetUiOpen = row.role == 1;
        qvn::test::setParameter (p, row.parameter, row.before);
        auto& e = openInWindow (p);
        auto& label = e.*(row.label);
        ASSERT_TRUE (label.isShowing());
        ASSERT_EQ (parameterValue (p, row.parameter), row.before);
        ASSERT_TRUE (pumpUntil ([&] { return label.getText() == QuorvaneEditor::fmtOneDecimal (row.before)
                                             || label.getText() == QuorvaneEditor::fmtSigned (row.before); },
                                3000))
            << "the value shows " << label.getText();
        const auto undoBefore = p.undoStack.size();

        // A real double-click, then eight ticks of the window's timer, in
        // which other values of the window move (a section's level, the
        // Inst's Match Gain).
        realClick (label.getScreenBounds().getCentre(), 2);
        MeterBarBase& tickMeter = row.role == 2 ? static_cast<MeterBarBase&> (e.ownMeter) : e.partnerMeter;
        const auto alsoChange = [&p, role = row.role] (int i)
        {
            if (role == 2)
                p.sections[1].selfLufs = -30.0f + (float) i;
            else
                p.instMatchGain = 0.5f * (float) i;
        };
        EXPECT_TRUE (waitForTicks (p, tickMeter, 8, alsoChange)) << "the window's timer did not run";
        EXPECT_TRUE (label.isBeingEdited()) << "the inline editor closed while the window refreshed";
        if (label.isBeingEdited())
            saveShot (e, juce::String ("editing_") + juce::String (row.name).replaceCharacter (' ', '_'));

        // Real keys: the number (over the selected old text), then Return.
        qvn::test::realTyping (row.typed, { "Return" });
        pumpUntil ([&] { return std::abs (parameterValue (p, row.parameter) - row.after) < 0.001f; }, 5000);
        EXPECT_NEAR (parameterValue (p, row.parameter), row.after, 0.001f) << "the typed number was not taken";

        // Once the processor has handled the change (and a few ticks later),
        // exactly the undo steps of one edit are on the stack, the editor is
        // closed and the value shows the new number.
        pumpFor (700);
        EXPECT_EQ (p.undoStack.size(), undoBefore + (size_t) row.undoSteps);
        EXPECT_FALSE (label.isBeingEdited());
        EXPECT_EQ (label.getText(), juce::String (row.shownAfter));

        if (row.undoSteps == 1 && p.undoStack.size() == undoBefore + 1)
        {
            p.undo();
            pumpFor (300);
            EXPECT_NEAR (parameterValue (p, row.parameter), row.before, 0.001f) << "undo gives the value from before the edit back";
            EXPECT_EQ (p.undoStack.size(), undoBefore);
        }
    }
}
