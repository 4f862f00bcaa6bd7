// A host that calls no process while its transport is stopped (or suspends a
// track on silence), met through windows on a real X server of the test's own
// (Xvfb) with their own refresh timers: a real click on a section row or a
// section arrow shows that section in the window while no block comes, and the
// first blocks played afterwards carry that section's gain; the live meters
// fall once the blocks stop, and hold while a slow host's large blocks keep
// coming.

#include "EditorTestSupport.h"

#include "../support/DesktopTestSupport.h"
#include "../support/XServerSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

using qvn::test::EditorFixture;
using qvn::test::fillSine;
using qvn::test::pumpFor;
using qvn::test::pumpUntil;
using qvn::test::realClickDelivered;
using qvn::test::saveShot;

namespace
{
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new qvn::test::XServer());

class StoppedHostWindows : public EditorFixture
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

    /** An Inst and a Vocal prepared at the given rate and block size, and a
        window on one of them, shown by the server where it was placed. */
    QuorvaneEditor& openSession (int windowRole, double rate, int blockSize)
    {
        window.reset();
        editors.clear();
        processors.clear();
        head.playing = false;
        head.position = 0;

        inst = &addProcessor (1);
        vocal = &addProcessor (2);
        inst->instTargetUiOpen = windowRole == 1;
        for (auto* p : { inst, vocal })
        {
            p->setPlayHead (&head);
            p->setPlayConfigDetails (2, 2, rate, blockSize);
            p->prepareToPlay (rate, blockSize);
        }

        auto& e = open (windowRole == 1 ? *inst : *vocal);
        window = std::make_unique<qvn::test::EditorDesktopWindow> (&e);
        window->toFront (true);
        EXPECT_TRUE (qvn::test::waitUntilOnScreen (*window, 20000)) << "the window is not on the screen where it was placed";
        pumpFor (300);
        return e;
    }

    /** Blocks of 10 ms played on the message thread, as the host's audio
        thread would, the window's timer running between them. The Vocal's
        output gain of the last block is kept, over the samples after its
        3 ms ramp and over the whole block. */
    void play (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 480), input (2, 480);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            fillSine (buffer, 0.25f, vocalPhase);
            input.makeCopyOf (buffer);
            vocal->processBlock (buffer, midi);
            gainAfterRampDb = gainDb (input, buffer, 144, 480 - 144);
            wholeBlockGainDb = gainDb (input, buffer, 0, 480);
            fillSine (buffer, 0.3f, instPhase);
            inst->processBlock (buffer, midi);
            RecordListGrowth::growAllNow();
            if (head.playing)
                head.position = head.position + 480;
            pumpFor (5);
        }
    }

    static float gainDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int start, int n)
    {
        return juce::Decibels::gainToDecibels (out.getRMSLevel (0, start, n) / in.getRMSLevel (0, start, n));
    }

    std::unique_ptr<qvn::test::EditorDesktopWindow> window;
    qvn::test::AtomicPlayHead head;
    QuorvaneProcessor* inst = nullptr;
    QuorvaneProcessor* vocal = nullptr;
    double vocalPhase = 0.0, instPhase = 0.0;
    float gainAfterRampDb = 0.0f, wholeBlockGainDb = 0.0f;
};

/** Whether the Vocal window shows section s with the given Offset Gain: its
    highlighted row, the title of the detail card and the OFFSET value. */
bool showsSection (QuorvaneEditor& e, int s, float offset)
{
    return e.shownSection == s && e.sectionTitle.getText() == "SECTION " + juce::String::charToString ((juce::juce_wchar) ('A' + s))
           && e.offsetValue.getText() == QuorvaneEditor::fmtSigned (offset);
}
} // namespace

//==============================================================================
TEST_F (StoppedHostWindows, APickedSectionShowsWhileNoBlockComesAndPlaysFromTheFirstBlock)
{
    struct Case
    {
        const char* name;
        bool lastBlockPlaying;   // the host's last block before it stopped calling said "playing"
        int clickAfterMs;        // how long after the last block the user clicks
    };
    const Case cases[] = {
        { "stopped_then_no_block", false, 1000 },
        { "stopped_calling_while_playing", true, 1000 },
        { "stopped_calling_while_playing_click_at_once", true, 0 },
    };

    constexpr int A = 0, C = 2, D = 3;
    constexpr float offsetC = 3.0f, offsetD = -4.5f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& e = openSession (2, 48000.0, 480);
        qvn::test::setParameter (*vocal, QuorvaneProcessor::offsetParameterId (C), offsetC);
        qvn::test::setParameter (*vocal, QuorvaneProcessor::offsetParameterId (D), offsetD);

        head.playing = c.lastBlockPlaying;
        play (50);
        ASSERT_TRUE (pumpUntil ([&] { return showsSection (e, A, 0.0f); }, 5000)) << "the window does not show A";

        // The host calls no process from here on.
        pumpFor (c.clickAfterMs);
        const auto row = realClickDelivered (e.sectionRows[(size_t) C], [&] { return showsSection (e, C, offsetC); });
        ASSERT_TRUE (row.delivered) << "the click never reached the window";
        EXPECT_TRUE (row.done) << "the clicked row's section is not shown; the window shows " << e.sectionTitle.getText()
                               << " with OFFSET " << e.offsetValue.getText();
        saveShot (e, juce::String (c.name) + "_row_clicked");

        const auto next = realClickDelivered (e.nextSectionButton, [&] { return showsSection (e, D, offsetD); });
        ASSERT_TRUE (next.delivered) << "the click never reached the window";
        EXPECT_TRUE (next.done) << "the next section is not shown; the window shows " << e.sectionTitle.getText()
                                << " with OFFSET " << e.offsetValue.getText();
        EXPECT_EQ (vocal->committedSection.load(), A) << "a block ran while the host was stopped";

        // The window stays on it over many ticks while still no block comes.
        pumpFor (600);
        EXPECT_TRUE (showsSection (e, D, offsetD)) << "the window went back to " << e.sectionTitle.getText();

        // Playback: its first block plays D's Offset Gain (after the 3 ms
        // ramp from A's), and the blocks after it all of it.
        head.playing = true;
        play (1);
        EXPECT_NEAR (gainAfterRampDb, offsetD, 0.01f) << "the first played block does not carry the picked section's gain";
        EXPECT_EQ (vocal->committedSection.load(), D);
        for (int b = 0; b < 5; ++b)
        {
            play (1);
            EXPECT_NEAR (wholeBlockGainDb, offsetD, 0.01f) << "block " << b + 2;
        }
        EXPECT_TRUE (pumpUntil ([&] { return showsSection (e, D, offsetD); }, 2000)) << "playing, the window shows "
                                                                                     << e.sectionTitle.getText();
    }
}

//==============================================================================
TEST_F (StoppedHostWindows, LiveMetersFallAfterTheBlocksStopAndHoldWhileLargeBlocksCome)
{
    struct Case
    {
        const char* name;
        int windowRole;
        double rate;
        int blockSize;
    };
    const Case cases[] = {
        { "vocal_window_480_at_48k", 2, 48000.0, 480 },
        { "vocal_window_8192_at_44k1", 2, 44100.0, 8192 },
        { "inst_window_480_at_48k", 1, 48000.0, 480 },
        { "inst_window_8192_at_44k1", 1, 44100.0, 8192 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& e = openSession (c.windowRole, c.rate, c.blockSize);
        head.playing = true;

        // The host's audio thread, at the pace of real time: both tracks
        // play a sine; the time of its last block is kept.
        using Clock = std::chrono::steady_clock;
        std::atomic<bool> running { true };
        std::atomic<Clock::rep> lastBlock { Clock::now().time_since_epoch().count() };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, c.blockSize);
            juce::MidiBuffer midi;
            double vp = 0.0, ip = 0.0;
            const auto blockTime = std::chrono::duration<double> ((double) c.blockSize / c.rate);
            auto due = Clock::now();
            while (running.load())
            {
                fillSine (buffer, 0.25f, vp, c.rate);
                vocal->processBlock (buffer, midi);
                fillSine (buffer, 0.3f, ip, c.rate);
                inst->processBlock (buffer, midi);
                RecordListGrowth::growAllNow();
                head.position = head.position + c.blockSize;
                lastBlock = Clock::now().time_since_epoch().count();
                due += std::chrono::duration_cast<Clock::duration> (blockTime);
                std::this_thread::sleep_until (due);
            }
        });
        const auto sinceLastBlockMs = [&]
        {
            return std::chrono::duration<double, std::milli> (Clock::now().time_since_epoch() - Clock::duration (lastBlock.load()))
                .count();
        };

        auto& vocalBar = c.windowRole == 2 ? static_cast<MeterBarBase&> (e.ownMeter) : e.partnerMeter;
        auto& instBar = c.windowRole == 2 ? static_cast<MeterBarBase&> (e.partnerMeter) : e.ownMeter;
        const auto vocalLevel = [&] { return c.windowRole == 2 ? e.ownMeter.valueLufs : e.partnerMeter.valueLufs; };
        const auto instLevel = [&] { return c.windowRole == 2 ? e.partnerMeter.valueLufs : e.ownMeter.valueLufs; };
        const auto bothShowLevels = [&] { return vocalLevel() > -40.0f && instLevel() > -40.0f; };

        EXPECT_TRUE (pumpUntil (bothShowLevels, 10000)) << "the meters never showed the tracks: " << vocalLevel() << ", "
                                                         << instLevel();

        // While the blocks keep coming, however far apart, no meter drops:
        // a drop seen less than 500 ms after a block is a flicker (a drop after
        // a longer gap is a busy machine that held the audio thread back).
        int flickers = 0;
        const auto until = juce::Time::getMillisecondCounter() + 3000;
        while (juce::Time::getMillisecondCounter() < until)
        {
            pumpFor (10);
            if (! bothShowLevels() && sinceLastBlockMs() < 500.0)
                ++flickers;
        }
        EXPECT_EQ (flickers, 0) << "the meters dropped while blocks came";
        saveShot (e, juce::String (c.name) + "_playing");

        // The host stops calling: the levels fall as on silence, to none.
        running = false;
        audio.join();
        const auto fallen = [&]
        {
            return vocalLevel() <= -100.0f && instLevel() <= -100.0f && vocalBar.peakLeftDb <= -119.0f
                   && instBar.peakLeftDb <= -119.0f;
        };
        EXPECT_TRUE (pumpUntil (fallen, 10000)) << "the meters hold a level no longer there: Vocal " << vocalLevel()
                                                 << " LUFS, peak " << vocalBar.peakLeftDb << "; Inst " << instLevel()
                                                 << " LUFS, peak " << instBar.peakLeftDb;
        saveShot (e, juce::String (c.name) + "_stopped");
    }
}
