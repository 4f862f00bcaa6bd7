// Typing into the window's click-to-edit values as a user does, on a real X
// server of the test's own (Xvfb): a real double-click on the value, several
// ticks of the window's own refresh timer while the inline editor stays open,
// real key presses for the number and Return (or a real click elsewhere, or
// Escape). The processor then holds the typed value, with the undo steps it
// records for such an edit.

#include "EditorTestSupport.h"

#include "../support/DesktopTestSupport.h"
#include "../support/XServerSupport.h"

#include <functional>
#include <iterator>

using qvn::test::EditorFixture;
using qvn::test::pumpFor;
using qvn::test::pumpUntil;
using qvn::test::realClick;

using qvn::test::saveShot;

namespace
{
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new qvn::test::XServer());

float parameterValue (QuorvaneProcessor& p, const char* id)
{
    auto* raw = p.parameters.getRawParameterValue (id);
    return raw != nullptr ? raw->load() : std::nanf ("");
}

/** Waits for ticks of the window's own refresh timer, each one seen as the
    tick handing a new peak level from the processor to a meter bar (each
    level other than the one the bar holds); before
    each, `alsoChange` moves something else the window shows, so that the
    ticks rewrite texts while a value is being typed. */
bool waitForTicks (QuorvaneProcessor& p, MeterBarBase& meter, int ticks, const std::function<void (int)>& alsoChange)
{
    for (int i = 0; i < ticks; ++i)
    {
        alsoChange (i);
        const float probe = meter.peakLeftDb == -60.0f ? -50.0f : -60.0f;
        p.vocalPeakLeftDb = probe;
        if (! pumpUntil ([&] { return meter.peakLeftDb == probe; }, 5000))
            return false;
    }
    return true;
}

/** One click-to-edit value of a window: on the Vocal, the OFFSET value of the
    gain card (the shown section's Offset Gain); on the Inst, with the Target
    LUFS view open, its Target LUFS and Inst Offset values. */
struct EditedValue
{
    const char* name;
    int role;
    QuorvaneEditor::HoverEditLabel QuorvaneEditor::*label;
    const char* parameter;
    bool signedText;   // the value is shown with its sign ("+3.5")
    float before;      // the value when the window opens
};

const EditedValue editedValues[] = {
    { "Vocal OFFSET value", 2, &QuorvaneEditor::offsetValue, "offset_A", true, -1.0f },
    { "Inst Offset value", 1, &QuorvaneEditor::instOffsetValue, ids::instOffset, true, -1.0f },
    { "Target LUFS value", 1, &QuorvaneEditor::targetLufsValue, ids::targetLufs, false, -16.0f },
};

juce::String shownText (const EditedValue& v, float value)
{
    return v.signedText ? QuorvaneEditor::fmtSigned (value) : QuorvaneEditor::fmtOneDecimal (value);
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

    /** A fresh processor of the value's role holding its `before` value, and
        its editor in a desktop window of its own, shown by the server where
        it was placed, in front and with the keyboard focus. */
    QuorvaneEditor& openWindowFor (const EditedValue& v)
    {
        window.reset();
        editors.clear();
        processors.clear();

        auto& p = addProcessor (v.role);
        p.instTargetUiOpen = v.role == 1;
        qvn::test::setParameter (p, v.parameter, v.before);

        auto& e = open (p);
        window = std::make_unique<qvn::test::EditorDesktopWindow> (&e);
        window->toFront (true);
        EXPECT_TRUE (qvn::test::waitUntilOnScreen (*window, 20000)) << "the window is not on the screen where it was placed";
        if (auto* peer = window->getPeer())
            peer->grabFocus();
        pumpFor (300);

        auto& label = e.*(v.label);
        EXPECT_TRUE (label.isShowing());
        EXPECT_TRUE (pumpUntil ([&] { return label.getText() == shownText (v, v.before); }, 3000))
            << "the value shows " << label.getText();
        return e;
    }

    /** A real double-click on the value, then ticks of the window's own timer
        in which other values of the window move (a section's level on the
        Vocal, the Match Gain on the Inst); says whether the ticks ran. */
    bool doubleClickAndWaitTicks (QuorvaneEditor& e, const EditedValue& v, int ticks)
    {
        auto& p = *processors.back();
        auto& label = e.*(v.label);
        realClick (label.getScreenBounds().getCentre(), 2);
        // A loaded machine may hand the clicks over late; the ticks that must
        // leave the editor open begin once it is open.
        if (! pumpUntil ([&label] { return label.isBeingEdited(); }, qvn::test::deliveryWaitMs))
        {
            ADD_FAILURE() << "the double-click opened no inline editor";
            return true;
        }
        return waitForTicks (p, tickMeter (e, v), ticks, [&p, role = v.role] (int i)
                             {
                                 if (role == 2)
                                     p.sections[1].selfLufs = -30.0f + (float) i;
                                 else
                                     p.instMatchGain = 0.5f * (float) i;
                             });
    }

    /** The meter bar each tick hands the processor's Vocal peak level to. */
    static MeterBarBase& tickMeter (QuorvaneEditor& e, const EditedValue& v)
    {
        return v.role == 2 ? static_cast<MeterBarBase&> (e.ownMeter) : e.partnerMeter;
    }

    std::unique_ptr<qvn::test::EditorDesktopWindow> window;
};
} // namespace

//==============================================================================
TEST_F (ValueEditWindows, ADoubleClickedValueStaysOpenOverTicksAndTakesTheTypedNumber)
{
    // An Offset Gain typed in records one undo step (taken by the processor),
    // a typed Target LUFS none. An edit ends with Return, or with a click
    // elsewhere in the window, which keeps what was typed.
    struct Row
    {
        size_t value;   // entry of editedValues
        const char* typed;
        float after;
        int undoSteps;
        bool endByClickElsewhere;
    };
    const Row rows[] = { { 0, "3.5", 3.5f, 1, false }, { 1, "3.5", 3.5f, 1, false }, { 2, "-20.5", -20.5f, 0, false },
                         { 0, "-2.5", -2.5f, 1, true }, { 1, "-2.5", -2.5f, 1, true }, { 2, "-24", -24.0f, 0, true } };

    for (const auto& row : rows)
    {
        const auto& v = editedValues[row.value];
        SCOPED_TRACE (juce::String (v.name) + (row.endByClickElsewhere ? ", ended by a click elsewhere" : ", ended by Return"));
        auto& e = openWindowFor (v);
        auto& p = *processors.back();
        auto& label = e.*(v.label);
        const auto undoBefore = p.undoStack.size();

        EXPECT_TRUE (doubleClickAndWaitTicks (e, v, 8)) << "the window's timer did not run";
        EXPECT_TRUE (label.isBeingEdited()) << "the inline editor closed while the window refreshed";
        if (label.isBeingEdited() && ! row.endByClickElsewhere)
            saveShot (e, juce::String ("editing_") + juce::String (v.name).replaceCharacter (' ', '_'));

        // Real keys: the number (over the selected old text), then Return or
        // a real click on a caption of the same window.
        if (row.endByClickElsewhere)
        {
            qvn::test::realTyping (row.typed);
            juce::Label& elsewhere = v.role == 2 ? e.sectionTitle : e.instMatchCaption;
            realClick (elsewhere.getScreenBounds().getCentre());
        }
        else
        {
            qvn::test::realTyping (row.typed, { "Return" });
        }
        pumpUntil ([&] { return std::abs (parameterValue (p, v.parameter) - row.after) < 0.001f; }, qvn::test::deliveryWaitMs);
        EXPECT_NEAR (parameterValue (p, v.parameter), row.after, 0.001f) << "the typed number was not taken";

        // Once the processor has handled the change (and a few ticks later),
        // exactly the undo steps of one edit are on the stack, the editor is
        // closed and the value shows the new number.
        pumpFor (700);
        EXPECT_EQ (p.undoStack.size(), undoBefore + (size_t) row.undoSteps);
        EXPECT_FALSE (label.isBeingEdited());
        EXPECT_EQ (label.getText(), shownText (v, row.after));

        if (row.undoSteps == 1 && p.undoStack.size() == undoBefore + 1)
        {
            p.undo();
            pumpFor (300);
            EXPECT_NEAR (parameterValue (p, v.parameter), v.before, 0.001f) << "undo gives the value from before the edit back";
            EXPECT_EQ (p.undoStack.size(), undoBefore);
        }
    }
}

//==============================================================================
TEST_F (ValueEditWindows, AValueTheHostMovesDuringAnEditIsShownOnceTheEditIsCancelled)
{
    // The host moves the value while the user types into it: the editor
    // stays open with what was typed, Escape drops the typing, and the value
    // then shows what the host set (not the text from before the edit).
    const float moved[] = { 2.0f, 2.0f, -14.0f };
    static_assert (std::size (moved) == std::size (editedValues));

    for (size_t i = 0; i < std::size (moved); ++i)
    {
        const auto& v = editedValues[i];
        SCOPED_TRACE (v.name);
        auto& e = openWindowFor (v);
        auto& p = *processors.back();
        auto& label = e.*(v.label);

        EXPECT_TRUE (doubleClickAndWaitTicks (e, v, 3)) << "the window's timer did not run";
        if (! label.isBeingEdited())
        {
            ADD_FAILURE() << "the inline editor closed while the window refreshed";
            continue;
        }

        qvn::test::realTyping ("7");
        qvn::test::setParameter (p, v.parameter, moved[i]);
        EXPECT_TRUE (waitForTicks (p, tickMeter (e, v), 5, [] (int) {}));
        auto* typing = label.getCurrentTextEditor();
        if (typing == nullptr)
        {
            ADD_FAILURE() << "the host's change closed the editor";
            continue;
        }
        EXPECT_EQ (typing->getText(), "7") << "the typing is kept while the value moves";

        qvn::test::realTyping ({}, { "Escape" });
        EXPECT_TRUE (waitForTicks (p, tickMeter (e, v), 3, [] (int) {}));
        EXPECT_FALSE (label.isBeingEdited());
        EXPECT_EQ (parameterValue (p, v.parameter), moved[i]) << "a cancelled edit sets nothing";
        EXPECT_EQ (label.getText(), shownText (v, moved[i])) << "the value shows what the host set";
    }
}

//==============================================================================
TEST_F (ValueEditWindows, AnOffsetTypedWhilePlaybackMovesTheCardGoesToTheSectionItWasOpenedOn)
{
    // The user opens the OFFSET value on section A; while typing, playback
    // reaches section C and the card follows it. The number typed is meant
    // for A: it goes there, C keeps its Offset Gain, and the card then shows
    // C's value again.
    const auto& v = editedValues[0];
    auto& e = openWindowFor (v);
    auto& p = *processors.back();
    qvn::test::setParameter (p, "offset_C", 1.0f);

    EXPECT_TRUE (doubleClickAndWaitTicks (e, v, 3)) << "the window's timer did not run";
    ASSERT_TRUE (e.offsetValue.isBeingEdited());

    // The audio thread commits the host's section change; the window follows.
    p.committedSection.store (2);
    EXPECT_TRUE (waitForTicks (p, tickMeter (e, v), 3, [] (int) {}));
    EXPECT_EQ (e.sectionTitle.getText(), "SECTION C");
    ASSERT_TRUE (e.offsetValue.isBeingEdited()) << "the section change closed the editor";

    qvn::test::realTyping ("3.5", { "Return" });
    pumpUntil ([&] { return std::abs (parameterValue (p, "offset_A") - 3.5f) < 0.001f; }, qvn::test::deliveryWaitMs);
    EXPECT_NEAR (parameterValue (p, "offset_A"), 3.5f, 0.001f) << "the number goes to the section the edit was opened on";
    EXPECT_NEAR (parameterValue (p, "offset_C"), 1.0f, 0.001f) << "the section playback moved to keeps its value";

    EXPECT_TRUE (waitForTicks (p, tickMeter (e, v), 3, [] (int) {}));
    EXPECT_FALSE (e.offsetValue.isBeingEdited());
    EXPECT_EQ (e.offsetValue.getText(), "+1.0") << "the card shows the section it is on";
}
