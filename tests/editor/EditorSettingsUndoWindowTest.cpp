// Two Vocal windows on a real X server of the test's own (Xvfb), driven by a
// real pointer (xdotool): a custom weighting applied in one Vocal's window
// clears both Vocals' results; the undo button of each window gives that
// Vocal its own result and gain back (read at its output), in either order,
// and one redo in each clears them again.

#include "../processor/MeasurementHarness.h"

#include "../support/DesktopTestSupport.h"
#include "../support/XServerSupport.h"

#include "editor/PluginEditor.h"
#include "settings/AppSettings.h"
#include "weighting_editor/CustomWeightedRmsEditor.h"

#include <array>

using namespace qvn::test;

using qvn::test::saveShot;

namespace
{
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new qvn::test::XServer());

CustomWeightedRmsSettings appliedOf (QuorvaneProcessor& p)
{
    const std::lock_guard<std::mutex> lock (p.settingsMutex);
    return p.customSettings;
}

class SettingsUndoWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE (XServer::display, 0) << "no X server";
        auto& settings = AppSettings::get();
        settings.setUpdateChecksEnabled (false);
        settings.setEditorZoom (1.0);
        settings.setZoomLinked (true);
        settings.setSidebarVisible (true);
    }

    void TearDown() override
    {
        windows.clear();
        editors.clear();
        pumpFor (200);
        session.reset();
    }

    /** One Inst and two Vocals in Custom Weighted RMS mode, each Vocal's
        editor in a window of its own, side by side. */
    void openSession()
    {
        windows.clear();
        editors.clear();
        session = std::make_unique<Session> (2);
        for (auto* p : session->all())
            p->tooltipLang = 0;
        vocal (0).applyMeasurementSettings (2, 3.0f);
        LinkRegistry::get().broadcastMeasurementSettings (&vocal (0), 2, 3.0f);
        session->run (3);

        for (int i = 0; i < 2; ++i)
        {
            editors.push_back (std::make_unique<QuorvaneEditor> (vocal ((size_t) i)));
            windows.push_back (std::make_unique<EditorDesktopWindow> (editors.back().get(),
                                                                      juce::Point<int> (20 + 1180 * i, 20)));
        }
        pumpFor (800);
        for (auto& w : windows)
            ASSERT_TRUE (pumpUntil ([&] { return isOnScreenWhereItIs (*w); }, 5000)) << "a window is not on the screen";
    }

    QuorvaneProcessor& vocal (size_t i) { return session->vocal (i); }
    QuorvaneEditor& editor (size_t i) { return *editors[i]; }

    /** A real click on a component; the window's timer has run first, so its
        buttons show what the stacks hold. */
    void clickOn (juce::Component& c)
    {
        ASSERT_TRUE (c.isShowing());
        ASSERT_TRUE (c.isEnabled());
        int presses = 0;
        struct Counter : juce::MouseListener
        {
            explicit Counter (int& n) : count (n) {}
            void mouseDown (const juce::MouseEvent&) override { ++count; }
            int& count;
        } counter { presses };
        juce::Component::SafePointer<juce::Component> alive (&c);
        c.addMouseListener (&counter, true);
        // Made again only when the X server delivered no press to the window
        // at all (a busy machine hands a delivered one over late: it is
        // waited for, not made twice); a delivered press must reach the
        // component once.
        const auto click = qvn::test::realClickDelivered (c, [&] { return presses > 0; }, 20000);
        pumpFor (100);
        if (alive != nullptr)
            c.removeMouseListener (&counter);
        ASSERT_TRUE (click.delivered) << "no press reached the window in " << click.made << " clicks";
        ASSERT_EQ (presses, 1);
    }

    void clickButtonWhenEnabled (juce::Component& button)
    {
        ASSERT_TRUE (pumpUntil ([&] { return button.isEnabled(); }, 3000)) << "the button stays disabled";
        clickOn (button);
    }

    /** MATCH and STOP in a Vocal's window around the given stretches of audio. */
    void measure (size_t i, std::initializer_list<std::pair<float, double>> stretches)
    {
        clickOn (editor (i).matchButton);
        for (auto [levelDb, seconds] : stretches)
        {
            session->vocalLevelDb = levelDb;
            session->run (session->blocksFor (seconds));
        }
        clickOn (editor (i).matchButton);
        session->vocalLevelDb = -26.0f;
        session->run (3);
        ASSERT_TRUE (vocal (i).sections[0].frozen.load());
        ASSERT_TRUE (vocal (i).hasAnyCustomMeasurementResults());
    }

    /** The gain each Vocal applies now, read at its output. */
    std::array<double, 2> outputGainsDb()
    {
        auto& s = *session;
        s.run (4);
        juce::AudioBuffer<float> buffer (2, s.blockSize);
        juce::MidiBuffer midi;
        std::array<double, 2> gains {};
        for (size_t i = 0; i < 2; ++i)
        {
            fillSine (buffer, s.samplePosition, s.sampleRate, s.vocalLevelDb);
            const auto in = buffer.getRMSLevel (0, 0, s.blockSize);
            s.vocal (i).processBlock (buffer, midi);
            gains[i] = juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, s.blockSize) / in, -200.0f);
        }
        fillSine (buffer, s.samplePosition, s.sampleRate, s.instLevelDb);
        s.inst->processBlock (buffer, midi);
        s.advance();
        return gains;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<Session> session;
    std::vector<std::unique_ptr<QuorvaneEditor>> editors;
    std::vector<std::unique_ptr<EditorDesktopWindow>> windows;   // destroyed before the editors
};
} // namespace

TEST_F (SettingsUndoWindows, EachVocalsUndoButtonGivesBackTheResultsAnApplyElsewhereCleared)
{
    struct Order
    {
        const char* name;
        std::array<size_t, 2> undo, redo;   // Vocal indices; the Apply is made in Vocal 1 (index 0)
    };
    const Order orders[] = {
        { "undo in Vocal 1 first", { 0, 1 }, { 0, 1 } },
        { "undo in Vocal 2 first", { 1, 0 }, { 1, 0 } },
    };

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.name);
        openSession();

        // +6 dB for Vocal 1; Vocal 2 at -32 dB: +12 dB.
        measure (0, { { -26.0f, 1.2 } });
        measure (1, { { -32.0f, 1.2 } });
        const auto before = outputGainsDb();
        EXPECT_NEAR (before[0], 6.0, 0.05);
        EXPECT_NEAR (before[1], 12.0, 0.05);
        const auto weightingBefore = appliedOf (vocal (0));

        // Band 4 switched on in Vocal 1's panel, Apply, and the card's Apply.
        auto& e = editor (0);
        e.handleMeasurementModeMenuResult (401);   // "Custom Settings..."
        ASSERT_NE (e.customWeightingPanel, nullptr);
        auto& panel = *e.customWeightingPanel;
        pumpFor (300);
        clickOn (*panel.bandRows[3]);
        clickOn (panel.bandRows[3]->powerSwitch);
        ASSERT_TRUE (panel.workingCopy.slots[3].enabled);
        clickOn (panel.applyButton);
        ASSERT_TRUE (panel.confirmDialog.isVisible());
        EXPECT_EQ (panel.confirmDialog.messageLabel.getText(),
                   "Existing Custom RMS results will be cleared.\nThis can be undone.");
        clickOn (panel.confirmDialog.confirmButton);
        ASSERT_FALSE (panel.isVisible());
        const auto weightingAfter = appliedOf (vocal (0));
        ASSERT_FALSE (weightingAfter == weightingBefore);
        auto cleared = outputGainsDb();
        EXPECT_NEAR (cleared[0], 0.0, 0.01);
        EXPECT_NEAR (cleared[1], 0.0, 0.01);
        pumpFor (300);
        saveShot (editor (1), "vocal2_after_apply");

        for (auto i : order.undo)
        {
            SCOPED_TRACE ("undo in Vocal " + std::to_string (i + 1));
            clickButtonWhenEnabled (*editor (i).undoButton);
            EXPECT_TRUE (vocal (i).hasAnyCustomMeasurementResults());
            for (auto* p : session->all())
                EXPECT_TRUE (appliedOf (*p) == weightingBefore) << "the old weighting is back on every instance";
        }
        const auto back = outputGainsDb();
        EXPECT_NEAR (back[0], before[0], 0.05);
        EXPECT_NEAR (back[1], before[1], 0.05);
        pumpFor (300);
        saveShot (editor (1), juce::String ("vocal2_after_undo_") + (order.undo[0] == 0 ? "vocal1_first" : "vocal2_first"));

        for (auto i : order.redo)
        {
            SCOPED_TRACE ("redo in Vocal " + std::to_string (i + 1));
            auto& redo = *editor (i).redoButton;
            pumpFor (300);   // the window's timer shows what the stack holds
            // The first redo clears the other Vocal's result again; that one
            // is recorded there as a step of its own, so nothing is left to
            // redo in the second window.
            if (i == order.redo[0])
                clickButtonWhenEnabled (redo);
            else
                EXPECT_FALSE (redo.isEnabled());
            for (auto* p : session->all())
                EXPECT_TRUE (appliedOf (*p) == weightingAfter);
        }
        cleared = outputGainsDb();
        EXPECT_NEAR (cleared[0], 0.0, 0.01);
        EXPECT_NEAR (cleared[1], 0.0, 0.01);
        EXPECT_FALSE (vocal (0).hasAnyCustomMeasurementResults());
        EXPECT_FALSE (vocal (1).hasAnyCustomMeasurementResults());
    }
}
