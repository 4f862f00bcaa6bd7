// MATCH and the resets at the seams of a section change and of a STOP, through
// the Vocal window's real buttons and section rows, with the host's transport
// moved by a play head the test drives. Levels come from libebur128 on the
// sines fed; the gain is worked out by hand from them.

#include "MatchRunSupport.h"
#include "../processor/PublicationProbeAccess.h"

#include <functional>
#include <utility>

namespace
{
/** An Inst and a Vocal fed 10 ms blocks of 997 Hz sines on the test's thread,
    the window open on the Vocal. */
class EditorMatchSeams : public MatchRunSession
{
};

enum class Change { hostWhileStopped, rowClick };

struct MatchCase
{
    const char* name;
    Change change;
    bool playing;   // host transport when the section changes and MATCH is pressed
    int matchAfterMs;
};

// Section C is chosen while the run switch still sits on A, and MATCH comes
// after the given time: the run must measure C (or follow the section to C),
// never drop the press.
const MatchCase matchCases[] = {
    { "host moves the section while stopped, MATCH after 50 ms", Change::hostWhileStopped, false, 50 },
    { "host moves the section while stopped, MATCH after 130 ms", Change::hostWhileStopped, false, 130 },
    { "host moves the section while stopped, MATCH after 1 s", Change::hostWhileStopped, false, 1000 },
    { "row click while stopped, MATCH at once", Change::rowClick, false, 0 },
    { "row click while stopped, MATCH after 50 ms", Change::rowClick, false, 50 },
    { "row click while stopped, MATCH after 130 ms", Change::rowClick, false, 130 },
    { "row click while stopped, MATCH after 300 ms", Change::rowClick, false, 300 },
    { "row click while playing, MATCH at once", Change::rowClick, true, 0 },
    { "row click while playing, MATCH after 50 ms", Change::rowClick, true, 50 },
    { "row click while playing, MATCH after 130 ms", Change::rowClick, true, 130 },
    { "row click while playing, MATCH after 300 ms", Change::rowClick, true, 300 },
};

TEST_F (EditorMatchSeams, MatchMeasuresTheSectionItWasPressedOnWhileTheRunSwitchWaits)
{
    constexpr int C = 2;
    constexpr float offsetC = 1.5f;
    const double vocalRef = referenceLufs ({ { -26.0f, 3.0 } });
    const double instRef = referenceLufs ({ { -20.0f, 3.0 } });

    for (const bool link : { false, true })
    {
        for (const auto& c : matchCases)
        {
            SCOPED_TRACE (juce::String (c.name) + (link ? ", transport link on" : ", transport link off"));
            startOver();

            auto& e = openSession (link);
            setParameter (*vocal, QuorvaneProcessor::offsetParameterId (C), offsetC);
            head.playing = c.playing;
            feed (blocksFor (0.5));
            ASSERT_EQ (vocal->committedSection.load(), 0);

            if (c.change == Change::rowClick)
                click (e.sectionRows[(size_t) C]);
            else
                setParameter (*vocal, ids::section, (float) C);

            feed (c.matchAfterMs / 10);

            // From the press on both tracks play the levels the result must
            // show; everything before it is louder or quieter.
            click (e.matchButton);
            vocalDb = -26.0f;
            instDb = -20.0f;

            if (! c.playing)
            {
                feed (blocksFor (0.5));
                head.playing = true;
            }

            feed (blocksFor (3.0));
            if (vocal->measuringSectionIndex() != C)
            {
                ADD_FAILURE() << "the press was dropped: measuring " << vocal->measuringSectionIndex();
                continue;
            }
            EXPECT_NE (e.matchButton.getButtonText(), "MATCH TO INST");

            click (e.matchButton);
            feed (10);

            const auto& sec = vocal->sections[(size_t) C];
            EXPECT_TRUE (sec.frozen.load());
            EXPECT_NEAR (sec.selfLufs.load(), vocalRef, 0.1);
            EXPECT_NEAR (sec.partnerLufs.load(), instRef, 0.1);
            EXPECT_NEAR (sec.gainDb.load(), offsetC + instRef - vocalRef, 0.1);
            EXPECT_NEAR (lastVocalGainDb, offsetC + instRef - vocalRef, 0.1) << "the gain reaches the output";
            EXPECT_FALSE (vocal->sections[0].frozen.load()) << "no result on the section left";
        }
    }
}

// STOP and then a reset of the stopped section, or of all sections, with no
// audio block between the two (the host holds the engine back): the reset
// wins, and only the Offset Gain (0 dB after a reset) reaches the output.
// With a block between, the result has landed and the reset clears it.
TEST_F (EditorMatchSeams, ResetAfterStopDropsTheResultOnTheWay)
{
    enum class Reset { section, all };

    struct ResetCase
    {
        const char* name;
        Reset reset;
        int blocksBetween;
    };

    const ResetCase cases[] = {
        { "STOP + section reset in one turn", Reset::section, 0 },
        { "STOP + reset of all sections in one turn", Reset::all, 0 },
        { "STOP, blocks, section reset", Reset::section, 5 },
        { "STOP, blocks, reset of all sections", Reset::all, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        head.playing = true;
        vocalDb = -26.0f;
        instDb = -20.0f;

        auto& e = openSession (false);
        feed (5);
        click (e.matchButton);
        feed (blocksFor (2.0));
        ASSERT_EQ (vocal->measuringSectionIndex(), 0);

        click (e.matchButton);
        feed (c.blocksBetween);
        ASSERT_EQ (vocal->sections[0].frozen.load(), c.blocksBetween > 0) << "the result has landed before the reset";
        click (c.reset == Reset::section ? static_cast<juce::Component&> (e.rowResetButtons[0])
                                         : static_cast<juce::Component&> (e.allResetButton));
        feed (10);
        e.timerCallback();

        const auto& a = vocal->sections[0];
        EXPECT_FALSE (a.frozen.load());
        EXPECT_FLOAT_EQ (a.selfLufs.load(), -120.0f);
        EXPECT_FLOAT_EQ (a.partnerLufs.load(), -120.0f);
        EXPECT_FLOAT_EQ (a.gainDb.load(), 0.0f);
        EXPECT_NEAR (lastVocalGainDb, 0.0f, 0.01) << "only the Offset Gain is applied";
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        {
            const std::lock_guard<std::mutex> lock (vocal->analysisMutex);
            EXPECT_TRUE (a.selfHistory.empty());
            EXPECT_TRUE (a.partnerHistory.empty());
        }
        EXPECT_FALSE (vocal->ownSlot->ownSections[0].done.load());
    }
}

/** A host's audio thread playing both tracks in 10 ms blocks of sines, with
    short plays of the requested number of blocks; ended with its owner, also
    when a check ends the test early. */
class HostAudioThread
{
public:
    HostAudioThread (QuorvaneProcessor& instIn, QuorvaneProcessor& vocalIn, juce::AudioPlayHead& afterwards)
        : inst (instIn), vocal (vocalIn), restored (afterwards)
    {
        for (auto* p : { &inst, &vocal })
            p->setPlayHead (&host);
        thread = std::thread ([this] { run(); });
    }

    ~HostAudioThread()
    {
        running = false;
        thread.join();
        for (auto* p : { &inst, &vocal })
            p->setPlayHead (&restored);
    }

    /** Waits for n blocks, the message thread doing its turn at random
        moments meanwhile and once after. */
    void passBlocks (int n, unsigned& jitter, const std::function<void()>& messageThreadTurn)
    {
        const auto until = blocks.load() + n;
        while (blocks.load() < until)
        {
            messageThreadTurn();
            jitter = jitter * 1664525u + 1013904223u;
            std::this_thread::sleep_for (std::chrono::microseconds ((jitter >> 16) % 1500));
        }
        messageThreadTurn();
    }

    std::atomic<int> playRequest { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        double vp = 0.0, ip = 0.0;
        int remaining = 0;
        while (running.load())
        {
            if (const auto k = playRequest.exchange (0); k > 0)
            {
                remaining = k;
                host.playing = true;
            }
            fillSine (buffer, juce::Decibels::decibelsToGain (-26.0f), vp);
            vocal.processBlock (buffer, midi);
            fillSine (buffer, juce::Decibels::decibelsToGain (-20.0f), ip);
            inst.processBlock (buffer, midi);
            RecordListGrowth::growAllNow();
            if (host.playing.load())
            {
                host.position += 480;
                if (--remaining == 0)
                    host.playing = false;
            }
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    }

    QuorvaneProcessor& inst;
    QuorvaneProcessor& vocal;
    juce::AudioPlayHead& restored;
    qvn::test::AtomicPlayHead host;   // started and stopped by this thread
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

// Two sections with results of their own, X (+3 dB) and Y (+6 dB plus its
// Offset Gain of 1.5 dB); the window's MATCH is armed on X.
constexpr int X = 1, Y = 3;
constexpr float offsetY = 1.5f;

class ArmedMatch : public EditorMatchSeams
{
protected:
    QuorvaneEditor& openArmedOnX (bool byRowClick)
    {
        auto& e = openSession (true);
        setParameter (*vocal, QuorvaneProcessor::offsetParameterId (Y), offsetY);
        storeResult (*vocal, X, 30, -30.0f, -27.0f);
        storeResult (*vocal, Y, 30, -30.0f, -24.0f);
        feed (blocksFor (0.3));

        if (byRowClick)
            click (e.sectionRows[(size_t) X]);
        else
            setParameter (*vocal, ids::section, (float) X);

        feed (blocksFor (0.3));
        EXPECT_EQ (vocal->committedSection.load(), X);
        click (e.matchButton);
        e.timerCallback();
        EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
        return e;
    }

    /** Playback for the given time, the first 0.3 s louder on the Vocal, then
        the host stops; libebur128 hears what both tracks played from the block
        after the one that started playback (the armed start is made between
        the two) to the host's stop. Returns the section that was measuring
        just before the stop. */
    int playAndStop (double seconds)
    {
        head.playing = true;
        vocalDb = -20.0f;
        instDb = -20.0f;
        feed (1);
        startRecording();
        feed (blocksFor (0.3) - 1);
        vocalDb = -32.0f;
        feed (blocksFor (seconds - 0.3));
        const int measured = vocal->measuringSectionIndex();
        head.playing = false;
        std::tie (vocalRef, instRef) = endRecording();
        feed (blocksFor (0.2));
        return measured;
    }

    /** While the host plays a locked section and the run is held open, the
        lane moves to `b`: the run follows once `b` has held for 120 ms, in
        the twelfth block of 10 ms, measures 2 s of it from that block on,
        the Vocal 3 dB below the Inst, and the host stops. Every section but
        `b` keeps what it held. */
    void laneMovesToBAndTheRunMeasuresIt (QuorvaneEditor& e, const std::vector<SectionResult>& before, int b)
    {
        setParameter (*vocal, ids::section, (float) b);
        vocalDb = -23.0f;
        instDb = -20.0f;
        feed (11);
        ASSERT_EQ (vocal->measuringSectionIndex(), -1);
        startRecording();
        feed (1);
        ASSERT_EQ (vocal->measuringSectionIndex(), b);
        feed (blocksFor (2.0) - 12);
        e.timerCallback();
        EXPECT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
        head.playing = false;
        std::tie (vocalRef, instRef) = endRecording();
        feed (blocksFor (0.2));
        e.timerCallback();

        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        expectResults (before, b);
        EXPECT_NEAR (vocal->sections[(size_t) b].gainDb.load(), 3.0f, 0.05f);
    }

    /** Every section holds what it held before, but `measured`, which holds
        the result of what was played, worked out from libebur128. */
    void expectResults (const std::vector<SectionResult>& before, int measured)
    {
        const auto now = resultsOf (*vocal);
        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE (sectionName (i));
            if (i != measured)
            {
                expectSameResult (now[(size_t) i], before[(size_t) i]);
                continue;
            }
            // The meter's K-weighting reads a 997 Hz sine 0.04 dB below
            // libebur128's on both tracks, which the gain cancels; a run that
            // misses the first 120 ms of play reads 1.3 dB off.
            const auto offset = i == Y ? offsetY : 0.0f;
            EXPECT_TRUE (now[(size_t) i].frozen);
            EXPECT_NEAR (now[(size_t) i].selfLufs, vocalRef, 0.05);
            EXPECT_NEAR (now[(size_t) i].partnerLufs, instRef, 0.05);
            EXPECT_NEAR (now[(size_t) i].gainDb, offset + instRef - vocalRef, 0.03);
            EXPECT_NEAR (lastVocalGainDb, offset + instRef - vocalRef, 0.03) << "the gain reaches the output";
        }
    }

    /** Playback of `blocks` blocks while the message thread is busy: the
        start the audio thread released is made between the last played
        block and the host's stop reaching the audio thread, or after the
        stop. Then 3 s with the host stopped. */
    void shortPlayWithTheStartMadeLate (QuorvaneEditor& e, int blocks, bool startBeforeTheStop)
    {
        head.playing = true;
        feed (blocks, false);
        if (startBeforeTheStop)
            runUpdates();
        head.playing = false;
        feed (1, false);
        runUpdates();
        feed (blocksFor (3.0));
        e.timerCallback();
    }

    /** Playback begins; `blocks` blocks in, before the message thread has
        made the start or the window has ticked, the user clicks `button`,
        which still reads WAITING FOR PLAY, to cancel the wait; playback goes
        on for 2 s. */
    void cancelWhileTheStartIsOnItsWay (QuorvaneEditor& e, juce::Button& button, int blocks)
    {
        head.playing = true;
        feed (blocks, false);
        ASSERT_EQ (button.getButtonText(), "WAITING FOR PLAY") << "the window has not ticked since";
        click (button);
        runUpdates();
        feed (blocksFor (2.0));
        e.timerCallback();
    }

    /** Forty rounds of short plays of one to four blocks on a host's audio
        thread, the message thread taking its turn at random moments. Before
        each play, `button` is pressed if it reads `idle`, so that its start
        is armed; after it, the host stopped, `checkStopped()`, then the
        button must read the wait or `idle`, then `checkKept (before)` with
        what `snapshot()` took before the play. */
    template <typename Snapshot, typename CheckStopped, typename CheckKept>
    void shortPlayRounds (QuorvaneEditor& e, juce::Button& button, const char* idle, unsigned jitter, Snapshot snapshot,
                          CheckStopped checkStopped, CheckKept checkKept)
    {
        HostAudioThread audio (*inst, *vocal, head);
        const auto passBlocks = [&] (int n) { audio.passBlocks (n, jitter, [&] { runUpdates(); e.timerCallback(); }); };
        int waited = 0, ended = 0;

        for (int round = 0; round < 40; ++round)
        {
            SCOPED_TRACE ("round " + juce::String (round));
            passBlocks (10);
            e.timerCallback();
            if (button.getButtonText() == idle)
                click (button);
            e.timerCallback();
            ASSERT_EQ (button.getButtonText(), "WAITING FOR PLAY");
            const auto before = snapshot();

            audio.playRequest = 1 + round % 4;
            passBlocks (30);
            passBlocks (5);
            e.timerCallback();

            checkStopped();
            if (HasFatalFailure())
                return;
            const bool waiting = button.getButtonText() == "WAITING FOR PLAY";
            EXPECT_TRUE (waiting || button.getButtonText() == idle);
            (waiting ? waited : ended)++;
            checkKept (before);
        }

        std::cout << "[          ] rounds that went back to waiting: " << waited << ", ended by the host's stop: " << ended
                  << std::endl;
    }

    double vocalRef = 0.0, instRef = 0.0;
};

// MATCH armed on X, then the section changes before play: the run measures
// the section that is current when playback starts it, from its first block,
// and the section it was armed on keeps its result.
TEST_F (ArmedMatch, MeasuresTheSectionCurrentWhenPlaybackStarts)
{
    enum class Change { rowClick, rowClickAndBack, hostWhileStopped, rowClickToLockedY };

    struct Case
    {
        const char* name;
        Change change;
        int blocksBeforePlay;
        int measured;   // -1: nothing
    };

    const Case cases[] = {
        { "window selects Y, the run switch has followed", Change::rowClick, 30, Y },
        { "window selects Y just before play", Change::rowClick, 1, Y },
        { "window selects Y, first seen by the block that begins playback", Change::rowClick, 0, Y },
        { "window selects Y and X again", Change::rowClickAndBack, 30, X },
        { "host automation moves to Y while stopped", Change::hostWhileStopped, 30, Y },
        { "window selects Y, which is locked", Change::rowClickToLockedY, 30, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();

        auto& e = openArmedOnX (true);

        if (c.change == Change::hostWhileStopped)
        {
            setParameter (*vocal, ids::section, (float) Y);
        }
        else
        {
            if (c.change == Change::rowClickToLockedY)
                click (e.rowLockButtons[(size_t) Y]);
            click (e.sectionRows[(size_t) Y]);
            if (c.change == Change::rowClickAndBack)
            {
                feed (blocksFor (0.2));
                click (e.sectionRows[(size_t) X]);
            }
        }

        feed (c.blocksBeforePlay);
        e.timerCallback();
        EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
        const auto before = resultsOf (*vocal);

        EXPECT_EQ (playAndStop (3.0), c.measured);
        e.timerCallback();
        if (c.measured < 0)
        {
            // A playback that met only the locked Y measured nothing: the
            // start waits for the next playback, until the button cancels it.
            EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
            click (e.matchButton);
            feed (blocksFor (0.2));
            e.timerCallback();
        }
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        expectResults (before, c.measured);
    }
}

// MATCH armed on X, the host's automation moves the section to Y while
// stopped, and playback lasts two blocks: the armed start comes too late
// for that playback. It never measures while the host is stopped and no
// section loses its result; it waits for the next playback and then
// measures the section playing then, unless the user cancels the wait.
TEST_F (ArmedMatch, AStartTooLateForAShortPlaybackWaitsForTheNext)
{
    enum class Start { afterTheStop, betweenLastPlayedBlockAndStop };
    enum class Then { nothing, windowSelectsX, matchCancels };

    struct Case
    {
        const char* name;
        Start start;
        Then then;
        int measured;   // by the next playback, -1: nothing
    };

    const Case cases[] = {
        { "start made after the host stopped", Start::afterTheStop, Then::nothing, Y },
        { "start made just before the host's stop reaches the audio thread", Start::betweenLastPlayedBlockAndStop,
          Then::nothing, Y },
        { "start made just before the stop, then the window selects X", Start::betweenLastPlayedBlockAndStop,
          Then::windowSelectsX, X },
        { "start made just before the stop, then MATCH cancels the wait", Start::betweenLastPlayedBlockAndStop,
          Then::matchCancels, -1 },
        { "start made after the stop, then MATCH cancels the wait", Start::afterTheStop, Then::matchCancels, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();

        auto& e = openArmedOnX (false);
        setParameter (*vocal, ids::section, (float) Y);
        feed (blocksFor (0.3));
        const auto before = resultsOf (*vocal);

        shortPlayWithTheStartMadeLate (e, 2, c.start == Start::betweenLastPlayedBlockAndStop);

        EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "nothing measures while the host is stopped";
        for (int i = 0; i < 16; ++i)
            EXPECT_FALSE (vocal->ownSlot->instSections[(size_t) i].measuring.load()) << "the Inst measures nothing either";
        EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
        expectSameResults (resultsOf (*vocal), before);

        if (c.then == Then::windowSelectsX)
            click (e.sectionRows[(size_t) X]);
        if (c.then == Then::matchCancels)
            click (e.matchButton);
        feed (blocksFor (0.3));
        e.timerCallback();
        EXPECT_EQ (e.matchButton.getButtonText(), c.then == Then::matchCancels ? "MATCH TO INST" : "WAITING FOR PLAY");

        EXPECT_EQ (playAndStop (3.0), c.measured);
        e.timerCallback();
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        expectResults (before, c.measured);
    }
}

// With the host stopped and the transport link on, MATCH on a locked section
// holds the run open, reading WAITING FOR PLAY, and the window then selects
// Y: the run does not begin on Y while the host is stopped; it waits for
// playback as an armed MATCH does, Y keeping its result until playback
// measures it.
TEST_F (ArmedMatch, ARunHeldOpenAndMovedWhileStoppedWaitsForPlayback)
{
    constexpr int locked = 5;
    auto& e = openSession (true);
    setParameter (*vocal, QuorvaneProcessor::offsetParameterId (Y), offsetY);
    storeResult (*vocal, X, 30, -30.0f, -27.0f);
    storeResult (*vocal, Y, 30, -30.0f, -24.0f);
    feed (blocksFor (0.3));
    click (e.rowLockButtons[(size_t) locked]);
    click (e.sectionRows[(size_t) locked]);
    feed (blocksFor (0.3));
    ASSERT_EQ (vocal->committedSection.load(), locked);
    const auto undo = vocal->undoStack.size();
    click (e.matchButton);
    ASSERT_TRUE (vocal->runHeldOpen.load()) << "MATCH on a locked section holds the run open";
    EXPECT_EQ (vocal->undoStack.size(), undo) << "holding the run open is no undo step";
    e.timerCallback();
    EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
    const auto before = resultsOf (*vocal);

    click (e.sectionRows[(size_t) Y]);
    feed (blocksFor (0.5));
    e.timerCallback();
    EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "nothing measures while the host is stopped";
    EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
    expectSameResults (resultsOf (*vocal), before);

    EXPECT_EQ (playAndStop (3.0), Y);
    e.timerCallback();
    EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
    expectResults (before, Y);
}

// MATCH pressed on the locked A (where the song begins), A on screen, only
// holds the run open, with no undo step, whatever the transport link; the
// button says what the run will do. With the link on and the host stopped it
// measures nothing until playback: WAITING FOR PLAY, as an unlocked section
// armed for playback reads, also when the link is switched on from the gear
// menu after the press. Playback holds it open through A (STOPS WITH
// PLAYBACK) and measures B once the lane has moved there, A keeping its
// result; a playback that stays in A ends it with nothing measured. A second
// press while it waits lets it go, again with no undo step. With the link off
// the run held open reads STOP. The Inst's own MATCH TO TARGET LUFS is not
// touched by any of it.
TEST_F (ArmedMatch, MatchOnALockedSectionHoldsTheRunOpenAndSaysWhatPlaybackWillDo)
{
    constexpr int A = 0, B = 1;
    enum class Link { onAtThePress, switchedOnAfterThePress, off };
    enum class Then { playOnToB, pressAgain, playOnlyA };

    struct Case
    {
        const char* name;
        Link link;
        Then then;
        const char* heldText;   // the button while the run is held open, the host stopped
    };

    const Case cases[] = {
        { "link on, playback moves on to B", Link::onAtThePress, Then::playOnToB, "WAITING FOR PLAY" },
        { "link on, a second press lets the run go", Link::onAtThePress, Then::pressAgain, "WAITING FOR PLAY" },
        { "link on, a playback that stays in A", Link::onAtThePress, Then::playOnlyA, "WAITING FOR PLAY" },
        { "link switched on after the press, playback moves on to B", Link::switchedOnAfterThePress, Then::playOnToB,
          "WAITING FOR PLAY" },
        { "link switched on after the press, a second press lets the run go", Link::switchedOnAfterThePress,
          Then::pressAgain, "WAITING FOR PLAY" },
        { "link off, a second press lets the run go", Link::off, Then::pressAgain, "STOP" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();

        auto& e = openSession (c.link == Link::onAtThePress);
        auto& instWindow = open (*inst);
        instWindow.timerCallback();
        click (instWindow.setInstTargetButton);
        storeResult (*vocal, A, 30, -30.0f, -24.0f);
        storeResult (*vocal, B, 30, -30.0f, -21.0f);
        feed (blocksFor (0.3));
        click (e.rowLockButtons[(size_t) A]);
        feed (blocksFor (0.3));
        e.timerCallback();
        ASSERT_EQ (vocal->committedSection.load(), A);
        ASSERT_TRUE (vocal->sections[(size_t) A].locked.load());
        ASSERT_EQ (e.shownSection, A);
        const auto before = resultsOf (*vocal);
        const auto undo = vocal->undoStack.size();
        const auto instUndo = inst->undoStack.size();

        const auto expectInstUntouched = [&]
        {
            instWindow.timerCallback();
            EXPECT_EQ (instWindow.instMeasureButton.getButtonText(), "MATCH TO TARGET LUFS");
            EXPECT_FALSE (inst->instStartWaitsForPlayback());
            EXPECT_FALSE (inst->instMeasuring.load());
            EXPECT_EQ (inst->undoStack.size(), instUndo);
        };

        // The link is a shared setting: the next windows start without it.
        bool linkSwitchedOn = false;
        const juce::ScopeGuard switchBack { [&]
                                            {
                                                if (linkSwitchedOn)
                                                    e.handleSettingsMenuResult (43);
                                            } };

        click (e.matchButton);
        EXPECT_TRUE (vocal->runHeldOpen.load()) << "MATCH on a locked section holds the run open";
        EXPECT_FALSE (vocal->sectionStartWaitsForPlayback()) << "and arms no start";
        EXPECT_EQ (vocal->undoStack.size(), undo) << "holding the run open is no undo step";
        if (c.link == Link::switchedOnAfterThePress)
        {
            e.timerCallback();
            EXPECT_EQ (e.matchButton.getButtonText(), "STOP");
            e.handleSettingsMenuResult (43);
            linkSwitchedOn = true;
            ASSERT_TRUE (vocal->linkMeasurementToTransport.load());
            EXPECT_TRUE (vocal->runHeldOpen.load()) << "switching the link on keeps the run held open";
        }
        feed (blocksFor (0.5));
        e.timerCallback();
        EXPECT_EQ (e.matchButton.getButtonText(), c.heldText);
        EXPECT_TRUE (vocal->runHeldOpen.load());
        EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "nothing is measured in the locked A";
        EXPECT_EQ (vocal->undoStack.size(), undo);
        expectSameResults (resultsOf (*vocal), before);
        expectInstUntouched();

        if (c.then == Then::pressAgain)
        {
            click (e.matchButton);
            EXPECT_FALSE (vocal->runHeldOpen.load()) << "a second press lets the run go";
            EXPECT_FALSE (vocal->sectionStartWaitsForPlayback());
            EXPECT_EQ (vocal->undoStack.size(), undo) << "letting it go is no undo step either";
            feed (blocksFor (0.2));
            e.timerCallback();
            EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");

            // Playback through A and into B measures nothing now.
            head.playing = true;
            feed (blocksFor (0.5));
            setParameter (*vocal, ids::section, (float) B);
            feed (blocksFor (1.0));
            e.timerCallback();
            EXPECT_EQ (vocal->measuringSectionIndex(), -1);
            EXPECT_FALSE (vocal->runHeldOpen.load());
            EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
            head.playing = false;
            feed (blocksFor (0.2));
            e.timerCallback();
            EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
            expectSameResults (resultsOf (*vocal), before);
        }
        else
        {
            head.playing = true;
            vocalDb = -12.0f;
            instDb = -30.0f;
            feed (blocksFor (1.0));
            e.timerCallback();
            EXPECT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
            EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "nothing is measured in the locked A";
            EXPECT_TRUE (vocal->runHeldOpen.load()) << "the run is held open through A";
            expectInstUntouched();

            if (c.then == Then::playOnlyA)
            {
                // A run held open by the button, not an armed start, ends
                // with the host's stop as any linked run does.
                head.playing = false;
                feed (blocksFor (0.2));
                e.timerCallback();
                EXPECT_FALSE (vocal->runHeldOpen.load());
                EXPECT_FALSE (vocal->sectionStartWaitsForPlayback());
                EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
                expectSameResults (resultsOf (*vocal), before);
            }
            else
            {
                laneMovesToBAndTheRunMeasuresIt (e, before, B);
            }
            EXPECT_EQ (vocal->undoStack.size(), undo);
        }
        expectInstUntouched();
    }
}

// The way the guide re-measures one section: with the host stopped MATCH is
// armed on B, which holds +9 dB, and A (where the song begins) is locked.
// Playback begins in A and the host's automation moves the lane to B a second
// later, the Vocal 3 dB below the Inst there. The start meets a locked section:
// it holds the run open through A, as MATCH pressed on a locked section does,
// and measures B from the block the run reaches it; A, with a result of its
// own and a louder Vocal while it plays, and every other section keep what
// they held.
TEST_F (ArmedMatch, AStartThatMeetsALockedSectionAtPlayMeasuresTheNextUnlockedOne)
{
    constexpr int A = 0, B = 1;
    auto& e = openSession (true);
    storeResult (*vocal, A, 30, -30.0f, -24.0f);
    storeResult (*vocal, B, 30, -30.0f, -21.0f);
    feed (blocksFor (0.3));
    click (e.sectionRows[(size_t) B]);
    feed (blocksFor (0.3));
    ASSERT_EQ (vocal->committedSection.load(), B);
    ASSERT_NEAR (vocal->sections[(size_t) B].gainDb.load(), 9.0f, 0.001f);
    click (e.matchButton);
    e.timerCallback();
    ASSERT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
    click (e.rowLockButtons[(size_t) A]);
    setParameter (*vocal, ids::section, (float) A);
    feed (blocksFor (0.3));
    ASSERT_EQ (vocal->committedSection.load(), A);
    ASSERT_TRUE (vocal->sections[(size_t) A].locked.load());
    const auto before = resultsOf (*vocal);

    head.playing = true;
    vocalDb = -12.0f;
    instDb = -30.0f;
    feed (blocksFor (1.0));
    EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "nothing is measured in the locked A";
    EXPECT_TRUE (vocal->runHeldOpen.load()) << "the run is held open through A";

    laneMovesToBAndTheRunMeasuresIt (e, before, B);
}

/** What the Inst holds as its INST result. */
struct InstResult
{
    bool frozen;
    float lufs, matchGain, analysisSeconds;
    std::vector<double> history;
};

InstResult instResultOf (QuorvaneProcessor& p)
{
    const std::lock_guard<std::mutex> lock (p.analysisMutex);
    return { p.instFrozen.load(), p.instMeasuredLufs.load(), p.instMatchGain.load(), p.instAnalysisSeconds.load(),
             p.instHistory };
}

/** The INST level, its Match Gain and history as before. */
void expectSameInstLevel (const InstResult& now, const InstResult& before)
{
    EXPECT_EQ (now.frozen, before.frozen);
    EXPECT_EQ (now.lufs, before.lufs);
    EXPECT_EQ (now.matchGain, before.matchGain);
    EXPECT_EQ (now.history, before.history);
}

/** The session of ArmedMatch with the Inst window open too; the INST holds a
    level of its own, measured by an armed MATCH TO TARGET LUFS in an earlier
    playback. */
class ArmedInstMatch : public ArmedMatch
{
protected:
    QuorvaneEditor& openInstWithALevel()
    {
        openSession (true);
        auto& e = open (*inst);
        e.timerCallback();
        click (e.setInstTargetButton);
        e.timerCallback();
        feed (blocksFor (0.3));
        click (e.instMeasureButton);
        e.timerCallback();
        EXPECT_EQ (e.instMeasureButton.getButtonText(), "WAITING FOR PLAY");
        playInstAndStop (3.0, -14.0f, -18.0f);
        e.timerCallback();
        EXPECT_EQ (e.instMeasureButton.getButtonText(), "MATCH TO TARGET LUFS");
        EXPECT_NEAR (inst->instMeasuredLufs.load(), instRef, 0.05);
        return e;
    }

    /** Playback for the given time, the Inst's first 0.3 s at `loudDb`, then
        at `thenDb`, then the host stops; libebur128 hears what the Inst played
        from the block after the one that started playback (the armed start
        is made between the two) to the host's stop. */
    void playInstAndStop (double seconds, float loudDb, float thenDb)
    {
        head.playing = true;
        instDb = loudDb;
        feed (1);
        startRecording();
        feed (blocksFor (0.3) - 1);
        instDb = thenDb;
        feed (blocksFor (seconds - 0.3));
        head.playing = false;
        instRef = endRecording().second;
        feed (blocksFor (0.2));
    }

    void expectLevelOfWhatWasPlayed()
    {
        EXPECT_TRUE (inst->instFrozen.load());
        EXPECT_NEAR (inst->instMeasuredLufs.load(), instRef, 0.05);
        EXPECT_NEAR (inst->instMatchGain.load(), inst->getTargetLufs() - instRef, 0.05);
    }
};

// MATCH TO TARGET LUFS armed in the Inst window, and playback lasts one to a
// few blocks: the armed start comes too late for that playback. The Inst
// never measures while the host is stopped and keeps its earlier level and
// Match Gain; it waits for the next playback and then measures exactly what
// was played, unless the user cancels the wait.
TEST_F (ArmedInstMatch, AStartTooLateForAShortPlaybackWaitsForTheNext)
{
    enum class Start { afterTheStop, betweenLastPlayedBlockAndStop };

    struct Case
    {
        const char* name;
        int playedBlocks;
        Start start;
        bool cancel;   // the window's button cancels the wait before the next playback
    };

    const Case cases[] = {
        { "one block played, start made after the host stopped", 1, Start::afterTheStop, false },
        { "three blocks played, start made after the host stopped", 3, Start::afterTheStop, false },
        { "one block played, start made just before the stop reaches the audio thread", 1,
          Start::betweenLastPlayedBlockAndStop, false },
        { "two blocks played, start made just before the stop reaches the audio thread", 2,
          Start::betweenLastPlayedBlockAndStop, false },
        { "start made after the stop, then the button cancels the wait", 2, Start::afterTheStop, true },
        { "start made just before the stop, then the button cancels the wait", 2, Start::betweenLastPlayedBlockAndStop,
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();

        auto& e = openInstWithALevel();
        const auto before = instResultOf (*inst);
        ASSERT_TRUE (before.frozen);

        click (e.instMeasureButton);
        e.timerCallback();
        ASSERT_EQ (e.instMeasureButton.getButtonText(), "WAITING FOR PLAY");

        instDb = -8.0f;
        shortPlayWithTheStartMadeLate (e, c.playedBlocks, c.start == Start::betweenLastPlayedBlockAndStop);

        EXPECT_FALSE (inst->instMeasuring.load()) << "nothing measures while the host is stopped";
        EXPECT_FALSE (inst->instMeterActive) << "the INST meter takes no stopped block";
        EXPECT_EQ (e.instMeasureButton.getButtonText(), "WAITING FOR PLAY");
        const auto waiting = instResultOf (*inst);
        expectSameInstLevel (waiting, before);
        EXPECT_EQ (waiting.analysisSeconds, before.analysisSeconds);

        if (c.cancel)
            click (e.instMeasureButton);
        feed (blocksFor (0.3));
        e.timerCallback();
        EXPECT_EQ (e.instMeasureButton.getButtonText(), c.cancel ? "MATCH TO TARGET LUFS" : "WAITING FOR PLAY");

        const auto earlier = instRef;
        playInstAndStop (3.0, -12.0f, -24.0f);
        e.timerCallback();
        EXPECT_EQ (e.instMeasureButton.getButtonText(), "MATCH TO TARGET LUFS");

        if (c.cancel)
        {
            EXPECT_EQ (inst->instMeasuredLufs.load(), before.lufs) << "a cancelled wait measures nothing";
            EXPECT_EQ (inst->instHistory, before.history);
            instRef = earlier;
        }
        expectLevelOfWhatWasPlayed();
    }
}

// MATCH TO TARGET LUFS armed, and playback begins: the audio thread has
// released the start, the message thread has not made it yet and the window
// has not ticked, so the button still reads WAITING FOR PLAY. A click on it
// cancels the wait: the Inst measures nothing and keeps its level.
TEST_F (ArmedInstMatch, ACancelClickedWhileThePlaybackStartIsOnItsWayMeasuresNothing)
{
    for (const int blocksBeforeClick : { 1, 3 })
    {
        SCOPED_TRACE (juce::String (blocksBeforeClick) + " blocks into playback");
        startOver();

        auto& e = openInstWithALevel();
        const auto before = instResultOf (*inst);
        click (e.instMeasureButton);
        e.timerCallback();
        ASSERT_EQ (e.instMeasureButton.getButtonText(), "WAITING FOR PLAY");

        instDb = -8.0f;
        ASSERT_NO_FATAL_FAILURE (cancelWhileTheStartIsOnItsWay (e, e.instMeasureButton, blocksBeforeClick));

        EXPECT_FALSE (inst->instMeasuring.load()) << "the click cancelled the wait; nothing measures";
        EXPECT_EQ (e.instMeasureButton.getButtonText(), "MATCH TO TARGET LUFS");
        head.playing = false;
        feed (blocksFor (0.2));
        expectSameInstLevel (instResultOf (*inst), before);
    }
}

// Short plays of one to four blocks on a host's audio thread (both tracks on
// one thread), while the message thread makes the armed start whenever it
// gets to it: before playback ends, as the host stops, or after. Whatever
// the order, once the host has stopped nothing measures, and either the
// start waits for the next playback with every result as it was, or the
// run was begun in playback and the host's stop ended it: too short for any
// level, so the section it measured gets back the result it held before,
// and every result is as it was.
TEST_F (ArmedMatch, ShortPlaysOnAnAudioThreadNeverLeaveARunMeasuringOrAResultLost)
{
    auto& e = openArmedOnX (false);
    setParameter (*vocal, ids::section, (float) Y);
    feed (blocksFor (0.3));

    shortPlayRounds (
        e, e.matchButton, "MATCH TO INST", 12345u, [&] { return resultsOf (*vocal); },
        [&]
        {
            ASSERT_EQ (vocal->measuringSectionIndex(), -1) << "nothing measures while the host is stopped";
            for (int i = 0; i < 16; ++i)
                EXPECT_FALSE (vocal->ownSlot->instSections[(size_t) i].measuring.load());
        },
        [&] (const std::vector<SectionResult>& before)
        {
            const auto now = resultsOf (*vocal);
            expectSameResults (now, before);
            EXPECT_TRUE (now[(size_t) Y].frozen) << "four blocks make no level: Y keeps its result";
        });
}

// A one-block play: the message thread makes the armed start while the host
// still plays, and the audio thread's block that sees the host stop runs just
// as the start has raised Y's measuring flag and has not yet moved the start
// count. That block must not take the half-made start for a run of its own
// and end it: the start is sent back to waiting, and Y gets back its result.
TEST_F (ArmedMatch, TheHostsStopMeetingAStartBeingMadeLeavesEveryResult)
{
    auto& e = openArmedOnX (false);
    setParameter (*vocal, ids::section, (float) Y);
    feed (blocksFor (0.3));
    e.timerCallback();
    ASSERT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
    const auto before = resultsOf (*vocal);

    head.playing = true;
    feed (1, false);
    head.playing = false;

    // The stop block, on a thread of its own, while the message thread is
    // held inside the start.
    struct StopBlock
    {
        QuorvaneProcessor* vocal;
        QuorvaneProcessor* inst;
        int blockSize;
        bool ran = false;

        static void probe (void* context)
        {
            auto& b = *static_cast<StopBlock*> (context);

            if (b.ran)
                return;

            b.ran = true;
            std::thread audio ([&b]
            {
                juce::AudioBuffer<float> buffer (2, b.blockSize);
                juce::MidiBuffer midi;
                double phase = 0.0;

                for (auto* p : { b.vocal, b.inst })
                {
                    fillSine (buffer, juce::Decibels::decibelsToGain (-26.0f), phase);
                    p->processBlock (buffer, midi);
                }
            });
            audio.join();
        }
    } stopBlock { vocal, inst, blockSize };

    PublicationProbeAccess::setStartProbe (*vocal, &StopBlock::probe, &stopBlock);
    runUpdates();
    PublicationProbeAccess::setStartProbe (*vocal, nullptr, nullptr);
    ASSERT_TRUE (stopBlock.ran) << "the start was made while the host still played";

    feed (blocksFor (3.0));
    e.timerCallback();

    EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "nothing measures while the host is stopped";
    EXPECT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
    const auto now = resultsOf (*vocal);
    expectSameResults (now, before);
    EXPECT_TRUE (now[(size_t) Y].frozen);
}

// MATCH armed on X, and playback begins: the audio thread has seen it and
// the start is on its way to the message thread, which has not made it yet
// (busy for a block or a few), nor has the window ticked since: the button
// still reads WAITING FOR PLAY. The user clicks it to cancel the wait: the
// click cancels, nothing measures, and every section keeps its result.
TEST_F (ArmedMatch, ACancelClickedWhileThePlaybackStartIsOnItsWayMeasuresNothing)
{
    struct Case
    {
        const char* name;
        bool byRowClick;
        int blocksBeforeClick;
    };

    const Case cases[] = {
        { "armed by a row click, cancel one block into playback", true, 1 },
        { "armed by a row click, cancel three blocks into playback", true, 3 },
        { "armed after host automation, cancel one block into playback", false, 1 },
        { "armed after host automation, cancel three blocks into playback", false, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        blockCount = 0;

        auto& e = openArmedOnX (c.byRowClick);
        const auto before = resultsOf (*vocal);

        vocalDb = -26.0f;
        instDb = -20.0f;
        ASSERT_NO_FATAL_FAILURE (cancelWhileTheStartIsOnItsWay (e, e.matchButton, c.blocksBeforeClick));

        EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "the click cancelled the wait; nothing measures";
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");

        head.playing = false;
        feed (blocksFor (0.2));
        expectSameResults (resultsOf (*vocal), before);
    }
}

// MATCH armed on X, and an offline render begins while the user clicks
// the button, which reads WAITING FOR PLAY, to cancel the wait. An offline
// render runs far ahead of the message thread and makes the start itself,
// so it meets the click anywhere in it: here it plays a second while the
// click records its undo step. The click cancels the wait all the same:
// nothing is measured, and every section keeps what it had. Before, the
// click looked at the wait, then cleared it after its undo step, and by
// then the render had made the start: the click stopped a run of the
// second it had measured, and X took its result.
TEST_F (ArmedMatch, AClickOnTheWaitThatAnOfflineRenderMeetsCancelsIt)
{
    auto& e = openArmedOnX (true);
    const auto before = resultsOf (*vocal);

    for (auto* p : { vocal, inst })
        p->setNonRealtime (true);

    vocalDb = -26.0f;
    instDb = -20.0f;

    struct RenderInTheClick
    {
        std::function<void()> render;
        bool played = false;

        // In the click's undo step, which settles the take-overs first.
        static void probe (void* context, int section, int step)
        {
            auto& r = *static_cast<RenderInTheClick*> (context);

            if (section == 0 && step == 1 && ! std::exchange (r.played, true))
                r.render();
        }
    };

    RenderInTheClick renderInTheClick { [this]
    {
        head.playing = true;
        feed (blocksFor (1.0), false);
    } };

    PublicationProbeAccess::setHandOverProbe (*vocal, &RenderInTheClick::probe, &renderInTheClick);
    click (e.matchButton);
    PublicationProbeAccess::setHandOverProbe (*vocal, nullptr, nullptr);
    ASSERT_TRUE (renderInTheClick.played);

    feed (blocksFor (1.0));
    e.timerCallback();
    EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "the click cancelled the wait; nothing measures";
    EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");

    head.playing = false;
    feed (blocksFor (0.2));
    e.timerCallback();
    expectSameResults (resultsOf (*vocal), before);
}

// MATCH armed on X; the host's automation moves the section to Y in the
// very block playback begins. Y is the section current when playback
// starts, so the run measures Y from its first block, and X, never
// measured, keeps its result.
TEST_F (ArmedMatch, ASectionChosenAsPlaybackBeginsIsTheOneMeasured)
{
    auto& e = openArmedOnX (true);
    const auto before = resultsOf (*vocal);

    setParameter (*vocal, ids::section, (float) Y);

    EXPECT_EQ (playAndStop (3.0), Y);
    e.timerCallback();
    EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
    expectResults (before, Y);
}

// MATCH armed on X, then the user removes the Inst plug-in before playback
// (the window refuses MATCH on a Vocal without an Inst). Playback comes and
// goes with only the Vocal playing: with no Inst there is nothing to match
// to, so X, and every other section, keeps the result it had.
TEST_F (ArmedMatch, AnInstRemovedWhileArmedLeavesEveryResult)
{
    for (const bool byRowClick : { true, false })
    {
        SCOPED_TRACE (byRowClick ? "armed by a row click" : "armed after host automation");
        startOver();
        blockCount = 0;

        auto& e = openArmedOnX (byRowClick);
        const auto before = resultsOf (*vocal);

        removeInst();
        ASSERT_FALSE (vocal->hasPartner.load());

        feedVocalOnly (blocksFor (0.3));
        head.playing = true;
        vocalDb = -26.0f;
        feedVocalOnly (blocksFor (3.0));
        head.playing = false;
        feedVocalOnly (blocksFor (0.3));
        e.timerCallback();

        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        expectSameResults (resultsOf (*vocal), before);
    }
}
// MATCH armed on X, the window selects Y while stopped, and the host plays
// in blocks of odd sizes: one sample, 33, 4097. The run measures Y from the
// block after the one that began playback to the host's stop; X keeps its
// result.
TEST_F (ArmedMatch, OddBlockSizesMeasureTheSectionCurrentWhenPlaybackStarts)
{
    for (const int size : { 1, 33, 4097 })
    {
        SCOPED_TRACE ("blocks of " + juce::String (size));
        startOver();
        blockCount = 0;

        auto& e = openArmedOnX (true);
        click (e.sectionRows[(size_t) Y]);
        feed (30);
        const auto before = resultsOf (*vocal);

        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        std::int64_t sinceTick = 0;
        const auto play = [&] (std::int64_t samples)
        {
            for (std::int64_t done = 0; done < samples; done += size)
            {
                fillSine (buffer, juce::Decibels::decibelsToGain (vocalDb), vocalPhase);
                if (recorder != nullptr)
                    recorder->add (recorder->vocal, buffer);
                const auto in = buffer.getRMSLevel (0, 0, size);
                vocal->processBlock (buffer, midi);
                lastVocalGainDb = juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, size) / in);
                fillSine (buffer, juce::Decibels::decibelsToGain (instDb), instPhase);
                if (recorder != nullptr)
                    recorder->add (recorder->inst, buffer);
                inst->processBlock (buffer, midi);
                RecordListGrowth::growAllNow();
                if (head.playing)
                    head.position += size;
                runUpdates();
                if ((sinceTick += size) >= 2400)
                {
                    sinceTick = 0;
                    e.timerCallback();
                }
            }
        };

        head.playing = true;
        vocalDb = -20.0f;
        instDb = -20.0f;
        play (1);
        startRecording();
        play (14400 - size);
        vocalDb = -32.0f;
        play (48000 * 27 / 10);
        const int measured = vocal->measuringSectionIndex();
        head.playing = false;
        std::tie (vocalRef, instRef) = endRecording();
        // The stop, the hand-over, the take-over and a whole block after it.
        play (std::max<std::int64_t> (9600, 4 * size));
        e.timerCallback();

        EXPECT_EQ (measured, Y);
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        expectResults (before, Y);
    }
}
// MATCH armed on X; playback begins and the start is on its way to the
// message thread when the host stops and reactivates both plug-ins (a host
// that suspends them on stop), at the same rate or another. The start is
// made after the reactivation, or before it. Once the host is stopped
// nothing measures, every result is as it was, and the next playback
// measures the section current then.
TEST_F (ArmedMatch, AReactivationWhileTheArmedStartIsOnItsWayKeepsEveryResult)
{
    struct Case
    {
        const char* name;
        double rate;
        bool startBeforeReactivation;
    };

    const Case cases[] = {
        { "start made after the reactivation, same rate", 48000.0, false },
        { "start made after the reactivation, 44.1 kHz", 44100.0, false },
        { "start made before the reactivation, same rate", 48000.0, true },
        { "start made before the reactivation, 96 kHz", 96000.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        blockCount = 0;

        auto& e = openArmedOnX (true);
        click (e.sectionRows[(size_t) Y]);
        feed (30);
        const auto before = resultsOf (*vocal);

        head.playing = true;
        feed (2, false);
        head.playing = false;
        if (c.startBeforeReactivation)
            runUpdates();
        for (auto* p : { inst, vocal })
        {
            p->releaseResources();
            p->setPlayConfigDetails (2, 2, c.rate, 480);
            p->prepareToPlay (c.rate, 480);
        }
        runUpdates();
        feed (blocksFor (1.0));
        e.timerCallback();

        EXPECT_EQ (vocal->measuringSectionIndex(), -1) << "nothing measures while the host is stopped";
        expectSameResults (resultsOf (*vocal), before);
    }
}

// The same short plays on a host's audio thread with MATCH TO TARGET LUFS
// armed in the Inst window: once the host has stopped the Inst measures
// nothing, and either its start waits for the next playback, or the run was
// begun in playback and the host's stop ended it too short for a level; in
// both its earlier level and Match Gain are as they were.
TEST_F (ArmedInstMatch, ShortPlaysOnAnAudioThreadNeverLeaveTheInstMeasuringOrItsLevelLost)
{
    auto& e = openInstWithALevel();
    shortPlayRounds (
        e, e.instMeasureButton, "MATCH TO TARGET LUFS", 54321u, [&] { return instResultOf (*inst); },
        [&] { ASSERT_FALSE (inst->instMeasuring.load()) << "nothing measures while the host is stopped"; },
        [&] (const InstResult& before)
        {
            // Four blocks make no level either: a run ended by the stop gives
            // back the earlier level.
            expectSameInstLevel (instResultOf (*inst), before);
        });
}

// The Inst goes while a Vocal's MATCH run measures section X, or never plays
// a block of it: the user removes the Inst plug-in, changes its role, or the
// host keeps its track suspended. The run ends without any INST level, so X
// (and every other section) keeps the result it held before the press, field
// by field; the card says "No Inst linked" when no Inst is linked any more,
// and the gain of X's result reaches the output. The press stays one undo
// step, and undo and redo bring back the same result.
class LostInst : public ArmedMatch
{
protected:
    enum class Loss { deleted, roleToVocal, roleToNone, suspendedFromThePress, suspendedBackAfterTheStop };

    /** Vocal blocks for the given audio time and then, at a host's pace, on
        to a little over two seconds of the clock since the call. */
    void feedVocalOnlyOverTheInstWait (double seconds)
    {
        overTheInstWait (seconds, [this] (int blocks) { feedVocalOnly (blocks); });
    }

    /** X's result and its gain, and every other section, as before the press. */
    void expectResultsAsBefore (const std::vector<SectionResult>& before)
    {
        expectSameResults (resultsOf (*vocal), before);
    }
};

TEST_F (LostInst, ARunThatEndsWithoutAnInstLevelGivesTheSectionItsResultBack)
{
    struct Case
    {
        const char* name;
        Loss loss;
        bool armed;
    };

    const Case cases[] = {
        { "Inst plug-in deleted 2 s into a 5 s run", Loss::deleted, false },
        { "Inst plug-in deleted 2 s into an armed run", Loss::deleted, true },
        { "Inst's role changed to Vocal 2 s into the run", Loss::roleToVocal, false },
        { "Inst's role changed to none 2 s into an armed run", Loss::roleToNone, true },
        { "Inst suspended for the whole run and after", Loss::suspendedFromThePress, false },
        { "Inst suspended for the whole armed run and after", Loss::suspendedFromThePress, true },
        { "Inst suspended for the whole run, back after the stop", Loss::suspendedBackAfterTheStop, false },
        { "Inst suspended for the whole armed run, back after the stop", Loss::suspendedBackAfterTheStop, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        blockCount = 0;

        auto& e = openSession (true);
        setParameter (*vocal, QuorvaneProcessor::offsetParameterId (Y), offsetY);
        storeResult (*vocal, X, 30, -30.0f, -27.0f);
        storeResult (*vocal, Y, 30, -30.0f, -24.0f);
        feed (blocksFor (0.3));
        click (e.sectionRows[(size_t) X]);
        if (! c.armed)
            head.playing = true;
        feed (blocksFor (0.3));
        ASSERT_EQ (vocal->committedSection.load(), X);
        ASSERT_TRUE (e.learnStatus.getText().startsWith ("Learned in")) << e.learnStatus.getText();
        const auto learned = e.learnStatus.getText();
        const auto before = resultsOf (*vocal);
        const auto undoSteps = vocal->undoStack.size();

        const bool suspended = c.loss == Loss::suspendedFromThePress || c.loss == Loss::suspendedBackAfterTheStop;
        const auto play = [&] (int blocks) { suspended || inst == nullptr ? feedVocalOnly (blocks) : feed (blocks); };

        click (e.matchButton);
        e.timerCallback();
        EXPECT_EQ (e.matchButton.getButtonText(), c.armed ? "WAITING FOR PLAY" : "STOPS WITH PLAYBACK");
        if (c.armed)
        {
            play (blocksFor (0.2));
            head.playing = true;
        }
        vocalDb = -20.0f;
        instDb = -20.0f;
        play (blocksFor (2.0));
        ASSERT_EQ (vocal->measuringSectionIndex(), X);
        ASSERT_FALSE (vocal->sections[(size_t) X].frozen.load()) << "the run dropped X's result when it began";

        if (c.loss == Loss::deleted)
            removeInst();
        else if (c.loss == Loss::roleToVocal || c.loss == Loss::roleToNone)
            setParameter (*inst, ids::role, c.loss == Loss::roleToVocal ? 2.0f : 0.0f);

        if (! suspended)
        {
            // The run ends with the Inst: it can measure no INST level now.
            ASSERT_FALSE (vocal->hasPartner.load());
            play (blocksFor (0.2));
            e.timerCallback();
            EXPECT_EQ (vocal->measuringSectionIndex(), -1);
            EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
            EXPECT_EQ (e.learnStatus.getText(), "No Inst linked");
            expectResultsAsBefore (before);
            EXPECT_NEAR (lastVocalGainDb, before[(size_t) X].gainDb, 0.01) << "X's gain reaches the output again";
        }

        // Playback goes on to the end of the 5 s run, then the host stops.
        play (blocksFor (3.0));
        head.playing = false;
        play (blocksFor (0.2));
        if (c.loss == Loss::suspendedBackAfterTheStop)
            feed (blocksFor (0.3));
        else if (suspended)
            feedVocalOnlyOverTheInstWait (1.5);
        else
            play (blocksFor (1.5));
        e.timerCallback();

        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        expectResultsAsBefore (before);
        EXPECT_EQ (e.learnStatus.getText(), learned);
        EXPECT_NEAR (lastVocalGainDb, before[(size_t) X].gainDb, 0.01) << "X's gain reaches the output";

        // One press, one undo step; undo and redo keep the result.
        EXPECT_EQ (vocal->undoStack.size(), undoSteps + 1);
        vocal->undo();
        play (blocksFor (0.2));
        expectResultsAsBefore (before);
        vocal->redo();
        play (blocksFor (0.2));
        expectResultsAsBefore (before);
        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
    }
}

// The Inst's track is suspended 2 s into a 5 s run on X and comes back after
// the host's stop. Back at once, it hands in the INST level of the 2 s it
// measured: X's result is the level of those 2 s on both tracks (the longer
// Vocal side is cut to the Inst's blocks), from libebur128. Back only after
// the Vocal has waited a second for it, the run has ended without an INST
// level and X keeps the result it had before the press.
TEST_F (LostInst, AnInstLevelOfPartOfTheRunIsKeptOnlyIfItComes)
{
    for (const double backAfter : { 0.2, 1.5 })
    {
        SCOPED_TRACE ("back " + juce::String (backAfter) + " s after the stop");
        startOver();
        blockCount = 0;

        auto& e = openSession (true);
        storeResult (*vocal, X, 30, -30.0f, -27.0f);
        selectAndPlay (e, X);
        const auto before = resultsOf (*vocal);

        click (e.matchButton);
        vocalDb = -20.0f;
        instDb = -14.0f;
        startRecording();
        feed (blocksFor (2.0));
        const auto [vocalRef, instRef] = endRecording();

        feedVocalOnly (blocksFor (3.0));
        head.playing = false;
        if (backAfter < 1.0)
            feedVocalOnly (blocksFor (backAfter));
        else
            feedVocalOnlyOverTheInstWait (backAfter);
        feed (blocksFor (0.3));

        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        if (backAfter < 1.0)
        {
            const auto now = resultsOf (*vocal)[(size_t) X];
            EXPECT_TRUE (now.frozen);
            EXPECT_NEAR (now.selfLufs, vocalRef, 0.05);
            EXPECT_NEAR (now.partnerLufs, instRef, 0.05);
            EXPECT_NEAR (now.gainDb, instRef - vocalRef, 0.03);
            EXPECT_NEAR (now.seconds, 2.0f, 0.001f);
            EXPECT_EQ (now.selfHistory.size(), now.partnerHistory.size());
        }
        else
        {
            expectResultsAsBefore (before);
        }
    }
}

// One side of a MATCH run on X joins it 2 s late: the host plays no block on
// its track for the first 2 s of a 5 s run (suspended, or deactivated at the
// press and reactivated 2 s in), then both play to the host's stop. The other
// side's level moves at 2 s. VOCAL and INST are the levels of the 3 s both
// sides measured, side by side on the host's timeline, from libebur128 fed
// just those 3 s (in the RMS modes: the two sines' 10 dB), and the length
// shown is those 3 s, never the first 3 s of one side against the other's.
class LateSide : public LostInst
{
protected:
    /** Blocks on the Inst alone, the Vocal's track held back. */
    void feedInstOnly (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            fillSine (buffer, juce::Decibels::decibelsToGain (instDb), instPhase, rate);
            inst->processBlock (buffer, midi);
            afterBlock (true);
        }
    }
};

TEST_F (LateSide, VocalAndInstAreMeasuredOverTheSpanBothSidesMeasured)
{
    enum class Late { inst, vocal };
    enum class HeldBack { suspended, reactivated };

    struct Case
    {
        const char* name;
        Late late;
        HeldBack how;
        int mode;
    };

    const Case cases[] = {
        { "Inst suspended for the first 2 s, LUFS", Late::inst, HeldBack::suspended, 0 },
        { "Inst deactivated at the press, reactivated 2 s in, LUFS", Late::inst, HeldBack::reactivated, 0 },
        { "Inst suspended for the first 2 s, K-weighted RMS", Late::inst, HeldBack::suspended, 1 },
        { "Inst suspended for the first 2 s, Custom Weighted RMS", Late::inst, HeldBack::suspended, 2 },
        { "Vocal suspended for the first 2 s, LUFS", Late::vocal, HeldBack::suspended, 0 },
        { "Vocal deactivated at the press, reactivated 2 s in, LUFS", Late::vocal, HeldBack::reactivated, 0 },
        { "Vocal suspended for the first 2 s, K-weighted RMS", Late::vocal, HeldBack::suspended, 1 },
        { "Vocal deactivated at the press, reactivated 2 s in, Custom Weighted RMS", Late::vocal, HeldBack::reactivated, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        blockCount = 0;

        auto& e = openSession (true);
        inst->measMode = c.mode;
        vocal->measMode = c.mode;
        storeResult (*vocal, X, 30, -30.0f, -27.0f);
        selectAndPlay (e, X);
        ASSERT_EQ (vocal->committedSection.load(), X);

        click (e.matchButton);
        e.timerCallback();
        ASSERT_EQ (e.matchButton.getButtonText(), "STOPS WITH PLAYBACK");
        auto* held = c.late == Late::inst ? inst : vocal;
        if (c.how == HeldBack::reactivated)
            held->releaseResources();

        // The first 2 s, one side alone: the Vocal sings 10 dB louder than
        // later, or the Inst plays 10 dB louder than later.
        vocalDb = -20.0f;
        instDb = -10.0f;
        if (c.late == Late::inst)
            feedVocalOnly (blocksFor (2.0));
        else
            feedInstOnly (blocksFor (2.0));
        if (c.how == HeldBack::reactivated)
            held->prepareToPlay (48000.0, 480);

        // The last 3 s, both sides.
        vocalDb = -30.0f;
        instDb = -20.0f;
        startRecording();
        feed (blocksFor (3.0));
        ASSERT_EQ (vocal->measuringSectionIndex(), X);
        const auto [vocalRef, instRef] = endRecording();
        head.playing = false;
        feed (blocksFor (0.3));
        e.timerCallback();

        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        const auto now = resultsOf (*vocal)[(size_t) X];
        EXPECT_TRUE (now.frozen);
        if (c.mode == 0)
        {
            EXPECT_NEAR (now.selfLufs, vocalRef, 0.05);
            EXPECT_NEAR (now.partnerLufs, instRef, 0.05);
            EXPECT_NEAR (now.gainDb, instRef - vocalRef, 0.03);
        }
        EXPECT_NEAR (now.gainDb, 10.0f, 0.05f);
        EXPECT_NEAR (lastVocalGainDb, now.gainDb, 0.01) << "the gain reaches the output";
        EXPECT_NEAR (now.analysisSeconds, 3.0f, 0.051f);
        EXPECT_EQ (now.selfHistory.size(), now.partnerHistory.size());
        EXPECT_EQ (e.learnStatus.getText(), "Learned in 3.0 s");
        EXPECT_NEAR (e.sectionChart.lengthSeconds, 3.0f, 0.051f);
    }
}

// MATCH TO TARGET LUFS in the Inst window, plain while the host plays or
// armed for playback, over a stretch in which the Inst measures nothing: its
// track plays only digital silence, or the host plays no block on it at all.
// The run ends without a level, so the Inst keeps the level, Match Gain,
// history and length it had before the press; the press is one undo step,
// and undo and redo keep them too.
TEST_F (ArmedInstMatch, AnInstRunThatMeasuresNothingKeepsTheEarlierLevel)
{
    struct Case
    {
        const char* name;
        bool armed, suspended;
    };
    const Case cases[] = {
        { "digital silence, plain start", false, false },
        { "digital silence, armed start", true, false },
        { "no block played, plain start", false, true },
        { "no block played, armed start", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startOver();
        blockCount = 0;
        auto& e = openInstWithALevel();
        const auto before = instResultOf (*inst);
        ASSERT_TRUE (before.frozen);
        const auto undoSteps = inst->undoStack.size();

        const auto expectLevelAsBefore = [&]
        {
            const auto now = instResultOf (*inst);
            expectSameInstLevel (now, before);
            EXPECT_EQ (now.analysisSeconds, before.analysisSeconds);
        };

        if (! c.armed)
        {
            head.playing = true;
            feed (blocksFor (0.3));
        }
        click (e.instMeasureButton);
        e.timerCallback();
        instSuspended = c.suspended;
        instDb = c.suspended ? -14.0f : -200.0f;
        head.playing = true;
        feed (blocksFor (2.0));
        if (c.armed)
        {
            head.playing = false;
        }
        else
        {
            e.timerCallback();
            ASSERT_EQ (e.instMeasureButton.getButtonText(), "STOPS WITH PLAYBACK");
            click (e.instMeasureButton);
        }
        feed (blocksFor (0.5));
        e.timerCallback();

        // An armed start on a track the host plays no block of never sees
        // playback begin: it still waits, and the user cancels it.
        if (c.armed && c.suspended)
        {
            EXPECT_EQ (e.instMeasureButton.getButtonText(), "WAITING FOR PLAY");
            expectLevelAsBefore();
            click (e.instMeasureButton);
            e.timerCallback();
        }

        EXPECT_FALSE (inst->instMeasuring.load());
        EXPECT_EQ (e.instMeasureButton.getButtonText(), "MATCH TO TARGET LUFS");
        expectLevelAsBefore();

        // One press, one undo step (a plain run's STOP or the cancel is one
        // more); undone back to before the press and redone, the level is the
        // same.
        const auto steps = c.armed && ! c.suspended ? 1u : 2u;
        EXPECT_EQ (inst->undoStack.size(), undoSteps + steps);
        for (size_t i = 0; i < steps; ++i)
            inst->undo();
        feed (blocksFor (0.1));
        expectLevelAsBefore();
        for (size_t i = 0; i < steps; ++i)
            inst->redo();
        feed (blocksFor (0.1));
        expectLevelAsBefore();
    }
}

// The host reactivates the Inst's track, or the Vocal's, at another rate 2 s
// into a MATCH run on X (a device with another rate): the meters are
// prepared again, so the run ends on both sides without any level, and X
// gets back the result it held before the press.
TEST_F (LostInst, AReactivationDuringARunGivesTheResultBack)
{
    for (const bool instTrack : { true, false })
    {
        SCOPED_TRACE (instTrack ? "the Inst's track reactivated" : "the Vocal's track reactivated");
        startOver();
        blockCount = 0;

        auto& e = openSession (true);
        storeResult (*vocal, X, 30, -30.0f, -27.0f);
        selectAndPlay (e, X);
        const auto learned = e.learnStatus.getText();
        const auto before = resultsOf (*vocal);
        const auto undoSteps = vocal->undoStack.size();

        click (e.matchButton);
        vocalDb = -20.0f;
        instDb = -20.0f;
        feed (blocksFor (2.0));
        ASSERT_EQ (vocal->measuringSectionIndex(), X);

        (instTrack ? inst : vocal)->prepareToPlay (44100.0, 480);
        feed (blocksFor (0.3));
        e.timerCallback();

        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        expectResultsAsBefore (before);
        EXPECT_EQ (e.learnStatus.getText(), learned);
        EXPECT_NEAR (lastVocalGainDb, before[(size_t) X].gainDb, 0.01) << "X's gain reaches the output";

        EXPECT_EQ (vocal->undoStack.size(), undoSteps + 1);
        vocal->undo();
        feed (blocksFor (0.2));
        expectResultsAsBefore (before);
        vocal->redo();
        feed (blocksFor (0.2));
        expectResultsAsBefore (before);
    }
}
} // namespace
