// The window's menus and call-out popups on a real X server (Xvfb, no
// window manager): each is opened on an editor in a desktop window, in English
// and in Japanese, and the screen is saved as PNG for inspection.

#include "EditorTestSupport.h"

#include "../support/DesktopTestSupport.h"
#include "../support/XServerSupport.h"
#include "ui/OffsetTargetEditPopup.h"

using qvn::test::EditorFixture;
using qvn::test::pumpFor;

namespace
{
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new qvn::test::XServer());

/** The menu window currently on the desktop, if any. */
juce::Component* menuWindow()
{
    return qvn::test::newestPopupWindow();
}

class MenuWindows : public EditorFixture
{
protected:
    void SetUp() override
    {
        ASSERT_GE (qvn::test::XServer::display, 0) << "no X server";
        EditorFixture::SetUp();
    }

    void shoot (const juce::String& name)
    {
        pumpFor (400);
        const auto dir = juce::File (QVN_SCREENSHOT_DIR);
        dir.createDirectory();
        const auto xwd = dir.getChildFile (name + ".xwd");
        xwd.deleteFile();
        juce::ChildProcess p;
        ASSERT_TRUE (p.start (juce::StringArray { "xwd", "-silent", "-root", "-out", xwd.getFullPathName() }));
        // A sanitizer build or a busy machine can take many seconds for a
        // picture of the whole screen; the deadline only ends a stuck tool.
        ASSERT_TRUE (p.waitForProcessToFinish (120000)) << name << ": xwd did not finish";
        auto shot = qvn::test::readXwd (xwd);
        xwd.deleteFile();
        ASSERT_TRUE (shot.isValid()) << name;
        shot = shot.getClippedImage ({ 0, 0, juce::jmin (shot.getWidth(), 1500), juce::jmin (shot.getHeight(), 900) });
        juce::FileOutputStream out (dir.getChildFile (name + ".png"));
        out.setPosition (0);
        out.truncate();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
        shots.add (name);
    }

    /** Menus open asynchronously; the first one of a process takes longest,
        and a busy machine far longer, so the deadline is generous. */
    static void waitForMenu()
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + 20000;
        while (menuWindow() == nullptr && juce::Time::getMillisecondCounterHiRes() < end)
            pumpFor (20);
    }

    void closeMenu (const juce::String& name)
    {
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << name << ": no menu was open";
        pumpFor (150);
        // The bare server keeps the menu's pixels until the window below draws again.
        if (auto* w = juce::Desktop::getInstance().getComponent (0))
            w->repaint();
        pumpFor (100);
    }

    void closeCallOut (QuorvaneEditor& e, const juce::String& name)
    {
        auto* box = dynamic_cast<juce::CallOutBox*> (e.openCallOut.getComponent());
        ASSERT_NE (box, nullptr) << name;
        EXPECT_TRUE (box->isShowing()) << name;
        EXPECT_TRUE (e.getLocalBounds().contains (box->getBounds())) << name << ": inside the window";
        EXPECT_GE (box->getWidth(), 232) << name;
        EXPECT_GE (box->getHeight(), 64) << name;
        box->dismiss();
        pumpFor (150);
    }

    juce::StringArray shots;
};
} // namespace

TEST_F (MenuWindows, EveryMenuAndCallOutOnScreenInBothLanguages)
{
    auto& inst = addProcessor (1);
    auto& v = addProcessor (2);
    addProcessor (2);
    addProcessor (2).setInstanceName ("Lead");
    AppSettings::get().setLatestSeen ("1.2.0", "https://example.invalid/quorvane/1.2.0");
    QuorvaneEditor::browserLauncher() = [] (const juce::String&) {};

    auto& e = open (v);
    qvn::test::EditorDesktopWindow window (&e);
    qvn::test::movePointer ({ 400, 300 });
    window.toFront (true);
    e.timerCallback();
    ASSERT_TRUE (e.isShowing());
    ASSERT_TRUE (e.updateBell.isVisible()) << "a newer release is known";

    for (int lang : { 0, 1 })
    {
        const juce::String suffix = lang == 1 ? "_ja" : "_en";
        v.tooltipLang = lang;
        e.applyTooltips (lang);
        v.setOffsetTargetName ("Main");
        v.applyMeasurementSettings (0, 3.0f);
        e.timerCallback();

        // The settings menu through one real click on its button, aimed only
        // once the server shows the window where its buttons are (it settles
        // at the width of its meter columns). The click also brings the window to the front with the
        // keyboard focus, which the menus opened directly below rely on.
        ASSERT_TRUE (qvn::test::waitUntilOnScreen (window, 20000)) << "the window is not on the screen where it was placed" << suffix;
        qvn::test::realClick (e.settingsButton.getScreenBounds().getCentre());
        waitForMenu();
        ASSERT_NE (menuWindow(), nullptr) << "the click on the settings button opened no menu" << suffix;
        EXPECT_TRUE (juce::Process::isForegroundProcess()) << suffix;
        // The pointer leaves the menu, so no item is highlighted in the pictures.
        qvn::test::movePointer ({ 400, 300 });
        pumpFor (400);
        ASSERT_NE (menuWindow(), nullptr) << "the settings menu closed by itself" << suffix;
        shoot ("settings" + suffix);
        // The zoom sub-menu, reached with the keyboard as a user would.
        if (auto* m = menuWindow())
        {
            for (int i = 0; i < 5; ++i)
                m->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
            m->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
        }
        shoot ("settings_zoom" + suffix);
        closeMenu ("settings" + suffix);

        e.showMeterModeMenu();
        waitForMenu();
        shoot ("meter_lufs" + suffix);
        closeMenu ("meter" + suffix);

        e.showOffsetTargetMenu();
        waitForMenu();
        shoot ("target_menu" + suffix);
        closeMenu ("target" + suffix);

        e.showBellPopupMenu();
        waitForMenu();
        shoot ("bell" + suffix);
        closeMenu ("bell" + suffix);

        v.applyMeasurementSettings (2, 3.0f);
        e.showMeasurementModePopupMenu();
        waitForMenu();
        shoot ("mode_custom" + suffix);
        closeMenu ("mode" + suffix);

        inst.runHeldOpen = true;
        e.showMeasurementModePopupMenu();
        waitForMenu();
        shoot ("mode_measuring" + suffix);
        closeMenu ("mode measuring" + suffix);
        e.showMeterModeMenu();
        waitForMenu();
        shoot ("meter_rms_measuring" + suffix);
        closeMenu ("meter measuring" + suffix);
        inst.runHeldOpen = false;

        e.showRmsTimePopup (e.settingsButton.getScreenBounds());
        shoot ("rms_time" + suffix);
        closeCallOut (e, "rms time" + suffix);

        e.showRangeEditPopup (true, e.railModeButton.getScreenBounds());
        shoot ("range_meter" + suffix);
        closeCallOut (e, "range" + suffix);

        e.sectionChart.onRangePillClicked();
        shoot ("range_learn" + suffix);
        closeCallOut (e, "learn range" + suffix);

        e.showOffsetTargetEditPopup (-1, e.offsetTargetButton.getScreenBounds());
        shoot ("target_new" + suffix);
        closeCallOut (e, "new target" + suffix);

        e.showOffsetTargetEditPopup (0, e.offsetTargetButton.getScreenBounds());
        if (auto* box = dynamic_cast<juce::CallOutBox*> (e.openCallOut.getComponent()))
            for (auto* c : box->getChildren())
                if (auto* p = dynamic_cast<OffsetTargetEditPopup*> (c))
                {
                    p->nameField.setText ("none", false);
                    p->okButton.onClick();
                }
        shoot ("target_edit_refused" + suffix);
        closeCallOut (e, "edit target" + suffix);
    }

    window.clearContentComponent();
    EXPECT_EQ (shots.size(), 26);
}
