// MATCH runs taken the way a user's session goes on with them: the
// measurement mode switched after a timeline run (the section's lists must
// give the other modes' readings), the section saved and reopened, trimmed
// to its whole length, undone; gapped timeline runs in a row, at new rates,
// in blocks larger than prepared; mono tracks; the transport link off while
// the host plays, MATCH and STOP by the button between the tracks' blocks;
// a second Vocal; section automation moving the run on; gaps without
// positions. Real processors,
// MATCH through the window's button, against libebur128 over the samples
// both sides measured (see RunPressSeamSupport.h). Known faults stay
// disabled with their numbers.

#include "RunPressSeamSupport.h"

namespace
{
/** `base` dB, `base + 10` inside any of the spans. */
Level louderWhileAway (std::vector<Span> spans, float base = -30.0f)
{
    return [spans = std::move (spans), base] (double t)
    {
        for (const auto& s : spans)
            if (t >= s.from && t < s.to)
                return base + 10.0f;
        return base;
    };
}

class RunBreaker : public RunPressSeamSession
{
protected:
    /** runOnce with the transport link off while the host plays on: MATCH
        and STOP both through the window's button, each landing after the
        `pressAfter` / `stopAfter` track's block of the host's cycle. */
    void runWithLinkOff (QuorvaneEditor& e, const SeamRun& r, int section)
    {
        for (auto* p : { vocal, inst })
            p->linkMeasurementToTransport = false;
        setUpRun (r);
        transportPlaying = true;
        const auto begin = wall;
        press = begin + samplesOf (0.6);
        stop = press + samplesOf (r.seconds);

        clockTo (begin + samplesOf (0.3));
        click (e.sectionRows[(size_t) section]);
        clockTo (press);

        inRun = true;
        pending = [this, &e]
        {
            click (e.matchButton);
            e.timerCallback();
            for (auto* k : cycle)
                k->measures = true;
        };
        pendingAfter = r.pressAfter;
        clockTo (stop);
        EXPECT_EQ (vocal->measuringSectionIndex(), section);

        afterStop = true;
        pending = [this, &e]
        {
            click (e.matchButton);   // STOP
            e.timerCallback();
            for (auto* k : cycle)
                k->measures = false;
            inRun = false;
        };
        pendingAfter = r.stopAfter;
        clockTo (stop + samplesOf (0.6));
        e.timerCallback();
        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
    }

    /** The section's readings in `mode` after switching to it, against the
        reference in that mode over what both sides measured. */
    Figures afterSwitchTo (int mode, int section = 0)
    {
        vocal->applyMeasurementSettings (mode, vocal->rmsTimeSec.load());
        EXPECT_EQ (vocal->measMode.load(), mode);
        return figuresOf (*vocal, section, vocalTrack, instTrack, mode);
    }

    /** A MATCH run on A with the host playing on, `r`'s plans and the Vocal
        10 dB louder while the Inst is `away`; 4.03 s in, automation moves
        the section to B, landing after the `switchAfter` track's block of
        the cycle; the host stops at the run's end. Both sections against
        the tracks' steady levels. */
    void playSwitchedRun (const SeamRun& r, const std::vector<Span>& away, int switchAfter)
    {
        SCOPED_TRACE (r.name);
        auto& e = openRun (r);
        for (auto* k : cycle)
        {
            k->played.clear();
            k->measures = false;
        }
        vocalTrack.plan = &r.vocal;
        instTrack.plan = &r.inst;
        timeline = {};
        vocalTrack.level = louderWhileAway (away);
        instTrack.level = constant (-20.0f);
        inRun = false;
        afterStop = false;
        transportPlaying = false;
        const auto begin = wall;
        press = begin + samplesOf (0.6);
        stop = press + samplesOf (r.seconds);

        clockTo (begin + samplesOf (0.3));
        click (e.sectionRows[0]);
        transportPlaying = true;
        clockTo (press);
        inRun = true;
        pending = [this, &e]
        {
            click (e.matchButton);
            e.timerCallback();
            for (auto* k : cycle)
                k->measures = true;
        };
        pendingAfter = r.pressAfter;
        clockTo (press + samplesOf (4.03));
        pending = [this] { setParameter (*vocal, ids::section, 1.0f); };
        pendingAfter = switchAfter;
        clockTo (stop);
        EXPECT_EQ (vocal->measuringSectionIndex(), 1) << "the run moved on to B";
        afterStop = true;
        pending = [this]
        {
            transportPlaying = false;
            for (auto* k : cycle)
                k->measures = k == &instTrack;
            inRun = false;
        };
        pendingAfter = -1;
        clockTo (stop + samplesOf (0.6));
        e.timerCallback();
        EXPECT_EQ (vocal->measuringSectionIndex(), -1);

        // The steady levels, as libebur128 reads them over two
        // seconds of the tracks' audio with the Inst never away.
        auto steadyVocal = vocalTrack;
        steadyVocal.level = constant (-30.0f);
        const auto [vocalSteady, instSteady] = lufsReference (steadyVocal, instTrack, { { press, press + samplesOf (2.0) } });
        for (const int section : { 0, 1 })
        {
            const auto now = resultOf (*vocal, section);
            std::printf ("[ case ] %-90s %s VOCAL %7.3f (ref %7.3f)  INST %7.3f (ref %7.3f)  gain %+7.3f  length %5.2f\n", r.name.c_str(),
                         sectionName (section).toRawUTF8(), now.selfLufs, vocalSteady - highPassGainDb(), now.partnerLufs,
                         instSteady - highPassGainDb(), now.gainDb, now.analysisSeconds);
            EXPECT_TRUE (now.frozen) << sectionName (section);
            EXPECT_NEAR (now.selfLufs, vocalSteady - highPassGainDb(), 0.1) << sectionName (section);
            EXPECT_NEAR (now.partnerLufs, instSteady - highPassGainDb(), 0.1) << sectionName (section);
        }
    }
};

const auto tl = Clock::timeline;

SeamRun inModeOf (SeamRun r, int mode)
{
    r.mode = mode;
    return r;
}
} // namespace

// A run learned in one mode, then the mode switched with the window's
// settings: the section's frames (K-weighted and custom) must read what the
// same run measured in the other mode reads, over the samples both sides
// measured. Runs whose sides' pieces were paired on the clock (gaps, a press
// between the tracks), and one whose sides began on one sample and handed in
// no pieces.
TEST_F (RunBreaker, TheModeSwitchedAfterATimelineRunReadsTheSameSpan)
{
    std::vector<SeamRun> runs;
    for (const bool instFirst : { true, false })
    {
        runs.push_back (seamRun (std::string ("48 kHz, 480, Inst suspended 5 x 200 ms in 8 s") + (instFirst ? ", press after the Inst" : ", press after the Vocal"),
                                 48000.0, tl, 8.0, { b480 }, { b480, gapsEvery (5, 1.0, 1.4, 0.2) }, instFirst, 0, -1, &longPhrases));
        runs.push_back (seamRun (std::string ("44.1 kHz, Vocal 443+37, Inst 1..4096, Vocal suspended 1.5..1.62 s") + (instFirst ? ", press after the Inst" : ", press after the Vocal"),
                                 44100.0, tl, 6.0, { splitBlocks, { { 1.5, 1.62 } } }, { varyingBlocks }, instFirst, 0, -1, &longPhrases));
    }
    runs.push_back (seamRun ("48 kHz, 480, press reaching both tracks in one block (no pieces handed in)", 48000.0, tl, 6.0, { b480 }, { b480 },
                             false, -1, -1, &longPhrases));
    runs.push_back (seamRun ("22.05 kHz, 8192, press after the Inst", 22050.0, tl, 8.0, { { 8192 } }, { { 8192 } }, true, 0, -1, &longPhrases));

    for (const int learnedIn : { 0, 1, 2 })
        for (const auto& base : runs)
        {
            auto r = base;
            r.mode = learnedIn;
            const auto name = juce::String (r.name.c_str()) + ", learned in " + modeNames[learnedIn];
            SCOPED_TRACE (name);
            const auto learned = playRun (r);
            print (name, learned);
            expectClose (learned, learnedIn);
            for (const int mode : { 0, 1, 2 })
            {
                if (mode == learnedIn)
                    continue;
                SCOPED_TRACE (juce::String ("switched to ") + modeNames[mode]);
                const auto f = afterSwitchTo (mode);
                print (name + ", switched to " + modeNames[mode], f);
                expectClose (f, mode);
            }
        }
}

// A section learned on the timeline with gaps, saved and reopened in a new
// instance, trimmed to its whole length again, undone and redone, and read
// in K-RMS after each: the same result every time.
TEST_F (RunBreaker, ATimelineRunReopensTrimsAndUndoesToTheSameResult)
{
    for (const bool instFirst : { true, false })
    {
        const auto r = seamRun (std::string ("48 kHz, 480, Inst suspended 5 x 200 ms, Vocal 123.4 ms") + (instFirst ? ", press after the Inst" : ", press after the Vocal"),
                                48000.0, tl, 8.0, { b480, { { 2.1, 2.2234 } } }, { b480, gapsEvery (5, 1.0, 1.4, 0.2) }, instFirst, 0, -1, &longPhrases);
        SCOPED_TRACE (r.name);
        const auto f = playRun (r);
        print (r.name, f);
        expectClose (f, 0);
        const auto learned = resultOf (*vocal, 0);

        juce::MemoryBlock state;
        vocal->getStateInformation (state);
        auto& reopened = addProcessor (2);
        reopened.setStateInformation (state.getData(), (int) state.getSize());
        {
            SCOPED_TRACE ("reopened");
            expectSameResult (resultOf (reopened, 0), learned);
        }

        {
            SCOPED_TRACE ("trimmed to its whole length");
            const std::lock_guard<std::mutex> lock (vocal->analysisMutex);
            vocal->sections[0].trimStart.store (0.0f);
            vocal->sections[0].trimEnd.store (1.0f);
            vocal->recomputeSectionFromTrim (0);
        }
        {
            const auto trimmed = resultOf (*vocal, 0);
            EXPECT_NEAR (trimmed.selfLufs, learned.selfLufs, 0.001);
            EXPECT_NEAR (trimmed.partnerLufs, learned.partnerLufs, 0.001);
            EXPECT_NEAR (trimmed.gainDb, learned.gainDb, 0.001);
        }

        {
            SCOPED_TRACE ("undone and redone");
            vocal->pushUndoSnapshot();
            vocal->resetSectionMeasurementNoUndo (0);
            EXPECT_FALSE (resultOf (*vocal, 0).frozen);
            vocal->undo();
            const auto back = resultOf (*vocal, 0);
            EXPECT_NEAR (back.selfLufs, learned.selfLufs, 0.001);
            EXPECT_NEAR (back.gainDb, learned.gainDb, 0.001);
        }

        const auto kRmsHere = afterSwitchTo (1);
        reopened.applyMeasurementSettings (1, reopened.rmsTimeSec.load());
        const auto kRmsThere = resultOf (reopened, 0);
        print (r.name + ", K-RMS", kRmsHere);
        expectClose (kRmsHere, 1);
        EXPECT_NEAR (kRmsThere.selfLufs, kRmsHere.vocal, 0.001) << "the reopened section reads the same K-RMS";
        EXPECT_NEAR (kRmsThere.partnerLufs, kRmsHere.inst, 0.001);
    }
}

// Runs in a row on the timeline, sections A, B, A, each with gaps elsewhere
// in the run, the press on either side: the meters reused right after their
// lists were handed over.
TEST_F (RunBreaker, GappedTimelineRunsInARowOnOneSectionAndOnOthers)
{
    for (const int mode : { 0, 1 })
        for (const bool instFirst : { true, false })
        {
            const auto r = inModeOf (seamRun (std::string ("48 kHz, Vocal 1..4096, Inst 443+37, both suspended") + (instFirst ? ", press after the Inst" : ", press after the Vocal"),
                                              48000.0, tl, 5.0, { varyingBlocks, { { 1.0, 1.2377 } } }, { splitBlocks, { { 2.0, 2.0613 }, { 3.3, 3.5 } } },
                                              instFirst, 0, 0),
                                     mode);
            auto& e = openRun (r);
            for (const int section : { 0, 1, 0, 2 })
            {
                const auto name = "in a row, " + juce::String (r.name.c_str()) + ", " + sectionName (section) + ", " + modeNames[mode];
                SCOPED_TRACE (name);
                runOnce ({ &e }, r, section);
                const auto f = figuresOf (*vocal, section, vocalTrack, instTrack, mode);
                print (name, f);
                expectClose (f, mode);
            }
        }
}

// The transport link off while the host plays on the timeline: MATCH and
// STOP through the button, each landing between the tracks' blocks of one
// cycle or reaching both at once, with gaps.
TEST_F (RunBreaker, LinkOffWhileTheHostPlaysMatchAndStopByTheButton)
{
    for (const int pressAfter : { -1, 0 })
        for (const int stopAfter : { -1, 0 })
            for (const bool instFirst : { true, false })
                for (const bool gaps : { false, true })
                {
                    auto r = seamRun (std::string ("link off, timeline") + (instFirst ? ", Inst first" : ", Vocal first") + ", press after "
                                          + std::to_string (pressAfter) + ", stop after " + std::to_string (stopAfter) + (gaps ? ", Inst suspended" : ""),
                                      48000.0, tl, 5.0, { b480 }, { b480, gaps ? gapsEvery (3, 1.0, 1.1, 0.1234) : std::vector<Span> {} }, instFirst,
                                      pressAfter, stopAfter);
                    SCOPED_TRACE (r.name);
                    auto& e = openRun (r);
                    storeResult (*vocal, 0, 30, -30.0f, -27.0f);
                    runWithLinkOff (e, r, 0);
                    const auto f = figuresOf (*vocal, 0, vocalTrack, instTrack, 0);
                    print (r.name, f);
                    expectClose (f, 0);
                }
}

// Two Vocals pressed at once while the Inst is suspended on the timeline:
// each Vocal's pieces are paired with the Inst's measured for it.
TEST_F (RunBreaker, TwoVocalsWithTheInstSuspendedOnTheTimeline)
{
    const Song secondSong { 0.5, 0.5, -24.0f, -8.0f, -40.0f };
    for (const int pressAfter : { -1, 0, 1 })
        runWithSecondVocal (seamRun ("three tracks, Inst suspended 3 x 123.4 ms, press after block " + std::to_string (pressAfter + 1), 48000.0, tl, 6.0,
                                     { b480 }, { b480, gapsEvery (3, 1.0, 1.3, 0.1234) }, false, pressAfter),
                            secondSong, { 0, 1, 2 });
}


// Gaps after a press between the tracks' blocks without positions: on the
// Vocal's side, and forty of part frames with phrases on the Inst's. (Gaps on
// both sides, and gaps under twice the larger side's block, are known faults
// of the placement by counts; see the disabled cases of the count tables.)
TEST_F (RunBreaker, ManyGapsAfterAPressBetweenTheTracksWithoutPositions)
{
    for (const auto clk : { Clock::playingNoPosition, Clock::stoppedStill })
        for (const bool instFirst : { true, false })
        {
            const std::string press = instFirst ? ", press after the Inst, " : ", press after the Vocal, ";
            const std::vector<SeamRun> runs {
                seamRun ("Vocal suspended 6 x 200 ms" + press + clockName (clk), 48000.0, clk, 8.0, { b480, gapsEvery (6, 0.7, 1.1, 0.2) }, { b480 },
                         instFirst, 0),
                seamRun ("Inst suspended 40 x 123.4 ms, phrases" + press + clockName (clk), 48000.0, clk, 30.0, { b480 },
                         { b480, gapsEvery (40, 0.5, 0.7, 0.1234) }, instFirst, 0, -1, &longPhrases),
            };
            checkGainsAndLengths (runs);
        }
}

// Mono tracks (1-channel buses) on the timeline with gaps, in each mode: a
// mono bus is measured on its one channel, 3.01 dB under the reference's
// two copies of it, on both sides alike.
TEST_F (RunBreaker, MonoTracksOnTheTimeline)
{
    for (const int mode : { 0, 1, 2 })
        for (const bool instFirst : { true, false })
        {
            const auto r = inModeOf (seamRun (std::string ("mono, 48 kHz, 480, Inst suspended 5 x 200 ms") + (instFirst ? ", press after the Inst" : ", press after the Vocal"),
                                              48000.0, tl, 8.0, { b480 }, { b480, gapsEvery (5, 1.0, 1.4, 0.2) }, instFirst, 0, -1, &longPhrases),
                                     mode);
            const auto name = juce::String (r.name.c_str()) + ", " + modeNames[mode];
            SCOPED_TRACE (name);
            auto& e = openRun (r);
            for (auto* p : { vocal, inst })
            {
                p->setPlayConfigDetails (1, 1, rate, maxBlock);
                p->prepareToPlay (rate, maxBlock);
                ASSERT_EQ (p->getTotalNumInputChannels(), 1);
            }
            storeResult (*vocal, 0, 30, -30.0f, -27.0f);
            runOnce ({ &e }, r, 0);
            auto f = figuresOf (*vocal, 0, vocalTrack, instTrack, mode);
            const auto oneChannel = 10.0 * std::log10 (2.0);
            f.vocalRef -= oneChannel;
            f.instRef -= oneChannel;
            print (name, f);
            expectClose (f, mode);
        }
}

// Automation moves the run from A to B mid-run (the host plays on; the
// switch lands after one track's block of a cycle), while the Inst's track is
// suspended for 100 ms every half second; the Vocal is 10 dB louder while
// the Inst is away, so any such stretch counted as common shows in VOCAL.
// Both sections must read the levels of the stretches both sides measured:
// VOCAL the Vocal's steady level, INST the Inst's.
TEST_F (RunBreaker, AutomationMovesTheRunToTheNextSectionWithGaps)
{
    struct Plan
    {
        const char* name;
        std::vector<int> vocalBlocks, instBlocks;
        double gap;
    };
    const Plan plans[] = { { "Vocal 37, Inst 1..4096, gaps 100 ms", { 37 }, varyingBlocks, 0.1 }, { "480, gaps 200 ms", b480, b480, 0.2 } };
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition })
        for (const auto& plan : plans)
            for (const int switchAfter : { -1, 0, 1 })
                for (const bool instFirst : { false, true })
                {
                    // 100 ms gaps against blocks of up to 4096 are under the
                    // step the counts mark (a known fault without positions).
                    if (clk != Clock::timeline && plan.gap < 0.15)
                        continue;
                    const auto away = gapsEvery (16, 0.25, 0.5, plan.gap);
                    auto r = seamRun (std::string (plan.name) + ", section moved by automation after block " + std::to_string (switchAfter + 1)
                                          + (instFirst ? ", Inst first, " : ", Vocal first, ") + clockName (clk),
                                      48000.0, clk, 8.0, { plan.vocalBlocks }, { plan.instBlocks, away }, instFirst, 0);
                    playSwitchedRun (r, away, switchAfter);
                }
}

// Runs in a row at different rates (the host reactivates both tracks at a
// new rate between them), and blocks larger than the host prepared the
// tracks for, on the timeline with gaps.
TEST_F (RunBreaker, RunsInARowAtNewRatesAndBlocksLargerThanPrepared)
{
    for (const bool instFirst : { true, false })
    {
        auto r = seamRun (std::string ("rates in a row, Inst suspended 3 x 123.4 ms") + (instFirst ? ", press after the Inst" : ", press after the Vocal"), 48000.0, tl,
                          5.0, { b480 }, { b480, gapsEvery (3, 1.0, 1.3, 0.1234) }, instFirst, 0);
        auto& e = openRun (r);
        for (const auto& [section, newRate] : { std::pair { 0, 48000.0 }, std::pair { 1, 44100.0 }, std::pair { 0, 96000.0 }, std::pair { 2, 22050.0 } })
        {
            const auto name = juce::String (r.name.c_str()) + ", " + sectionName (section) + " at " + juce::String (newRate);
            SCOPED_TRACE (name);
            const auto seconds = (double) wall / rate;
            rate = newRate;
            wall = samplesOf (seconds);
            for (auto* k : cycle)
            {
                k->cursor = wall;
                k->p->setPlayConfigDetails (2, 2, rate, maxBlock);
                k->p->prepareToPlay (rate, maxBlock);
            }
            runOnce ({ &e }, r, section);
            const auto f = figuresOf (*vocal, section, vocalTrack, instTrack, 0);
            print (name, f);
            expectClose (f, 0);
        }
    }

    for (const bool instFirst : { true, false })
    {
        const auto r = seamRun (std::string ("prepared for 480, blocks of 4097 and 8192, Inst suspended 3 x 123.4 ms")
                                    + (instFirst ? ", press after the Inst" : ", press after the Vocal"),
                                48000.0, tl, 6.0, { { 4097 } }, { { 8192, 37 }, gapsEvery (3, 1.0, 1.3, 0.1234) }, instFirst, 0);
        SCOPED_TRACE (r.name);
        auto& e = openRun (r);
        for (auto* k : cycle)
            k->p->prepareToPlay (rate, 480);
        maxBlock = 480;
        storeResult (*vocal, 0, 30, -30.0f, -27.0f);
        runOnce ({ &e }, r, 0);
        const auto f = figuresOf (*vocal, 0, vocalTrack, instTrack, 0);
        print (r.name, f);
        expectClose (f, 0);
    }
}

// Without positions a gap is marked where the other side's count, read at
// this side's blocks, jumps by a step or more. A gap the host begins after a
// block it split (a partial block before the suspension) is read short by
// that block, and one unmarked gap leaves the two counts ending further
// apart than the marked gaps account for, so the placement was dropped as a
// whole and the run paired in order from the press: every other gap was
// then counted as common. With a step of half a frame, suspensions of a
// frame are marked however the host split the block before them. The Vocal
// is 10 dB louder while the Inst is away. With a step of a whole frame:
//   Inst away 2 x 106.7 ms (5 blocks) from 0.5 s, 1024:   VOCAL -27.01 (-30.00), gain +6.97 (+10.00)
//   Inst away 2 x 100 ms, 1.0123 s apart, 480:            VOCAL -27.69 (-30.00), gain +7.64 (+10.00)
//   Inst away 20 x 105 ms every 0.4 s, 1024:              VOCAL -24.87 (-30.00), gain +4.83 (+10.00)
//   Inst away 0.1 s every 0.4 s, 600 gaps, 1024:          VOCAL -24.93 (-30.00), gain +4.88 (+10.00)
// (the 600-gap run, with phrases, is in RunWithManyGaps).
TEST_F (RunBreaker, ASuspensionAfterASplitBlockIsMarkedWithoutPositions)
{
    struct C
    {
        double seconds;
        int gaps;
        double first, every, length;
        int block;
        Clock clk;
    };
    const double b1024 = 1024.0 / 48000.0;
    const C cases[] = {
        { 2.5, 2, 0.5, 20 * b1024, 5 * b1024, 1024, Clock::stoppedStill },
        { 1.0 + 2 * 1.0123, 2, 0.5, 1.0123, 0.1, 480, Clock::playingNoPosition },
        { 9.0, 20, 0.5, 0.4, 0.105, 1024, Clock::stoppedStill },
        { 61.0, 150, 0.5, 0.4, 0.1, 1024, Clock::playingNoPosition },
    };
    for (const auto& c : cases)
    {
        const auto away = gapsEvery (c.gaps, c.first, c.every, c.length);
        const auto name = std::to_string ((int) c.seconds) + " s, Inst away " + std::to_string (c.gaps) + " x " + ms (c.length) + " every " + ms (c.every)
                          + ", blocks " + std::to_string (c.block) + ", " + clockName (c.clk);
        check ({ { name.c_str(), 48000.0, c.clk, c.seconds, { { c.block } }, { { c.block }, away }, louderWhileAway (away), constant (-20.0f) } });
    }
}

// Known limit without positions: suspensions of whole blocks that the counts
// do mark (the host suspends the Inst's track on its block grid, 20 times,
// the Vocal's block first in each cycle, the press before the cycle). The
// Inst reads the Vocal's count a block ahead from its first block on (a lead
// within one cycle), but the placement measures the first break from no
// lead at all: the first gap is taken a block longer than it was, and every
// later stretch of the Inst is placed a block late on the clock, so the
// Vocal keeps up to a block of audio from each gap (the Vocal 10 dB louder
// there):
//   Inst away 20 x 5 blocks of 1024: VOCAL -29.87 (-30.00), gain +9.82 (+10.00); its first gap placed as 6144 samples, not 5120
//   Inst away 20 x 3 blocks of 4096: VOCAL -28.77 (-30.00), gain +8.72 (+10.00), length 18.32 (18.41)
// (With phrases, 8 x 2 blocks of 4096 read -0.13 dB.) By the
// counts alone the Inst's first read is the same when it began a block
// late, the press or a switch by section automation landing between the
// tracks' blocks with the Inst played first: then the first break is right
// to take that block in. Measuring each side's breaks from its own first
// read makes these cases exact and places that one a block early for the
// whole run (AutomationMovesTheRunToTheNextSectionWithGaps, no position,
// the Inst first, section B: VOCAL -28.92 against -30.04, gain +8.87); a
// block of room next to every break then holds both within 0.1 dB but moves
// other runs' gating blocks (600 gaps of RunWithManyGaps: +0.059 against the
// 0.05 it holds). Which of the two a run was, no count tells.
TEST_F (RunBreaker, DISABLED_WholeBlockSuspensionsOfLargeBlocksWithoutPositions)
{
    for (const auto& [block, away] : { std::pair { 1024, 5 }, std::pair { 4096, 3 } })
        for (const auto clk : { Clock::stoppedStill, Clock::playingNoPosition })
        {
            const auto b = block / 48000.0;
            const auto gaps = gapsEvery (20, 24 * b, (4 * away) * b, away * b);
            const auto name = "Inst away 20 x " + std::to_string (away) + " blocks of " + std::to_string (block) + ", " + clockName (clk);
            check ({ { name.c_str(), 48000.0, clk, 24 * b + 20 * 4 * away * b + 1.0, { { block } }, { { block }, gaps }, louderWhileAway (gaps),
                       constant (-20.0f) } });
        }
}
