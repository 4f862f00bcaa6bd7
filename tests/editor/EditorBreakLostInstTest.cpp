// Runs that end without any INST level while the Vocal still waits for the
// Inst's side of a stopped run, through the Vocal window's real buttons and
// section rows, the host's transport moved by a play head the test drives.
// Levels are hand-worked: two 997 Hz sines 6 dB apart give a gain of +6 dB in
// every measurement mode; stored results are 30 gating blocks at constant
// levels. Each case was written to break the give-back of a run's dropped
// result; those that broke it then hold now.

#include "MatchRunSupport.h"

namespace
{
constexpr int X = 1, Y = 3;

/** An Inst and a Vocal fed 10 ms blocks of 997 Hz sines on the test's
    thread; the host may play no block on the Inst's track (suspended, or
    bypassed by a host that then stops calling it). */
class BreakLostInst : public MatchRunSession
{
protected:
    /** X holds +3 dB (INST -27, VOCAL -30 LUFS), the window has selected it
        and the host plays. */
    QuorvaneEditor& openPlayingOnX()
    {
        auto& e = openSession();
        storeResult (*vocal, X, 30, -30.0f, -27.0f);
        selectAndPlay (e, X);
        return e;
    }

    /** MATCH on X while the host plays, the Vocal 6 dB below the Inst, and
        4 s of both tracks. */
    void matchOnXForFourSeconds (QuorvaneEditor& e)
    {
        vocalDb = -20.0f;
        instDb = -14.0f;
        click (e.matchButton);
        e.timerCallback();
        feed (blocksFor (4.0));
        ASSERT_EQ (vocal->measuringSectionIndex(), X);
    }

    /** X holds the run's result: frozen, with the +6 dB the two sines differ
        by, never the 30 stored gating blocks given back. */
    void expectXHoldsTheRunsResult (float tolerance)
    {
        const auto now = resultOf (*vocal, X);
        EXPECT_TRUE (now.frozen);
        EXPECT_NEAR (now.gainDb, 6.0f, tolerance);
        EXPECT_NE (now.selfHistory.size(), (size_t) 30);
    }

    TestTransportHead instHead;
};

// A real MATCH run on X in each measurement mode, the Inst present all along:
// the run's result must replace what X held (frozen, with the +6 dB the two
// sines differ by), never be given back as a run that measured nothing.
TEST_F (BreakLostInst, ARealRunInEveryModeKeepsItsResult)
{
    for (const int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE ("mode " + juce::String (mode));
        startOver();
        blockCount = 0;

        auto& e = openSession();
        inst->measMode = mode;
        vocal->measMode = mode;
        storeResult (*vocal, X, 30, -30.0f, -27.0f);
        selectAndPlay (e, X);
        ASSERT_EQ (vocal->committedSection.load(), X);

        ASSERT_NO_FATAL_FAILURE (matchOnXForFourSeconds (e));
        click (e.matchButton);   // STOP
        feed (blocksFor (1.5));
        e.timerCallback();

        expectXHoldsTheRunsResult (0.05f);
    }
}

// Hosts that give the Inst's track far larger blocks than the Vocal's (the
// Vocal's track monitored live at 32 samples, the Inst's at 8192, 44.1 kHz),
// the Inst's block made after the Vocal's 256 small ones: a 3 s run stopped
// by the host's transport keeps its result, 6 dB from the two sines' levels.
TEST_F (BreakLostInst, LargeInstBlocksAgainstTinyVocalBlocksKeepTheRun)
{
    for (const int instBlock : { 4096, 8192 })
    {
        SCOPED_TRACE ("Inst blocks of " + juce::String (instBlock));
        startOver();
        inst = &addProcessor (1);
        vocal = &addProcessor (2);
        inst->setPlayConfigDetails (2, 2, 44100.0, instBlock);
        inst->prepareToPlay (44100.0, instBlock);
        vocal->setPlayConfigDetails (2, 2, 44100.0, 32);
        vocal->prepareToPlay (44100.0, 32);
        auto& e = open (*vocal);
        e.setSize (1092, 612);
        e.timerCallback();
        for (auto* p : { inst, vocal })
        {
            p->setPlayHead (&instHead);
            p->linkMeasurementToTransport = true;
        }
        vocal->setPlayHead (&head);

        float vDb = -40.0f, iDb = -10.0f;
        double vPhase = 0.0, iPhase = 0.0;
        std::int64_t instPos = 0;
        int ticks = 0;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> small (2, 32), large (2, instBlock);
        const auto cycle = [&]
        {
            for (int k = 0; k < instBlock / 32; ++k)
            {
                fillSine (small, juce::Decibels::decibelsToGain (vDb), vPhase, 44100.0);
                vocal->processBlock (small, midi);
                if (head.playing)
                    head.position += 32;
                if (++ticks % 64 == 0)
                {
                    vocal->handleUpdateNowIfNeeded();
                    inst->handleUpdateNowIfNeeded();
                    e.timerCallback();
                }
            }
            instHead.playing = head.playing;
            instHead.position = instPos;
            fillSine (large, juce::Decibels::decibelsToGain (iDb), iPhase, 44100.0);
            inst->processBlock (large, midi);
            RecordListGrowth::growAllNow();
            if (instHead.playing)
                instPos += instBlock;
            vocal->handleUpdateNowIfNeeded();
            inst->handleUpdateNowIfNeeded();
        };
        const auto cyclesFor = [&] (double seconds) { return (int) std::ceil (seconds * 44100.0 / instBlock); };

        storeResult (*vocal, X, 30, -30.0f, -27.0f);
        for (int i = 0; i < cyclesFor (0.3); ++i) cycle();
        click (e.sectionRows[(size_t) X]);
        head.playing = true;
        for (int i = 0; i < cyclesFor (0.3); ++i) cycle();
        ASSERT_EQ (vocal->committedSection.load(), X);

        vDb = -20.0f;
        iDb = -14.0f;
        click (e.matchButton);
        e.timerCallback();
        for (int i = 0; i < cyclesFor (3.0); ++i) cycle();
        ASSERT_EQ (vocal->measuringSectionIndex(), X);
        head.playing = false;
        for (int i = 0; i < cyclesFor (1.5); ++i) cycle();
        e.timerCallback();

        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        expectXHoldsTheRunsResult (0.1f);
    }
}

// A MATCH run on X is ended by a change of the RMS time (every instance's run
// is cancelled, X keeps no result of it). Later, with the host stopped, MATCH
// is armed on Y, and the user deletes the Inst before playing. The armed run
// never began and X's run ended long ago: the removal must change no result,
// as it changes none when nothing ran before the arming.
TEST_F (BreakLostInst, AnInstRemovedWhileArmedChangesNoResultAfterACancelledRun)
{
    auto& e = openSession();
    storeResult (*vocal, X, 30, -30.0f, -27.0f);
    storeResult (*vocal, Y, 30, -30.0f, -24.0f);
    selectAndPlay (e, X);
    ASSERT_EQ (vocal->committedSection.load(), X);

    vocalDb = -20.0f;
    click (e.matchButton);
    e.timerCallback();
    feed (blocksFor (1.0));
    ASSERT_EQ (vocal->measuringSectionIndex(), X);
    inst->setRmsTimeSecFromUi (5.0f);
    feed (blocksFor (0.3));
    ASSERT_EQ (vocal->measuringSectionIndex(), -1);

    head.playing = false;
    feed (blocksFor (0.3));
    click (e.sectionRows[(size_t) Y]);
    feed (blocksFor (0.2));
    ASSERT_EQ (vocal->committedSection.load(), Y);
    e.timerCallback();
    click (e.matchButton);
    e.timerCallback();
    ASSERT_EQ (e.matchButton.getButtonText(), "WAITING FOR PLAY");
    const auto beforeX = resultOf (*vocal, X);
    const auto beforeY = resultOf (*vocal, Y);

    removeInst();
    ASSERT_FALSE (vocal->hasPartner.load());
    feed (blocksFor (0.3));
    e.timerCallback();

    {
        SCOPED_TRACE ("section X");
        expectSameResult (resultOf (*vocal, X), beforeX);
    }
    {
        SCOPED_TRACE ("section Y");
        expectSameResult (resultOf (*vocal, Y), beforeY);
    }
}

// MATCH on X while the host plays, both tracks measured for the whole 4 s;
// the host stops the transport and plays no block on the Inst's track until
// it starts playback again 1.5 s later (a host that stops calling a track's
// plug-ins when the transport stops). The Inst's side of the run was whole
// when the transport stopped; once it hands it in, X should hold the run's
// result (+6 dB from the two sines' levels).
TEST_F (BreakLostInst, AWholeRunWhoseInstHandsInAfterTheNextPlayKeepsItsResult)
{
    auto& e = openPlayingOnX();
    ASSERT_EQ (vocal->committedSection.load(), X);

    ASSERT_NO_FATAL_FAILURE (matchOnXForFourSeconds (e));
    head.playing = false;
    instSuspended = true;
    feedOverTheInstWait (1.5);
    head.playing = true;
    instSuspended = false;
    feed (blocksFor (0.5));
    e.timerCallback();

    expectXHoldsTheRunsResult (0.05f);
}

// X holds +3 dB (INST -27, VOCAL -30 LUFS) at Offset Gain 0. MATCH on X; 1 s
// into the run the user types +2 dB into the OFFSET value of X. The Inst's
// track plays no block for the whole run (or the Inst is deleted 2 s in), so
// the run ends without an INST level and X gets its levels back: its gain is
// then Offset Gain + INST - VOCAL = 2 + (-27) - (-30) = +5 dB, on the output
// too.
TEST_F (BreakLostInst, AGivenBackResultTakesTheOffsetGainTypedDuringTheRun)
{
    for (const bool deleted : { false, true })
    {
        SCOPED_TRACE (deleted ? "Inst deleted 2 s into the run" : "Inst's track suspended for the whole run");
        startOver();
        blockCount = 0;

        auto& e = openPlayingOnX();
        ASSERT_EQ (vocal->committedSection.load(), X);
        ASSERT_NEAR (resultOf (*vocal, X).gainDb, 3.0f, 0.001f);

        instSuspended = ! deleted;
        vocalDb = -20.0f;
        click (e.matchButton);
        e.timerCallback();
        feed (blocksFor (1.0));
        ASSERT_EQ (vocal->measuringSectionIndex(), X);
        typeOffset (e, "2");
        ASSERT_NEAR (vocal->getSectionOffset (X), 2.0f, 0.001f);
        feed (blocksFor (1.0));
        if (deleted)
        {
            removeInst();
            feed (blocksFor (0.3));
        }
        else
        {
            click (e.matchButton);   // STOP
            feedOverTheInstWait (1.5);
        }
        e.timerCallback();

        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        const auto now = resultOf (*vocal, X);
        EXPECT_TRUE (now.frozen);
        EXPECT_EQ (now.selfLufs, -30.0f);
        EXPECT_NEAR (now.gainDb, 5.0f, 0.01f);

        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        fillSine (buffer, 0.1f, vocalPhase);
        const auto in = buffer.getRMSLevel (0, 0, 480);
        vocal->processBlock (buffer, midi);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, 480) / in), 5.0f, 0.01f)
            << "the gain reaching the output";
    }
}

// Two Vocals, each with a result on X, both run MATCH on X with the Inst's
// track playing no block; the host stops. Each run ends without an INST
// level: each Vocal's X gets back what it held before its press.
TEST_F (BreakLostInst, TwoVocalsWithoutAnInstSideEachGetTheirResultBack)
{
    auto& e = openSession();
    auto& e2 = openOtherVocal();
    auto& second = *other;
    otherDb = -26.0f;

    storeResult (*vocal, X, 30, -30.0f, -27.0f);
    storeResult (second, X, 30, -33.0f, -27.0f);
    feed (blocksFor (0.3));
    click (e.sectionRows[(size_t) X]);
    click (e2.sectionRows[(size_t) X]);
    head.playing = true;
    feed (blocksFor (0.3));
    ASSERT_EQ (vocal->committedSection.load(), X);
    ASSERT_EQ (second.committedSection.load(), X);
    const auto before1 = resultOf (*vocal, X);
    const auto before2 = resultOf (second, X);

    instSuspended = true;
    vocalDb = -20.0f;
    click (e.matchButton);
    click (e2.matchButton);
    feed (blocksFor (2.0));
    ASSERT_EQ (vocal->measuringSectionIndex(), X);
    ASSERT_EQ (second.measuringSectionIndex(), X);
    head.playing = false;
    feedOverTheInstWait (2.0);
    e.timerCallback();
    e2.timerCallback();

    {
        SCOPED_TRACE ("first Vocal");
        expectSameResult (resultOf (*vocal, X), before1);
    }
    {
        SCOPED_TRACE ("second Vocal");
        expectSameResult (resultOf (second, X), before2);
    }
}
} // namespace
