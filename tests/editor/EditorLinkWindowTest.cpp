// The Inst instance's window on a real X server of the test's own (Xvfb),
// its own timer running: when Vocal instances join or leave, what the screen
// shows in the placeholder card names the same count as the status line, in
// both languages, and its button stays below the text as it is laid out now.

#include "EditorTestSupport.h"

#include "../host/HostWindow.h"

using qvn::test::EditorFixture;
using qvn::test::pumpFor;
using qvn::test::pumpUntil;

namespace
{
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new qvn::test::XServer());

/** The number of pixels that differ between the same area of two pictures. */
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

class LinkWindows : public EditorFixture
{
protected:
    void SetUp() override
    {
        ASSERT_GE (qvn::test::XServer::display, 0) << "no X server";
        EditorFixture::SetUp();
        // The pointer stays off the windows, so no hover changes a picture.
        qvn::test::movePointerTo ({ 2300, 1500 });
    }

    void TearDown() override
    {
        window.reset();
        pumpFor (200);
        EditorFixture::TearDown();
    }

    /** The window as the X server shows it. */
    juce::Image shot (const juce::String& name)
    {
        const auto dir = juce::File (QVN_SCREENSHOT_DIR);
        dir.createDirectory();
        const auto xwd = dir.getChildFile (name + ".xwd");
        auto image = qvn::test::dumpPaintedWindow (window->xWindowId(), xwd);
        xwd.deleteFile();
        qvn::test::savePng (image, dir.getChildFile (name + ".png"));
        return image;
    }

    std::unique_ptr<qvn::test::HostWindow> window;
};
} // namespace

//==============================================================================
TEST_F (LinkWindows, InstPlaceholderShowsTheVocalCountOfTheStatusLine)
{
    struct Case
    {
        const char* name;
        int lang;
        int vocalsBefore, vocalsAfter;
        const char* status;   // the footer after the change
        bool switchLanguage = false;   // the host restores a state in the other language
    };
    const Case cases[] = {
        { "leave_japanese", 1, 2, 1, "Connected to 1 Vocal" },
        { "join_english", 0, 1, 2, "Connected to 2 Vocals" },
        { "first_joins_japanese", 1, 0, 1, "Connected to 1 Vocal" },
        { "last_leaves_english", 0, 1, 0, "Not connected (set roles on both sides)" },
        { "state_restored_in_japanese", 0, 2, 2, "Connected to 2 Vocals", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& inst = addProcessor (1);
        inst.tooltipLang = c.lang;
        std::vector<std::unique_ptr<QuorvaneProcessor>> vocals;
        auto setVocals = [&] (int n)
        {
            while ((int) vocals.size() > n)
                vocals.pop_back();
            while ((int) vocals.size() < n)
            {
                vocals.push_back (std::make_unique<QuorvaneProcessor>());
                qvn::test::setParameter (*vocals.back(), ids::role, 2.0f);
            }
        };
        setVocals (c.vocalsBefore);

        // The same instance's state saved in the other language, as the host
        // keeps it for undo or a preset.
        juce::MemoryBlock otherLanguageState;
        inst.tooltipLang = 1 - c.lang;
        inst.getStateInformation (otherLanguageState);
        inst.tooltipLang = c.lang;

        auto* editor = new QuorvaneEditor (inst);
        window = std::make_unique<qvn::test::HostWindow> (editor);
        ASSERT_TRUE (pumpUntil ([&] { return editor->statusLabel.getText().startsWith (c.vocalsBefore > 0 ? "Connected" : "Not"); },
                                5000));
        // The server's placing and exposing of the window are over before the change.
        pumpFor (1000);
        const auto before = shot (juce::String (c.name) + "_before");

        // Only the link (or the language) changes; the window's own timer notices it.
        setVocals (c.vocalsAfter);
        if (c.switchLanguage)
        {
            inst.setStateInformation (otherLanguageState.getData(), (int) otherLanguageState.getSize());
            ASSERT_EQ (inst.tooltipLang.load(), 1 - c.lang);
        }
        ASSERT_TRUE (pumpUntil ([&] { return editor->statusLabel.getText() == c.status; }, 5000))
            << editor->statusLabel.getText();
        pumpFor (400);
        const auto seen = shot (juce::String (c.name) + "_after");

        // What a full paint of the window draws now.
        editor->repaint();
        pumpFor (400);
        const auto full = shot (juce::String (c.name) + "_full");

        ASSERT_EQ (seen.getBounds(), full.getBounds());
        const auto origin = window->viewOriginInWindow();
        const auto body = juce::Rectangle<int> (0, 46, editor->getWidth(), editor->getHeight() - 72) + origin;
        EXPECT_EQ (differingPixels (seen, full, body), 0) << "the card's body still shows an old text";
        EXPECT_GT (differingPixels (before, full, body), 0) << "the text drawn did change";

        // The button sits below the text as it is laid out now.
        const auto geom = editor->computeInstGateGeom ({ 0, 46, editor->getWidth(), editor->getHeight() - 72 });
        EXPECT_EQ (editor->setInstTargetButton.getBounds(), geom.buttonRect);

        window.reset();
        pumpFor (100);
        vocals.clear();
        processors.clear();
    }
}
