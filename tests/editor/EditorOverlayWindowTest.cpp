// The window on a real X server of the test's own (Xvfb), driven by a real
// pointer (xdotool): a meter column that appears while an overlay is open stays
// below it and the overlay keeps its clicks; the tooltip face follows every way
// of switching the language (toggles, menu, a state the host restores), in
// both directions.

#include "EditorTestSupport.h"

#include "../support/DesktopTestSupport.h"
#include "../support/XServerSupport.h"

#include <array>
#include <typeinfo>

using qvn::test::EditorFixture;
using qvn::test::movePointer;
using qvn::test::pumpFor;
using qvn::test::pumpUntil;
using qvn::test::realClick;
using qvn::test::realClickDelivered;
using qvn::test::realHoverDelivered;

using qvn::test::saveShot;

namespace
{
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new qvn::test::XServer());

/** Counts the presses that reach a component or its children. */
struct PressCounter : juce::MouseListener
{
    void mouseDown (const juce::MouseEvent&) override { ++presses; }
    int presses = 0;
};

class OverlayWindows : public EditorFixture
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

    /** The editor of a processor in a window of its own, settled and in front
        (with the keyboard focus, as a click into it would give it). */
    QuorvaneEditor& openInWindow (QuorvaneProcessor& p)
    {
        auto& e = open (p);
        window = std::make_unique<qvn::test::EditorDesktopWindow> (&e);
        window->toFront (true);
        e.timerCallback();
        pumpFor (800);
        movePointer (e.getScreenBounds().getCentre());
        if (auto* peer = window->getPeer())
            peer->grabFocus();
        pumpFor (300);
        return e;
    }

    std::unique_ptr<qvn::test::EditorDesktopWindow> window;
};
} // namespace

//==============================================================================
TEST_F (OverlayWindows, ANewMeterColumnStaysBelowEveryOpenOverlayAndTakesNoClicksFromIt)
{
    enum class Overlay { weightingPanel, renameCatcher, callOut };
    struct Row { Overlay overlay; const char* name; };
    const Row rows[] = { { Overlay::weightingPanel, "custom weighting panel" },
                         { Overlay::renameCatcher, "rename click catcher" },
                         { Overlay::callOut, "display-range call-out" } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        window.reset();
        editors.clear();
        processors.clear();

        addProcessor (1);
        auto& v = addProcessor (2);
        v.applyMeasurementSettings (2, 3.0f);
        auto& e = openInWindow (v);
        ASSERT_TRUE (e.isShowing());
        ASSERT_TRUE (e.otherVocalMeters.empty());

        // The overlay opens first.
        juce::Component* overlay = nullptr;
        juce::Component* target = nullptr;   // what a click over the new column must reach
        if (row.overlay == Overlay::weightingPanel)
        {
            e.handleMeasurementModeMenuResult (401);   // "Custom Settings..."
            ASSERT_NE (e.customWeightingPanel, nullptr);
            overlay = e.customWeightingPanel.get();
            target = &e.customWeightingPanel->responseGraph;
        }
        else if (row.overlay == Overlay::renameCatcher)
        {
            realClick (e.vocalTab.getScreenBounds().getCentre(), 2);   // double-click starts the rename
            ASSERT_TRUE (pumpUntil ([&] { return e.renameEditor.isVisible(); }, qvn::test::deliveryWaitMs)) << "the rename did not start";
            overlay = &e.clickCatcher;
            target = &e.clickCatcher;
        }
        else
        {
            const auto anchor = e.localAreaToGlobal (juce::Rectangle<int> (e.getWidth() - 60, 260, 20, 20));
            e.showRangeEditPopup (true, anchor);
            pumpFor (300);
            overlay = e.openCallOut.getComponent();
            ASSERT_NE (overlay, nullptr);
            target = overlay;
        }
        ASSERT_TRUE (overlay->isVisible());

        // Then a third instance becomes a Vocal: the next tick adds its column.
        addProcessor (2);
        e.timerCallback();
        ASSERT_TRUE (pumpUntil ([&] { e.timerCallback(); return e.otherVocalMeters.size() == 1; }, 3000));
        pumpFor (600);
        auto& bar = *e.otherVocalMeters[0];
        ASSERT_TRUE (bar.isShowing());
        EXPECT_GT (e.getIndexOfChildComponent (overlay), e.getIndexOfChildComponent (&bar)) << "the overlay lies above the new column";
        EXPECT_EQ (e.getIndexOfChildComponent (&bar), e.getIndexOfChildComponent (&e.partnerMeter) + 1)
            << "the column joins the meters' layer";
        saveShot (e, juce::String ("overlay_over_new_column_") + juce::String ((int) row.overlay));

        // A real click where the column and what the overlay shows meet.
        const auto barArea = e.getLocalArea (&bar, bar.getLocalBounds());
        const auto targetArea = e.getLocalArea (target, target->getLocalBounds());
        const auto meet = barArea.getIntersection (targetArea);
        ASSERT_FALSE (meet.isEmpty()) << "bar " << barArea.toString() << ", overlay " << targetArea.toString();
        const auto point = meet.getCentre();
        EXPECT_EQ (e.getComponentAt (point) == &bar, false) << "the column is not what lies under the pointer";

        PressCounter counter;
        target->addMouseListener (&counter, true);
        PressCounter barCounter;
        bar.addMouseListener (&barCounter, true);
        const auto resetsBefore = v.ownSlot->meterResetCounter.load();
        // A busy machine can hand the click over later than the click's own
        // wait, and now and then loses one before it reaches the window; only
        // a click the server never delivered to the overlay's window is made
        // again. One that reached that window must have reached the overlay
        // (or, wrongly, the column).
        const auto click = realClickDelivered (*target, e.localPointToGlobal (point),
                                               [&] { return counter.presses + barCounter.presses > 0; });
        EXPECT_TRUE (click.delivered) << click.made << " real clicks never reached the overlay's window";
        target = row.overlay == Overlay::callOut ? e.openCallOut.getComponent() : target;
        if (target != nullptr)
            target->removeMouseListener (&counter);
        bar.removeMouseListener (&barCounter);

        EXPECT_EQ (counter.presses, 1) << "the click reached the " << row.name;
        EXPECT_EQ (barCounter.presses, 0) << "the column took the click";
        EXPECT_EQ (v.ownSlot->meterResetCounter.load(), resetsBefore) << "a click on the column resets the meters";
        if (row.overlay == Overlay::renameCatcher)
            EXPECT_FALSE (e.renameEditor.isVisible()) << "a click outside the field ends the rename";

        if (auto* box = dynamic_cast<juce::CallOutBox*> (e.openCallOut.getComponent()))
            box->dismiss();
        pumpFor (200);
    }
}

//==============================================================================
TEST_F (OverlayWindows, TheTooltipFaceFollowsTheHeaderTogglesAndTheSettingsMenuBothWays)
{
    auto& p = addProcessor (0);   // unassigned: the language toggles show
    p.showTooltips = true;
    auto& e = openInWindow (p);
    ASSERT_NE (e.tooltipWindow, nullptr);
    ASSERT_TRUE (e.japaneseToggle.isShowing());

    auto chooseFromMenu = [&] (int lang)
    {
        // Clicks are aimed only once the server shows the window where its
        // buttons are.
        ASSERT_TRUE (qvn::test::waitUntilOnScreen (*window, 20000)) << "the window is not on the screen where it was placed";
        // Each click is made again only when the X server never delivered it
        // to the window it was aimed at; one that was delivered must do what
        // it should, the first time (a lost first click after a language
        // change is a fault a second click would hide).
        const auto menuClick = realClickDelivered (e.settingsButton, [] { return ! qvn::test::popupWindows().empty(); });
        ASSERT_TRUE (menuClick.delivered) << menuClick.made << " real clicks on the settings button never reached the window";
        ASSERT_TRUE (menuClick.done) << "a delivered click on the settings button did not open the menu ("
                                     << juce::ModalComponentManager::getInstance()->getNumModalComponents()
                                     << " modal components)";
        auto menus = qvn::test::popupWindows();
        ASSERT_EQ (menus.size(), 1u);
        ASSERT_GT (menus[0]->getNumChildComponents(), 0);
        // "Tooltip Language" is the first item; clicking it opens its sub-menu.
        auto* languageItem = menus[0]->getChildComponent (0);
        const auto itemClick = realClickDelivered (*languageItem, [] { return qvn::test::popupWindows().size() == 2; });
        ASSERT_TRUE (itemClick.delivered) << itemClick.made << " real clicks on the language item never reached the menu";
        ASSERT_TRUE (itemClick.done) << "the language sub-menu did not open";
        // A menu window that has just appeared may still be placed and
        // mapped by the server: a click that lands in that moment goes to the
        // window below it and is made again (never replaced by a direct
        // call); one that reached the sub-menu's window must choose.
        pumpFor (300);
        menus = qvn::test::popupWindows();
        ASSERT_EQ (menus.size(), 2u) << "the language sub-menu closed without a choice";
        const juce::Component::SafePointer<juce::Component> sub (menus[1]);
        ASSERT_GE (sub->getNumChildComponents(), 2);
        // As a user does, the pointer rests on the item before the click: the
        // menu highlights the item under the pointer on a timer of its own and
        // chooses on release only the item it highlights, which a loaded
        // machine may not have done within the click's own pause.
        // (The menu follows the pointer on that timer by asking the server
        // where it is, not by the window's pointer events.)
        const juce::Component::SafePointer<juce::Component> item (sub->getChildComponent (lang == 1 ? 1 : 0));
        {
            qvn::test::DeliveredPointerEvents seen;
            movePointer (item->getScreenBounds().getCentre());
            ASSERT_TRUE (pumpUntil ([&] { return item == nullptr || seen.pointerFoundOver (*sub) > 0; }, qvn::test::deliveryWaitMs))
                << "the pointer never reached the sub-menu";
            pumpFor (300);
        }
        ASSERT_NE (item.getComponent(), nullptr) << "the language sub-menu closed with the pointer on its item";
        const auto choice = realClickDelivered (*item, [] { return qvn::test::popupWindows().empty(); });
        ASSERT_TRUE (choice.delivered) << choice.made << " real clicks on the language never reached the sub-menu";
        ASSERT_TRUE (choice.done) << "a delivered click on the language did not choose it";
        pumpFor (200);
    };

    // The instance's state in each language, as a host keeps it for undo or
    // a preset; the window's own timer notices a restored one.
    std::array<juce::MemoryBlock, 2> states;
    for (int lang : { 1, 0 })
    {
        p.tooltipLang = lang;
        p.getStateInformation (states[(size_t) lang]);
    }
    auto restoreState = [&] (int lang)
    {
        p.setStateInformation (states[(size_t) lang].getData(), (int) states[(size_t) lang].getSize());
        ASSERT_TRUE (pumpUntil ([&] { return e.japaneseToggle.getToggleState() == (lang == 1); }, 3000))
            << "the toggles did not follow the restored language";
    };

    enum class Way { toggle, menu, restore };
    struct Step { Way way; int lang; const char* name; };
    const Step steps[] = { { Way::toggle, 1, "header toggle to Japanese" }, { Way::toggle, 0, "header toggle to English" },
                           { Way::menu, 1, "menu item to Japanese" }, { Way::menu, 0, "menu item to English" },
                           { Way::menu, 1, "menu item to Japanese again" }, { Way::restore, 0, "state restored in English" },
                           { Way::restore, 1, "state restored in Japanese" }, { Way::toggle, 0, "header toggle back to English" } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        if (step.way == Way::menu)
            chooseFromMenu (step.lang);
        else if (step.way == Way::restore)
            restoreState (step.lang);
        else
        {
            auto& toggle = step.lang == 1 ? e.japaneseToggle : e.englishToggle;
            const auto click = realClickDelivered (toggle, [&] { return p.tooltipLang.load() == step.lang; });
            EXPECT_TRUE (click.delivered) << click.made << " real clicks on the language toggle never reached the window";
        }

        EXPECT_EQ (p.tooltipLang.load(), step.lang);
        EXPECT_EQ (e.japaneseToggle.getToggleState(), step.lang == 1);
        EXPECT_EQ (e.baseLook.tooltipJapanese, step.lang == 1);

        // The VOCAL tab's tooltip (several lines), shown after hovering with the real pointer.
        const auto tip = e.vocalTab.getTooltip();
        EXPECT_EQ (step.lang == 1, FlatLookAndFeel::needsJapaneseFace (tip)) << "the tooltip text is in the chosen language";
        // The pointer comes from off the tab; the hover is made again only
        // when the X server never delivered a move over the tab, and one that
        // was delivered must show the tooltip.
        auto& tipWindow = *e.tooltipWindow;
        const auto tipShown = [&] { return tipWindow.isVisible() && tipWindow.getTipFor (e.vocalTab) == tip; };
        // The header is laid out again for the texts of the new language (the
        // window's refresh may do it a moment later): the pointer is aimed
        // at the tab once the tab has stayed where it is for a while.
        {
            juce::Rectangle<int> last;
            int steady = 0;
            pumpUntil ([&]
                       {
                           pumpFor (100);
                           const auto now = e.vocalTab.getScreenBounds();
                           steady = now == last ? steady + 1 : 0;
                           last = now;
                           return steady >= 10;
                       },
                       8000);
        }
        auto hover = realHoverDelivered (e.vocalTab, e.getScreenBounds().getCentre().translated (0, 200), tipShown);
        // A tab laid out again after the hover reached it (a late refresh on
        // a loaded machine) has moved from under the pointer, where no user
        // would see its tip either: aimed again, at most twice.
        for (int again = 0; again < 2 && hover.delivered && ! hover.done; ++again)
        {
            const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
            if (e.vocalTab.getScreenBounds().contains (pointer))
                break;
            hover = realHoverDelivered (e.vocalTab, e.getScreenBounds().getCentre().translated (0, 200), tipShown);
        }
        ASSERT_TRUE (hover.delivered) << hover.made << " real moves onto the tab never reached the window";
        ASSERT_TRUE (hover.done) << "no tooltip appeared: " << [&]
        {
            // What the framework's tooltip window goes by, to tell a lost
            // hover from a tip that was refused.
            const auto source = juce::Desktop::getInstance().getMainMouseSource();
            auto* under = source.getComponentUnderMouse();
            return juce::String ("tip window ") + (tipWindow.isVisible() ? "visible" : "hidden")
                 + ", under the pointer " + (under == nullptr ? juce::String ("nothing") : under->getName() + " (" + typeid (*under).name() + ")")
                 + ", pointer at " + source.getScreenPosition().toString()
                 + ", tab at " + e.vocalTab.getScreenBounds().toString()
                 + (e.vocalTab.isShowing() ? " (showing)" : " (not showing)")
                 + ", window at " + (window->getPeer() != nullptr ? window->getPeer()->getBounds().toString() : juce::String ("-"))
                 + (qvn::test::isOnScreenWhereItIs (*window) ? " (same on the server)" : " (elsewhere on the server)")
                 + ", last press at " + source.getLastMouseDownPosition().toString()
                 + ", buttons " + (source.isDragging() ? "down" : "up")
                 + ", " + juce::String (juce::ModalComponentManager::getInstance()->getNumModalComponents()) + " modal components";
        }();
        pumpFor (200);

        // Its box is laid out in the face of the language: a look with the
        // right flag gives its height, one with the wrong flag another.
        const int maxWidth = juce::jmin (e.getWidth(), 404) - 36;
        auto heightWith = [&] (bool japaneseFace)
        {
            FlatLookAndFeel reference;
            reference.tooltipJapanese = japaneseFace;
            return (int) std::ceil (reference.layoutTooltipText (tip, (float) maxWidth).getHeight()) + 20;
        };
        const int right = heightWith (step.lang == 1), wrong = heightWith (step.lang != 1);
        ASSERT_NE (right, wrong) << "this tooltip does not tell the faces apart";
        EXPECT_EQ (tipWindow.getHeight(), right) << "laid out in the " << (step.lang == 1 ? "Japanese" : "Latin") << " face";
        saveShot (e, juce::String ("tooltip_after_") + juce::String (step.name).replaceCharacter (' ', '_'));

        movePointer (e.getScreenBounds().getCentre().translated (0, 200));
        tipWindow.hideTip();
        pumpFor (300);
    }
}
