// The window's MATCH click on a start waiting for playback, which takes the
// wait in one step before its undo step, met by the starts an offline render
// makes on its own, and a double click. Through the Vocal window's real button,
// the host's blocks fed on the test's thread (or on a host thread the test
// runs inside the click), levels from libebur128 on the sines fed.

#include "MatchRunSupport.h"
#include "../processor/PublicationProbeAccess.h"

#include <functional>
#include <thread>
#include <utility>

namespace
{
// Two sections with results of their own, X (+3 dB) and Y (+6 dB); the
// window's MATCH is armed on X.
constexpr int X = 1, Y = 3;

class MatchClickBreak : public MatchRunSession
{
protected:
    /** The window open on X, the host standing, the link to the transport on. */
    QuorvaneEditor& openOnX()
    {
        auto& e = openSession (true);
        storeResult (*vocal, X, 30, -30.0f, -27.0f);
        storeResult (*vocal, Y, 30, -30.0f, -24.0f);
        feed (blocksFor (0.3));
        click (e.sectionRows[(size_t) X]);
        feed (blocksFor (0.3));
        EXPECT_EQ (vocal->committedSection.load(), X);
        vocalDb = -26.0f;
        instDb = -20.0f;
        return e;
    }

    QuorvaneEditor& openArmedOnX()
    {
        auto& e = openOnX();
        click (e.matchButton);
        e.timerCallback();
        EXPECT_EQ (e.matchButton.getButtonText(), juce::String ("WAITING FOR PLAY"));
        return e;
    }

    void renderOffline()
    {
        for (auto* p : { vocal, inst })
            p->setNonRealtime (true);
    }

    /** Runs `blocks` once, inside the click's undo step (which settles the
        take-overs first), as a render far ahead of the message thread meets
        the click anywhere in it. */
    struct BlocksInTheUndoStep
    {
        std::function<void()> blocks;
        bool ran = false;

        static void probe (void* context, int section, int step)
        {
            auto& b = *static_cast<BlocksInTheUndoStep*> (context);

            if (section == 0 && step == 1 && ! std::exchange (b.ran, true))
                b.blocks();
        }
    };

    /** One host cycle (the Vocal's block, then the Inst's) on a thread of
        its own, once, where the start being made has raised its section's
        measuring flag and has not moved the start count. The windows do not
        tick in it. */
    struct BlockInTheStart
    {
        MatchClickBreak* session;
        bool ran = false;

        static void probe (void* context)
        {
            auto& b = *static_cast<BlockInTheStart*> (context);

            if (std::exchange (b.ran, true))
                return;

            std::thread host ([&s = *b.session]
            {
                juce::AudioBuffer<float> vb (2, s.blockSize), ib (2, s.blockSize);
                juce::MidiBuffer midi;
                fillSine (vb, juce::Decibels::decibelsToGain (s.vocalDb), s.vocalPhase, s.rate);
                fillSine (ib, juce::Decibels::decibelsToGain (s.instDb), s.instPhase, s.rate);
                s.vocal->processBlock (vb, midi);
                s.inst->processBlock (ib, midi);
                s.head.position += s.blockSize;
            });
            host.join();
        }
    };
};

// MATCH armed on X; playback releases the start, which the busy message
// thread has not made, and the user double-clicks the button, which still
// reads WAITING FOR PLAY (the queued clicks reach the window back to back):
// the first click cancels the wait, the second is MATCH again, made at once
// as the host plays. The host's next block comes while that start is being
// made. The second press measures X, as a MATCH with nothing cancelled
// before it does, and X gets the result of what both tracks played from then
// on; X is never left without any result.
TEST_F (MatchClickBreak, ADoubleClickOnTheWaitMeasuresTheSecondPress)
{
    struct Case
    {
        const char* name;
        bool cancelFirst;
        bool offline;
    };

    const Case cases[] = {
        { "MATCH while playing, nothing cancelled before", false, false },
        { "a double click on the wait", true, false },
        { "a double click on the wait, the blocks after the release offline", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        auto& e = c.cancelFirst ? openArmedOnX() : openOnX();

        head.playing = true;
        feed (1, false);

        if (c.cancelFirst)
        {
            ASSERT_TRUE (vocal->deferredSectionStart.load()) << "released, waiting for the message thread";

            if (c.offline)
                renderOffline();

            click (e.matchButton);
            ASSERT_FALSE (vocal->sectionStartWaitsForPlayback()) << "the first click cancelled the wait";
        }

        BlockInTheStart blockInTheStart { this };
        PublicationProbeAccess::setStartProbe (*vocal, &BlockInTheStart::probe, &blockInTheStart);
        click (e.matchButton);
        PublicationProbeAccess::setStartProbe (*vocal, nullptr, nullptr);
        ASSERT_TRUE (blockInTheStart.ran) << "the click made a start";

        startRecording();
        feed (blocksFor (2.0));
        e.timerCallback();
        EXPECT_EQ (vocal->measuringSectionIndex(), X) << "the press measures X";
        EXPECT_EQ (e.matchButton.getButtonText(), juce::String ("STOPS WITH PLAYBACK"));

        head.playing = false;
        const auto [vocalRef, instRef] = endRecording();
        feed (blocksFor (0.3));
        e.timerCallback();

        const auto& x = vocal->sections[(size_t) X];
        EXPECT_TRUE (x.frozen.load()) << "X holds a result";
        EXPECT_NEAR (x.gainDb.load(), instRef - vocalRef, 0.03);
        EXPECT_NEAR (x.analysisSeconds.load(), 2.0, 0.05);
    }
}

enum class Before
{
    armedLocked,   // armed on X, then X locked: the button still reads WAITING FOR PLAY
    running,       // the render made the start and measures X: the button reads STOPS WITH PLAYBACK
};

struct ClickCase
{
    const char* name;
    Before before;
};

// In an offline render the click meets the render anywhere: here the render
// plays half a second inside the click's undo step. On a locked section
// that MATCH was armed on, the click cancels the wait (nothing measures,
// every section keeps what it had, the lock holds). On STOPS WITH PLAYBACK
// the click stops the run the render made: X gets the result of what both
// tracks played up to the stop, from the render's first block.
TEST_F (MatchClickBreak, AClickInAnOfflineRenderDoesWhatTheButtonSays)
{
    const ClickCase cases[] = {
        { "armed on X, X locked", Before::armedLocked },
        { "STOPS WITH PLAYBACK", Before::running },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        auto& e = openArmedOnX();
        renderOffline();

        if (c.before == Before::armedLocked)
        {
            vocal->sections[(size_t) X].locked.store (true);
            e.timerCallback();
            ASSERT_EQ (e.matchButton.getButtonText(), juce::String ("WAITING FOR PLAY"));
        }

        const auto before = resultsOf (*vocal);
        head.playing = true;

        if (c.before == Before::running)
        {
            startRecording();
            feed (blocksFor (1.0), false);
            e.timerCallback();
            ASSERT_EQ (e.matchButton.getButtonText(), juce::String ("STOPS WITH PLAYBACK"));
        }

        BlocksInTheUndoStep inTheClick { [this] { feed (blocksFor (0.5), false); } };
        PublicationProbeAccess::setHandOverProbe (*vocal, &BlocksInTheUndoStep::probe, &inTheClick);
        click (e.matchButton);
        PublicationProbeAccess::setHandOverProbe (*vocal, nullptr, nullptr);
        ASSERT_TRUE (inTheClick.ran);

        std::pair<double, double> refs;

        if (c.before == Before::running)
            refs = endRecording();

        feed (blocksFor (1.0));
        e.timerCallback();
        EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "nothing measures after the click";
        EXPECT_EQ (e.matchButton.getButtonText(), juce::String ("MATCH TO INST"));

        head.playing = false;
        feed (blocksFor (0.3));
        e.timerCallback();
        const auto now = resultsOf (*vocal);

        if (c.before == Before::armedLocked)
        {
            expectSameResults (now, before);
            EXPECT_TRUE (vocal->sections[(size_t) X].locked.load());
            continue;
        }

        for (int i = 0; i < 16; ++i)
            if (i != X)
                expectSameResult (now[(size_t) i], before[(size_t) i]);

        EXPECT_TRUE (now[(size_t) X].frozen);
        EXPECT_NEAR (now[(size_t) X].gainDb, refs.second - refs.first, 0.03);
        EXPECT_NEAR (now[(size_t) X].analysisSeconds, 1.5, 0.05);
    }
}
} // namespace
