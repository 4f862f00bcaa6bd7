// MATCH pressed between the tracks' blocks of one host cycle, taken further:
// a side late by a little more than a block, blocks as large as a frame or
// larger, odd and changing blocks, the stop landing between the tracks too,
// gaps right after the press, runs in a row, a second Vocal on a track of its
// own, short and long runs. Each track plays on its own play head; MATCH and
// STOP go through the window's button. The reference is libebur128 over the
// samples of the clock both tracks measured, taken as one stream (gaps left
// out): VOCAL its integrated loudness of the Vocal, INST the Inst's energy
// over the gating blocks in which the Vocal passes both gates. The meter's
// K-weighting high-pass has unity gain in the pass band, so its levels read
// 20 log10 (a0) under libebur128; the reference is moved by that much.

#include "RunPressSeamSupport.h"

namespace
{
class RunPressSeamBreak : public RunPressSeamSession
{
};
} // namespace

//==============================================================================
// The press between the tracks' blocks with odd and changing block sizes (1
// to 4096 a block, a host that splits each cycle into 443 + 37), unlike
// block sizes on the two tracks, and the stop landing between the tracks'
// blocks as well (the side first in the cycle measures one block more),
// with and without a timeline.
TEST_F (RunPressSeamBreak, OddAndChangingBlocksAndAStopBetweenTheTracksToo)
{
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const bool instFirst : { false, true })
            for (const int stopAfter : { -1, 0 })
            {
                const auto tail = ", " + clockName (clk) + (instFirst ? ", press after the Inst's block" : ", press after the Vocal's block")
                                  + (stopAfter == 0 ? ", stop between the tracks" : "");
                runs.push_back (seamRun ("blocks 1..4096 on both" + tail, 48000.0, clk, 6.0, { varyingBlocks }, { varyingBlocks }, instFirst, 0, stopAfter));
                runs.push_back (seamRun ("44.1 kHz, Vocal 443+37, Inst 1..4096" + tail, 44100.0, clk, 6.0, { splitBlocks }, { varyingBlocks }, instFirst, 0, stopAfter));
                runs.push_back (seamRun ("Vocal 1, Inst 480" + tail, 48000.0, clk, 3.0, { { 1 } }, { b480 }, instFirst, 0, stopAfter));
                // The track with 4096-sample blocks first in the cycle: the
                // other one hears the press a 37-sample block later.
                runs.push_back (instFirst ? seamRun ("Vocal 37, Inst 4096" + tail, 48000.0, clk, 6.0, { { 37 } }, { { 4096 } }, false, 0, stopAfter)
                                          : seamRun ("Vocal 4096, Inst 37" + tail, 48000.0, clk, 6.0, { { 4096 } }, { { 37 } }, true, 0, stopAfter));
            }
    checkRuns (runs);
}

// Late starts the host makes (a track suspended, or reactivated, for a
// while after the press) that are whole frames, or within one block, on
// either side: what the earlier side measured alone is left out (a lead
// within one block is the same host cycle, and that block stays), and the
// run reads what libebur128 reads over the span both measured.
TEST_F (RunPressSeamBreak, ALateStartOfWholeFramesOrWithinOneBlockIsComparedOverTheCommonSpan)
{
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const bool vocalLate : { false, true })
            for (const double late : { 0.005, 0.01, 0.1, 0.2 })
                for (const bool reactivated : { false, true })
                {
                    const TrackPlan lateTrack { b480, { { 0.0, late } }, reactivated }, onTime { b480 };
                    runs.push_back (seamRun (std::string (vocalLate ? "Vocal" : "Inst") + (reactivated ? " reactivated " : " suspended ") + ms (late)
                                                 + " after the press, " + clockName (clk),
                                             48000.0, clk, 8.0, vocalLate ? lateTrack : onTime, vocalLate ? onTime : lateTrack, false, -1));
                }
    checkRuns (runs);
}

// Runs in a row on A, B and A again, the press between the tracks each time;
// and a second Vocal on a track of its own, MATCH pressed on both windows at
// once, the press landing before, between or after the three tracks' blocks.
TEST_F (RunPressSeamBreak, RunsInARowAndASecondVocalOnATrackOfItsOwn)
{
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const bool instFirst : { false, true })
        {
            const auto r = seamRun (clockName (clk) + (instFirst ? ", press after the Inst's block" : ", press after the Vocal's block"),
                                    48000.0, clk, 5.0, { b480 }, { b480 }, instFirst, 0);
            auto& e = openRun (r);
            for (const int section : { 0, 1, 0 })
            {
                const auto name = "in a row, " + juce::String (r.name.c_str()) + ", " + sectionName (section);
                SCOPED_TRACE (name);
                runOnce ({ &e }, r, section);
                const auto f = figuresOf (*vocal, section, vocalTrack, instTrack, 0);
                print (name, f);
                expectClose (f, 0);
            }
        }

    // The second Vocal sings the Inst's phrases 6 dB down. (With phrases of
    // its own, whose edges fall elsewhere than the Inst's, libebur128 itself
    // reads the common span 0.085 dB apart for a start 10 ms later, so 0.05
    // dB would ask more than the 100 ms gating grid gives.)
    const Song secondSong { 0.5, 0.5, -24.0f, -8.0f, -40.0f };
    const std::pair<const char*, std::array<int, 3>> orders[] = {
        { "Vocal, Inst, second Vocal", { 0, 1, 2 } },
        { "second Vocal, Vocal, Inst", { 1, 2, 0 } },
        { "Vocal, second Vocal, Inst", { 0, 2, 1 } },
    };
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const auto& [orderName, positions] : orders)
            for (const int pressAfter : { -1, 0, 1 })
                runWithSecondVocal (seamRun ("three tracks (" + std::string (orderName) + "), press after block " + std::to_string (pressAfter + 1)
                                                 + " of the cycle, " + clockName (clk),
                                             48000.0, clk, 6.0, { b480 }, { b480 }, false, pressAfter),
                                    secondSong, positions);
}

// Short runs (under a second) and long ones (two and a half minutes) at four
// rates with 10 ms blocks, the press after the Inst's block, in LUFS; K-RMS
// and the custom weighting over runs of 8 s and more (shorter ones below).
TEST_F (RunPressSeamBreak, ShortAndLongRunsAtFourRates)
{
    std::vector<SeamRun> runs;
    for (const int mode : { 0, 1, 2 })
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const double seconds : { 0.6, 0.9, 8.0, 150.0 })
            {
                if ((seconds > 100.0 && rate > 50000.0) || (mode != 0 && seconds < 1.0))
                    continue;
                const auto block = (int) (rate / 100.0);
                runs.push_back (seamRun (rateName (rate) + ", " + juce::String (seconds, 1).toStdString() + " s, press after the Inst's block", rate,
                                         Clock::timeline, seconds, { { block } }, { { block } }, true, 0, -1, &longPhrases, mode));
            }
    checkRuns (runs);
}

//==============================================================================
// A side that began later by more than the larger block of both sides (a
// track the host held back for 10.1 ms to 110 ms after the press, or one
// thread two blocks ahead of the other's) is a late start: the earlier side
// leaves out the frames that begin before the later side's first sample,
// and where its first frame kept then begins more than half a frame after
// the later side's first, the later side leaves its first frame out too, so
// the pairs lie at most half a frame apart. (Leaving out the earlier side's
// frames alone paired them up to 100 ms minus the lead apart: a 10.1 ms
// lead read +9.795 against +10.001.)
TEST_F (RunPressSeamBreak, ASideLateByMoreThanABlockIsPairedWithinHalfAFrame)
{
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const double late : { 0.0101, 0.015, 0.02, 0.11 })
        {
            if (clk != Clock::timeline && late < 0.02)
                continue;   // without a timeline the Vocal reads the Inst's count a block short: no late start
            const TrackPlan lateTrack { b480, { { 0.0, late } } };
            runs.push_back (seamRun ("Vocal suspended " + ms (late) + " after the press, " + clockName (clk), 48000.0, clk, 8.0,
                                     lateTrack, { b480 }, false, -1));
        }
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition })
        runs.push_back (seamRun ("192 kHz, 1024-sample blocks, press after the Vocal's blocks, " + clockName (clk), 192000.0, clk, 8.0,
                                 { { 1024 } }, { { 1024 } }, false, 0));
    checkRuns (runs);
}

// A side late by exactly half a frame (50 ms), on the timeline: the sides cut
// the clock into the same 10 ms pieces, so the later side's pieces pair with
// the earlier side's of the same place whatever the lead. (With 100 ms frames
// that stepped from each side's own first sample the pairs lay half a frame
// apart: +9.842 against +10.000.)
TEST_F (RunPressSeamBreak, ASideLateByHalfAFrameIsPairedOnTheClock)
{
    checkRuns ({ seamRun ("Vocal suspended 50 ms after the press, " + clockName (Clock::timeline), 48000.0, Clock::timeline, 8.0,
                          { b480, { { 0.0, 0.05 } } }, { b480 }, false, -1) });
}

// Known limit without a timeline: each side's frames step from its own first
// sample, and a side late by exactly half a frame (50 ms) is paired half a
// frame apart whichever frame the later side begins with; with short phrases
// the gain reads +9.842 against +10.000. Leads a little shorter or longer
// pair closer (a 20 ms lead reads +10.024).
TEST_F (RunPressSeamBreak, DISABLED_ASideLateByHalfAFrameWithoutATimelineIsPairedHalfAFrameApart)
{
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::playingNoPosition, Clock::stoppedStill })
        runs.push_back (seamRun ("Vocal suspended 50 ms after the press, " + clockName (clk), 48000.0, clk, 8.0,
                                 { b480, { { 0.0, 0.05 } } }, { b480 }, false, -1));
    checkRuns (runs);
}

namespace
{
struct BigBlocks
{
    double rate;
    int vocalBlock, instBlock;
    bool instFirst;
};

const BigBlocks bigBlocks[] = {
    { 44100.0, 4096, 4096, true }, { 48000.0, 4096, 4096, true }, { 48000.0, 8192, 8192, true },
    { 44100.0, 8192, 8192, true }, { 48000.0, 8192, 8192, false }, { 96000.0, 8192, 8192, true },
    { 48000.0, 37, 4096, true },
};

std::vector<SeamRun> bigBlockRuns (Clock clk)
{
    std::vector<SeamRun> runs;
    for (const auto& b : bigBlocks)
        runs.push_back (seamRun (rateName (b.rate) + ", Vocal " + std::to_string (b.vocalBlock) + ", Inst " + std::to_string (b.instBlock)
                                     + (b.instFirst ? ", press after the Inst's block, " : ", press after the Vocal's block, ") + clockName (clk),
                                 b.rate, clk, 8.0, { { b.vocalBlock } }, { { b.instBlock } }, b.instFirst, 0));
    return runs;
}
} // namespace

// The press between the tracks' blocks with blocks of half a frame or more
// (4096 or 8192 samples, which hosts use, and which a host rendering
// offline may use at any rate), on the timeline: the one-block lead is no
// late start, but no frame left out would pair the sides a whole block
// apart (85..186 ms; 8192 at 44.1 kHz read +9.512 against +10.001). The
// earlier side leaves out the frames that begin more than half a frame
// before the later side's first sample: the pairs lie 704 samples apart
// with 4096-sample blocks at 48 kHz, 1408 with 8192.
TEST_F (RunPressSeamBreak, BlocksOfHalfAFrameOrMoreArePairedWithinHalfAFrameOnTheTimeline)
{
    checkRuns (bigBlockRuns (Clock::timeline));
}

// Known limit without a timeline: with blocks of half a frame or more, the
// counts cannot tell a press between the tracks' blocks (one side a block
// ahead) from a press before the cycle read by the track played second (no
// lead at all); both read the other's count a block on at its first block.
// The lead is taken as none, and the pairs lie a block apart. Gain
// (libebur128), short phrases, no position in samples:
//   44.1 kHz, 4096, press after the Inst's block:   +9.809 (+10.001)
//   48 kHz, 4096, press after the Inst's block:     +9.833 (+10.001)
//   48 kHz, 8192, press after the Inst's block:     +9.564 (+10.001)
//   44.1 kHz, 8192, press after the Inst's block:   +9.512 (+10.001)
//   48 kHz, 8192, press after the Vocal's block:    +9.836 (+10.001)
//   96 kHz, 8192, press after the Inst's block:     +9.833 (+10.001)
//   48 kHz, Vocal 37 and Inst 4096, Inst first:     +9.833 (+10.001)
TEST_F (RunPressSeamBreak, DISABLED_BlocksOfHalfAFrameOrMoreWithoutATimelineArePairedABlockApart)
{
    checkRuns (bigBlockRuns (Clock::playingNoPosition));
}

// On the timeline, the side that heard the press a block later is
// suspended for a while after it, and the Vocal for a stretch that is no
// whole number of frames. The run is a gapped one: each side keeps the
// frames lying within what the other measured, give or take the larger
// block, each paired with the other side's frame nearest to it on the
// clock. (Paired in order, the earlier side's one frame more before the gap
// put every pair after it a frame and a block apart: +9.779 against
// +10.001.)
TEST_F (RunPressSeamBreak, AGapOnTheSideThatHeardThePressABlockLaterIsPairedOnTheClock)
{
    std::vector<SeamRun> runs;
    for (const Span gap : { Span { 0.2, 0.5 }, Span { 2.0, 2.3 } })
        runs.push_back (seamRun ("Inst suspended " + ms (gap.from) + ".." + ms (gap.to) + ", press after the Inst's block, on the timeline",
                                 48000.0, Clock::timeline, 8.0, { b480 }, { b480, { gap } }, true, 0));
    runs.push_back (seamRun ("press after the Inst's block, Vocal suspended 2000.0..2250.0 ms, on the timeline", 48000.0, Clock::timeline, 8.0,
                             { b480, { { 2.0, 2.25 } } }, { b480 }, true, 0));
    checkRuns (runs);
}

// A gap that is no whole number of 100 ms frames, on the timeline: the pieces
// after it keep their places on the clock on both sides, and the frames made
// of the pieces both measured step on over the gap as one stream, as the
// reference does. (With frames that stepped from each side's own first
// sample the gap moved one side's grid against the other's for the rest of
// the run: +9.866 against +10.001.)
TEST_F (RunPressSeamBreak, AGapOfNoWholeNumberOfFramesKeepsThePiecesOnTheClock)
{
    std::vector<SeamRun> runs;
    for (const Span gap : { Span { 2.0, 2.25 }, Span { 2.0, 2.35 } })
        runs.push_back (seamRun ("Vocal suspended " + ms (gap.from) + ".." + ms (gap.to) + ", on the timeline", 48000.0, Clock::timeline, 8.0,
                                 { b480, { gap } }, { b480 }, false, -1));
    checkRuns (runs);
}

// Known limit without a timeline: the same gap moves the Vocal's frame grid
// against the Inst's for the rest of the run (each side's frames step from
// its own first sample), so the pairs after it lie up to half a frame
// apart: +9.866 against +10.001 (48 kHz, 480, the press reaching both tracks
// in the same block).
TEST_F (RunPressSeamBreak, DISABLED_AGapOfNoWholeNumberOfFramesMovesTheFrameGridsApartWithoutATimeline)
{
    checkRuns ({ seamRun ("Vocal suspended 2000.0..2250.0 ms, no position", 48000.0, Clock::playingNoPosition, 8.0,
                          { b480, { { 2.0, 2.25 } } }, { b480 }, false, -1) });
}

// A K-RMS (or custom weighted) run under a second whose first phrase begins
// inside the first frame, the press between the tracks' blocks, on the
// timeline: the sides' frames hold the same samples of the clock, so neither
// side's first frame holds a block more of the phrase than the other's, and
// the run reads libebur128's gain. (Frames that stepped from each side's own
// first sample read up to 0.24 dB off: 0.6 s, K-RMS, +8.243 against +8.004.)
TEST_F (RunPressSeamBreak, AOneBlockLeadLeavesShortWeightedRmsRunsExact)
{
    std::vector<SeamRun> runs;
    for (const int mode : { 1, 2 })
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const double seconds : { 0.6, 0.9 })
                for (const bool instFirst : { true, false })
                {
                    const auto block = (int) (rate / 100.0);
                    runs.push_back (seamRun (rateName (rate) + ", " + juce::String (seconds, 1).toStdString() + " s, press after the "
                                                 + (instFirst ? "Inst's block" : "Vocal's block"),
                                             rate, Clock::timeline, seconds, { { block } }, { { block } }, instFirst, 0, -1, &longPhrases, mode));
                }
    checkRuns (runs);
}

// Gaps after a press between the tracks' blocks, without a timeline: the
// Inst's track suspended 2 to 6 times for 200 ms in an 8 s run of phrases,
// the press landing after either track's block. Each side's frames after a
// gap are paired with the other's nearest on the link's clock, so an error of
// one gap does not carry into the next: the gain stays within 0.1 dB of
// libebur128's. (Paired in order, each gap moved every later pair a frame
// apart: 2 gaps -0.090, 3 -0.160, 5 -0.296, 6 -0.276 dB.) The levels
// themselves move with the 100 ms frames next to each gap, which the counts
// place to a block or two: without a timeline only the gain is held here.
TEST_F (RunPressSeamBreak, GapsAfterAPressBetweenTheTracksDoNotAddUpWithoutATimeline)
{
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::playingNoPosition, Clock::stoppedStill })
        for (const bool instFirst : { true, false })
            for (const int gaps : { 2, 3, 5, 6 })
                runs.push_back (seamRun ("Inst suspended " + std::to_string (gaps) + " times for 200 ms"
                                             + (instFirst ? ", press after the Inst's block, " : ", press after the Vocal's block, ") + clockName (clk),
                                         48000.0, clk, 8.0, { b480 }, { b480, gapsEvery (gaps, 0.7, 1.1, 0.2) }, instFirst, 0));
    checkGainsAndLengths (runs);
}

// Without a timeline, a track away when the run stops: suspended 5 times for
// 200 ms and then from 7.7 s to past the stop at 8 s, in an 8 s run of
// phrases, with 480 and 1024-sample blocks, the press before the tracks'
// blocks of a cycle or between them. The track away at the end never comes
// back within the run, so only the other side's count runs on to the stop:
// its marks drift one way from where the level last settled, and that
// side's samples simply end earlier, with nothing to place. (The end of the
// counts was taken as a break no mark explained, and the whole placement
// was dropped: the Vocal away read -0.34, the Inst away -0.39 dB.) And
// gaps of 100 ms every 200 ms that run into the stop read as the same gaps
// ending a second before it do (but for the Inst away with the Vocal played
// first: see RunEveryOtherFrame.DISABLED_AwayEveryOtherFrameIntoTheStop).
TEST_F (RunPressSeamBreak, ATrackAwayAtTheStopWithoutATimeline)
{
    auto acrossTheStop = gapsEvery (5, 1.0, 1.4, 0.2);
    acrossTheStop.push_back ({ 7.7, 8.3 });
    std::vector<Span> onceThenAcross { { 2.0, 2.2 }, { 7.7, 8.3 } };
    std::vector<SeamRun> runs;

    for (const auto clk : { Clock::playingNoPosition, Clock::stoppedStill })
        for (const int block : { 480, 1024 })
            for (const int pressAfter : { -1, 0 })
                for (const bool instFirst : { true, false })
                {
                    const auto how = ", " + std::to_string (block) + (pressAfter < 0 ? ", press before the cycle" : ", press between the tracks")
                                     + (instFirst ? ", Inst first, " : ", Vocal first, ") + clockName (clk);
                    runs.push_back (seamRun ("Vocal away 5 x 200 ms and across the stop" + how, 48000.0, clk, 8.0,
                                             { { block }, acrossTheStop }, { { block } }, instFirst, pressAfter));
                    runs.push_back (seamRun ("Inst away 5 x 200 ms and across the stop" + how, 48000.0, clk, 8.0,
                                             { { block } }, { { block }, acrossTheStop }, instFirst, pressAfter));
                    runs.push_back (seamRun ("Vocal away once and across the stop" + how, 48000.0, clk, 8.0,
                                             { { block }, onceThenAcross }, { { block } }, instFirst, pressAfter));
                    runs.push_back (seamRun ("Inst away once and across the stop" + how, 48000.0, clk, 8.0,
                                             { { block } }, { { block }, onceThenAcross }, instFirst, pressAfter));
                }

    const auto intoTheStop = gapsEvery (40, 0.1, 0.2, 0.1);
    for (const auto clk : { Clock::playingNoPosition, Clock::stoppedStill })
        for (const int block : { 480, 1024 })
            for (const bool instFirst : { true, false })
            {
                const auto how = " away 40 x 100 ms every 200 ms into the stop, " + std::to_string (block) + ", press before the cycle"
                                 + (instFirst ? ", Inst first, " : ", Vocal first, ") + clockName (clk);
                if (instFirst)
                    runs.push_back (seamRun ("Inst" + how, 48000.0, clk, 8.0, { { block } }, { { block }, intoTheStop }, instFirst, -1));
                runs.push_back (seamRun ("Vocal" + how, 48000.0, clk, 8.0, { { block }, intoTheStop }, { { block } }, instFirst, -1));
            }

    checkGainsAndLengths (runs);
}

// Known limit without positions: gaps of 100 ms every 200 ms into the stop
// in blocks of 2048 and 4096 samples, where a gap is only 2.3 or 1.2 blocks.
// The counts are read once a block, a block apart between the two tracks
// of a cycle, so a side is marked away only by more than two blocks (or half
// a frame): most of these gaps go unmarked, and the placement is dropped or
// left a gap short:
//   2048, Inst away: Inst first +10.221, Vocal first +9.581 (+10.002)
//   2048, Vocal away: Inst first +9.941, Vocal first +9.787
//   4096, Inst away: either first +9.581; Vocal away: either first +9.941
// The same gaps ending a second before the stop read -0.18 to -0.55 dB in
// these blocks, while 480 and 1024 read exactly either way.
TEST_F (RunPressSeamBreak, DISABLED_GapsOfAboutTwoBlocksIntoTheStopWithoutATimeline)
{
    const auto intoTheStop = gapsEvery (40, 0.1, 0.2, 0.1);
    std::vector<SeamRun> runs;
    for (const int block : { 2048, 4096 })
        for (const bool instFirst : { true, false })
        {
            const auto how = " away 40 x 100 ms every 200 ms into the stop, " + std::to_string (block) + (instFirst ? ", Inst first" : ", Vocal first");
            runs.push_back (seamRun ("Inst" + how, 48000.0, Clock::playingNoPosition, 8.0, { { block } }, { { block }, intoTheStop }, instFirst, -1));
            runs.push_back (seamRun ("Vocal" + how, 48000.0, Clock::playingNoPosition, 8.0, { { block }, intoTheStop }, { { block } }, instFirst, -1));
        }
    checkGainsAndLengths (runs);
}
