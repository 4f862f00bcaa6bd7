// The Inst instance's window on a real X server of the test's own (Xvfb),
// its own timer running: when Vocal instances join or leave, what the screen
// shows in the placeholder card names the same count as the status line, in
// both languages, and its button stays below the text as it is laid out now.
// A Vocal instance's window after its Inst was removed: MATCH TO INST,
// clicked with the real pointer, keeps the section's result and says why.

#include "EditorTestSupport.h"

#include <iostream>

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

//==============================================================================
namespace
{
/** Runs an Inst and a Vocal on this thread over one stretch of a section:
    1 kHz at -26 dB on the Vocal, -20 dB on the Inst. */
void playBoth (QuorvaneProcessor& vocal, QuorvaneProcessor* inst, double seconds)
{
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    static double vocalPhase = 0.0, instPhase = 0.0;
    for (int b = 0; b < (int) std::lround (seconds * 100.0); ++b)
    {
        qvn::test::fillSine (buffer, 0.05f, vocalPhase);
        vocal.processBlock (buffer, midi);
        if (inst != nullptr)
        {
            qvn::test::fillSine (buffer, 0.1f, instPhase);
            inst->processBlock (buffer, midi);
        }

        RecordListGrowth::growAllNow();
    }
}
} // namespace

// The Inst plug-in is removed from the session and MATCH TO INST is clicked
// on a Vocal section that holds a result. Without an Inst the run could only
// end without an INST level, so the press is refused: the result, its gain
// and the undo history stay as they were, nothing runs, and the card says
// why in the window's language until the notice runs out or an Inst comes.
// A locked section refuses to hold a run open the same way. With an Inst
// linked again MATCH starts as before.
TEST_F (LinkWindows, MatchWithoutAnInstIsRefusedAndTheCardSaysWhy)
{
    struct Case
    {
        const char* name;
        int lang;
        const char* text;   // UTF-8
    };
    const Case cases[] = {
        { "no_inst_english", 0, "No Inst linked" },
        { "no_inst_japanese", 1, "Inst\xe3\x81\x8c\xe3\x83\xaa\xe3\x83\xb3\xe3\x82\xaf\xe3\x81\x95\xe3\x82\x8c\xe3\x81\xa6\xe3\x81\x84\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto refusal = juce::String::fromUTF8 (c.text);
        auto& vocal = addProcessor (2);
        vocal.tooltipLang = c.lang;
        auto inst = std::make_unique<QuorvaneProcessor>();
        qvn::test::setParameter (*inst, ids::role, 1.0f);
        for (auto* p : { &vocal, inst.get() })
        {
            p->setPlayConfigDetails (2, 2, 48000.0, 480);
            p->prepareToPlay (48000.0, 480);
        }

        // Section A measured with the Inst: a result of about +6 dB.
        playBoth (vocal, inst.get(), 0.2);
        vocal.beginSectionMeasurement (0);
        playBoth (vocal, inst.get(), 3.0);
        vocal.ownSlot->ownSections[0].measuring = false;
        vocal.ownSlot->signalStop();
        playBoth (vocal, inst.get(), 0.1);
        auto& a = vocal.sections[0];
        ASSERT_TRUE (a.frozen.load());
        const float gain = a.gainDb.load(), self = a.selfLufs.load(), partner = a.partnerLufs.load();
        ASSERT_NEAR (gain, 6.02f, 0.1f);

        // The user removes the Inst plug-in.
        inst.reset();
        ASSERT_FALSE (vocal.hasPartner.load());

        auto* editor = new QuorvaneEditor (vocal);
        window = std::make_unique<qvn::test::HostWindow> (editor);
        ASSERT_TRUE (qvn::test::waitUntilOnScreen (*window, 5000));
        ASSERT_TRUE (pumpUntil ([&] { return editor->learnStatus.getText().startsWith ("Learned in"); }, 5000))
            << editor->learnStatus.getText();
        pumpFor (500);
        const auto learned = editor->learnStatus.getText();
        const auto undoSteps = vocal.undoStack.size();

        const auto refused = qvn::test::realClickDelivered (editor->matchButton, [&] { return editor->learnStatus.getText() == refusal; });
        ASSERT_TRUE (refused.delivered) << refused.made << " real clicks on MATCH never reached the window";
        ASSERT_TRUE (refused.done) << editor->learnStatus.getText();
        pumpFor (400);
        const auto refusedShot = shot (c.name);

        EXPECT_EQ (vocal.measuringSectionIndex(), -1);
        EXPECT_FALSE (vocal.armedSectionStart.load());
        EXPECT_EQ (vocal.undoStack.size(), undoSteps) << "a refused press records no undo step";
        EXPECT_EQ (editor->matchButton.getButtonText(), "MATCH TO INST");
        EXPECT_EQ (FlatLookAndFeel::needsJapaneseFace (refusal), c.lang == 1);
        EXPECT_EQ (editor->learnStatus.getFont().getTypefacePtr(),
                   (c.lang == 1 ? FlatLookAndFeel::jpFont (15.5f) : FlatLookAndFeel::font (16.0f)).getTypefacePtr());

        // The audio goes on: the section keeps its result and its gain.
        playBoth (vocal, nullptr, 1.0);
        EXPECT_TRUE (a.frozen.load());
        EXPECT_FLOAT_EQ (a.gainDb.load(), gain);
        EXPECT_FLOAT_EQ (a.selfLufs.load(), self);
        EXPECT_FLOAT_EQ (a.partnerLufs.load(), partner);

        // The notice runs out and the card shows the result again.
        ASSERT_TRUE (pumpUntil ([&] { return editor->learnStatus.getText() == learned; }, 6000)) << editor->learnStatus.getText();

        // A locked section: no run is held open for want of an Inst either.
        a.locked.store (true);
        pumpFor (200);
        const auto refusedLocked = qvn::test::realClickDelivered (editor->matchButton, [&] { return editor->learnStatus.getText() == refusal; });
        ASSERT_TRUE (refusedLocked.delivered) << refusedLocked.made << " real clicks on MATCH never reached the window";
        ASSERT_TRUE (refusedLocked.done) << editor->learnStatus.getText();
        EXPECT_FALSE (vocal.runHeldOpen.load());
        a.locked.store (false);

        // An Inst joins: the notice goes at once, and MATCH starts a run.
        inst = std::make_unique<QuorvaneProcessor>();
        qvn::test::setParameter (*inst, ids::role, 1.0f);
        ASSERT_TRUE (vocal.hasPartner.load());
        ASSERT_TRUE (pumpUntil ([&] { return editor->learnStatus.getText() == learned; }, 3000)) << editor->learnStatus.getText();
        const auto started = qvn::test::realClickDelivered (editor->matchButton, [&] { return vocal.measuringSectionIndex() == 0; });
        ASSERT_TRUE (started.delivered) << started.made << " real clicks on MATCH never reached the window";
        EXPECT_TRUE (started.done) << "MATCH started no run";
        EXPECT_EQ (vocal.undoStack.size(), undoSteps + 1);
        EXPECT_FALSE (a.frozen.load());

        ASSERT_TRUE (refusedShot.isValid());
        window.reset();
        pumpFor (100);
        inst.reset();
        processors.clear();
    }
}

// MATCH TO INST clicked with the real pointer starts a run on a section that
// holds a result, and 2 s into it the Inst goes: its plug-in is deleted, or
// its role is changed to Vocal or none. The run can measure no INST level
// any more and ends; the section gets back the result it held before the
// press, and the card says why, as for a refused press, in the window's
// language and for as long. The press stays one undo step.
TEST_F (LinkWindows, AnInstGoneDuringAMatchRunGivesTheResultBackAndTheCardSaysWhy)
{
    enum class Loss { deleted, roleToVocal, roleToNone };
    struct Case
    {
        const char* name;
        int lang;
        Loss loss;
        const char* text;   // UTF-8
    };
    const char* const japanese = "Inst\xe3\x81\x8c\xe3\x83\xaa\xe3\x83\xb3\xe3\x82\xaf\xe3\x81\x95\xe3\x82\x8c\xe3\x81\xa6\xe3\x81\x84\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93";
    const Case cases[] = {
        { "inst_deleted_during_run_english", 0, Loss::deleted, "No Inst linked" },
        { "inst_deleted_during_run_japanese", 1, Loss::deleted, japanese },
        { "inst_role_to_vocal_during_run_english", 0, Loss::roleToVocal, "No Inst linked" },
        { "inst_role_to_none_during_run_japanese", 1, Loss::roleToNone, japanese },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto notice = juce::String::fromUTF8 (c.text);
        auto& vocal = addProcessor (2);
        vocal.tooltipLang = c.lang;
        auto inst = std::make_unique<QuorvaneProcessor>();
        qvn::test::setParameter (*inst, ids::role, 1.0f);
        for (auto* p : { &vocal, inst.get() })
        {
            p->setPlayConfigDetails (2, 2, 48000.0, 480);
            p->prepareToPlay (48000.0, 480);
        }

        // Section A measured with the Inst: a result of about +6 dB.
        playBoth (vocal, inst.get(), 0.2);
        vocal.beginSectionMeasurement (0);
        playBoth (vocal, inst.get(), 3.0);
        vocal.ownSlot->ownSections[0].measuring = false;
        vocal.ownSlot->signalStop();
        playBoth (vocal, inst.get(), 0.1);
        auto& a = vocal.sections[0];
        ASSERT_TRUE (a.frozen.load());
        const float gain = a.gainDb.load(), self = a.selfLufs.load(), partner = a.partnerLufs.load();
        const float seconds = a.seconds.load(), analysed = a.analysisSeconds.load();
        std::vector<double> selfHistory, partnerHistory;
        {
            const std::lock_guard<std::mutex> lock (vocal.analysisMutex);
            selfHistory = a.selfHistory;
            partnerHistory = a.partnerHistory;
        }
        ASSERT_NEAR (gain, 6.02f, 0.1f);

        auto* editor = new QuorvaneEditor (vocal);
        window = std::make_unique<qvn::test::HostWindow> (editor);
        ASSERT_TRUE (qvn::test::waitUntilOnScreen (*window, 5000));
        ASSERT_TRUE (pumpUntil ([&] { return editor->learnStatus.getText().startsWith ("Learned in"); }, 5000))
            << editor->learnStatus.getText();
        pumpFor (500);
        const auto learned = editor->learnStatus.getText();
        const auto undoSteps = vocal.undoStack.size();

        // The run is this case's setup, not what it checks: a delivered
        // press that started none (seen once in CI under load; what the
        // window showed then is printed) is made once more.
        const auto runStarted = [&] { return vocal.measuringSectionIndex() == 0; };
        auto started = qvn::test::realClickDelivered (editor->matchButton, runStarted);
        if (started.delivered && ! started.done)
        {
            std::cout << "MATCH press started no run: button \"" << editor->matchButton.getButtonText() << "\", status \""
                      << editor->learnStatus.getText() << "\", partner " << vocal.hasPartner.load() << std::endl;
            started = qvn::test::realClickDelivered (editor->matchButton, runStarted);
        }
        ASSERT_TRUE (started.delivered) << started.made << " real clicks on MATCH never reached the window";
        ASSERT_TRUE (started.done) << "MATCH started no run";
        EXPECT_FALSE (a.frozen.load()) << "the run dropped the result";
        for (int i = 0; i < 4; ++i)
        {
            playBoth (vocal, inst.get(), 0.5);
            pumpFor (20);
        }

        if (c.loss == Loss::deleted)
            inst.reset();
        else
            qvn::test::setParameter (*inst, ids::role, c.loss == Loss::roleToVocal ? 2.0f : 0.0f);
        ASSERT_FALSE (vocal.hasPartner.load());

        ASSERT_TRUE (pumpUntil ([&] { return editor->learnStatus.getText() == notice; }, 3000)) << editor->learnStatus.getText();
        pumpFor (400);
        const auto noticeShot = shot (c.name);
        EXPECT_EQ (vocal.measuringSectionIndex(), -1);
        EXPECT_EQ (editor->matchButton.getButtonText(), "MATCH TO INST");
        EXPECT_EQ (vocal.undoStack.size(), undoSteps + 1) << "the press is one undo step, the give-back none";
        EXPECT_EQ (editor->learnStatus.getFont().getTypefacePtr(),
                   (c.lang == 1 ? FlatLookAndFeel::jpFont (15.5f) : FlatLookAndFeel::font (16.0f)).getTypefacePtr());

        // The audio goes on with the section's result and its gain.
        playBoth (vocal, c.loss == Loss::deleted ? nullptr : inst.get(), 1.0);
        EXPECT_TRUE (a.frozen.load());
        EXPECT_EQ (a.gainDb.load(), gain);
        EXPECT_EQ (a.selfLufs.load(), self);
        EXPECT_EQ (a.partnerLufs.load(), partner);
        EXPECT_EQ (a.seconds.load(), seconds);
        EXPECT_EQ (a.analysisSeconds.load(), analysed);
        {
            const std::lock_guard<std::mutex> lock (vocal.analysisMutex);
            EXPECT_EQ (a.selfHistory, selfHistory);
            EXPECT_EQ (a.partnerHistory, partnerHistory);
        }

        // The notice runs out and the card shows the result again.
        ASSERT_TRUE (pumpUntil ([&] { return editor->learnStatus.getText() == learned; }, 6000)) << editor->learnStatus.getText();

        ASSERT_TRUE (noticeShot.isValid());
        window.reset();
        pumpFor (100);
        inst.reset();
        processors.clear();
    }
}
