// MATCH runs on the host's timeline whose two sides do not begin on the same
// sample or do not measure the same stretches of the clock: the press on
// either side of each track's block, tracks the host suspends for whole and
// part frames, rates whose 100 ms frame is no whole number of 10 ms pieces,
// blocks from 1 to 8192 samples and split cycles, count-ins that run across
// the timeline's 0 and loops that send it back, in each measurement mode.
// Each track plays on its own play head; MATCH and the stop go through the
// window's button and the host's transport. The reference is libebur128
// over the samples of the clock both tracks measured, taken as one stream
// (gaps left out) and cut to the grid of pieces both sides cut the clock
// into: VOCAL its integrated loudness of the Vocal, INST the Inst's energy
// over the gating blocks in which the Vocal passes both gates, or each
// side's K-weighted (custom weighted) RMS. A loop sends the timeline back;
// the sides follow it on the run's clock, which moves on through the jump,
// and the same bounds hold for those runs.

#include "RunPressSeamSupport.h"

#include <sstream>

namespace
{
class RunOnTheClock : public RunPressSeamSession
{
};

/** "22.05 kHz", "48 kHz". */
std::string khz (double rate)
{
    std::ostringstream out;
    out << rate / 1000.0 << " kHz";
    return out.str();
}

std::string pressName (bool instFirst)
{
    return instFirst ? ", press after the Inst's block" : ", press after the Vocal's block";
}

std::string blocksName (const std::vector<int>& blocks)
{
    if (blocks == splitBlocks)
        return "443+37";
    if (blocks == varyingBlocks)
        return "1..4096";
    return std::to_string (blocks.front());
}

/** `name` suspended `length` seconds from `from` on, as one gap. */
std::string gapName (const char* side, Span gap)
{
    return std::string (side) + " suspended " + ms (gap.from) + ".." + ms (gap.to);
}

SeamRun withHost (SeamRun r, HostTimeline host)
{
    r.host = host;
    return r;
}

SeamRun inMode (SeamRun r, int mode)
{
    r.mode = mode;
    return r;
}
} // namespace

TEST_F (RunOnTheClock, StartsGapsBlocksRatesCountInsAndLoopsReadLibebur128)
{
    const auto tl = Clock::timeline;
    std::vector<SeamRun> runs;

    // The runs the issue measured: the Inst suspended 5 times for 200 ms in
    // 8 s, the press on either side of the Inst's block (read +0.070 and
    // -0.064 dB off); suspended 100 ms every 400 ms, 1000 gaps (VOCAL and
    // INST 0.33 dB under); 8192-sample blocks at low rates, the press
    // between the tracks (up to 0.121 dB off, VOCAL 0.5 dB).
    for (const bool instFirst : { true, false })
        runs.push_back (seamRun ("48 kHz, 480, Inst suspended 5 x 200 ms in 8 s" + pressName (instFirst), 48000.0, tl, 8.0,
                                 { b480 }, { b480, gapsEvery (5, 1.0, 1.4, 0.2) }, instFirst, 0));
    runs.push_back (seamRun ("48 kHz, 480, Inst suspended 100 ms every 400 ms, 1000 gaps" + pressName (true), 48000.0, tl, 400.5,
                             { b480 }, { b480, gapsEvery (1000, 0.25, 0.4, 0.1) }, true, 0));
    for (const double rate : { 32000.0, 24000.0, 22050.0 })
        for (const bool instFirst : { true, false })
            runs.push_back (seamRun (khz (rate) + ", 8192" + pressName (instFirst), rate, tl, 8.0, { { 8192 } }, { { 8192 } }, instFirst, 0));

    // The press on either side of each track's block at every rate, with
    // blocks from 32 to 8192 samples, 10 ms blocks against 1024, and a host
    // that splits each cycle on one track and changes block sizes on the
    // other (22.05 kHz cuts the clock into 20 ms pieces: its frame of 2205
    // samples is no whole number of 10 ms).
    for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const std::pair<std::vector<int>, std::vector<int>> plans[] = {
            { { 32 }, { 32 } }, { { 8192 }, { 8192 } }, { { (int) (rate / 100.0) }, { 1024 } }, { splitBlocks, varyingBlocks },
        };
        for (const auto& [v, i] : plans)
            for (const bool instFirst : { true, false })
                runs.push_back (seamRun (khz (rate) + ", Vocal " + blocksName (v) + ", Inst " + blocksName (i) + pressName (instFirst), rate,
                                         tl, 4.0, { v }, { i }, instFirst, 0));
    }

    // Gaps of whole frames and of part frames (shorter than a piece, than a
    // frame, and past one) on either side, twice in the run, 2.2123 s apart so
    // that the second lies elsewhere on the grid; gaps on both sides that
    // overlap, with unlike blocks; late starts of part and whole frames; a
    // side suspended from before the stop to past it; the stop between the
    // tracks' blocks after gaps.
    for (const bool vocalGaps : { false, true })
        for (const double length : { 0.1, 0.3, 0.0063, 0.013, 0.05, 0.1234, 0.25 })
            for (const bool instFirst : { true, false })
            {
                const std::vector<Span> gaps { { 1.5, 1.5 + length }, { 3.7123, 3.7123 + length } };
                const TrackPlan gapped { b480, gaps }, whole { b480 };
                runs.push_back (seamRun (std::string ("48 kHz, 480, ") + (vocalGaps ? "Vocal" : "Inst") + " suspended twice for " + ms (length)
                                             + pressName (instFirst),
                                         48000.0, tl, 6.0, vocalGaps ? gapped : whole, vocalGaps ? whole : gapped, instFirst, 0));
            }
    const std::vector<Span> vocalGaps { { 1.0, 1.25 }, { 3.0, 3.05 } }, instGaps { { 1.2, 1.33 }, { 2.0, 2.1 }, { 3.02, 3.4 } };
    for (const double rate : { 44100.0, 22050.0 })
        for (const bool instFirst : { true, false })
            for (const int stopAfter : { -1, 0 })
                runs.push_back (seamRun (khz (rate) + ", Vocal 443+37, Inst 1..4096, both suspended, overlapping" + pressName (instFirst)
                                             + (stopAfter == 0 ? ", stop between the tracks" : ""),
                                         rate, tl, 6.0, { splitBlocks, vocalGaps }, { varyingBlocks, instGaps }, instFirst, 0, stopAfter));
    for (const bool instFirst : { true, false })
        runs.push_back (seamRun ("48 kHz, 480, both suspended 1200.0..1237.7 ms and 2000.0..2300.0 ms" + pressName (instFirst), 48000.0, tl, 6.0,
                                 { b480, { { 1.2, 1.2377 }, { 2.0, 2.3 } } }, { b480, { { 1.2, 1.2377 }, { 2.0, 2.3 } } }, instFirst, 0));
    for (const bool vocalLate : { false, true })
        for (const Span late : { Span { 0.0, 0.0153 }, Span { 0.0, 0.2 } })
            for (const bool reactivated : { false, true })
            {
                const TrackPlan lateTrack { b480, { late }, reactivated }, onTime { b480 };
                runs.push_back (seamRun (gapName (vocalLate ? "Vocal" : "Inst", late) + (reactivated ? " (reactivated)" : "") + pressName (true),
                                         48000.0, tl, 6.0, vocalLate ? lateTrack : onTime, vocalLate ? onTime : lateTrack, true, 0));
            }
    // The side that heard the press first is held up (its thread stalls,
    // then catches up) while the other is suspended for part of a piece:
    // the later side on the clock may be the first to play.
    for (const bool instFirst : { true, false })
    {
        runs.push_back (seamRun ("Vocal stalled 0.0..50.0 ms, Inst suspended 0.0..15.3 ms" + pressName (instFirst), 48000.0, tl, 6.0,
                                 { b480, {}, false, { { 0.0, 0.05 } } }, { b480, { { 0.0, 0.0153 } } }, instFirst, 0));
        runs.push_back (seamRun ("Inst stalled 0.0..50.0 ms, Vocal suspended 0.0..15.3 ms" + pressName (instFirst), 48000.0, tl, 6.0,
                                 { b480, { { 0.0, 0.0153 } } }, { b480, {}, false, { { 0.0, 0.05 } } }, instFirst, 0));
    }
    for (const bool instFirst : { true, false })
    {
        runs.push_back (seamRun (gapName ("Inst", { 5.7437, 6.2 }) + ", past the stop" + pressName (instFirst), 48000.0, tl, 6.0,
                                 { b480 }, { b480, { { 5.7437, 6.2 } } }, instFirst, 0));
        runs.push_back (seamRun (gapName ("Vocal", { 5.7437, 6.2 }) + ", past the stop" + pressName (instFirst), 48000.0, tl, 6.0,
                                 { b480, { { 5.7437, 6.2 } } }, { b480 }, instFirst, 0));
    }

    // A Vocal block of 8192 samples that the stop lands after, while the Inst
    // measures on until the Vocal has heard it, at rates whose frame is no
    // whole number of 10 ms (11.025 kHz: 1103 samples, cut into no shorter
    // piece) and at 88.2 kHz, with gaps on both sides.
    for (const double rate : { 11025.0, 88200.0 })
        for (const bool instFirst : { true, false })
            runs.push_back (seamRun (khz (rate) + ", Vocal 8192, Inst 1..4096, both suspended"
                                         + pressName (instFirst) + ", stop between the tracks",
                                     rate, tl, 6.0, { { 8192 }, vocalGaps }, { varyingBlocks, instGaps }, instFirst, 0, 0));

    // Blocks of one sample on one track against 10 ms on the other, across a
    // gap of part of a frame on either side, and on both tracks.
    for (const bool instFirst : { true, false })
    {
        runs.push_back (seamRun ("48 kHz, Vocal 1, Inst 480, Inst suspended 1000.0..1073.7 ms" + pressName (instFirst), 48000.0, tl, 2.0,
                                 { { 1 } }, { b480, { { 1.0, 1.0737 } } }, instFirst, 0));
        runs.push_back (seamRun ("48 kHz, Vocal 480, Inst 1, Vocal suspended 1000.0..1073.7 ms" + pressName (instFirst), 48000.0, tl, 2.0,
                                 { b480, { { 1.0, 1.0737 } } }, { { 1 } }, instFirst, 0));
        runs.push_back (seamRun ("44.1 kHz, Vocal 1, Inst 1, both suspended" + pressName (instFirst), 44100.0, tl, 1.5,
                                 { { 1 }, { { 0.3, 0.3137 } } }, { { 1 }, { { 0.31, 0.32 }, { 0.5, 0.5731 } } }, instFirst, 0));
    }

    // Count-ins: the timeline's 0 lies 2 s (or 3.7 ms, off the grid of
    // pieces) into the run, which begins at negative positions; with gaps
    // and unlike blocks, and at a rate of 20 ms pieces; and a timeline whose
    // 0 lies a million seconds on.
    for (const bool instFirst : { true, false })
    {
        runs.push_back (withHost (seamRun ("count-in, 0 at 2 s, 48 kHz, 480" + pressName (instFirst), 48000.0, tl, 6.0, { b480 }, { b480 },
                                           instFirst, 0),
                                  { true, 2.0 }));
        runs.push_back (withHost (seamRun ("count-in, 0 at 3.7 ms, 44.1 kHz, Vocal 443+37, Inst 1..4096, both suspended" + pressName (instFirst),
                                           44100.0, tl, 6.0, { splitBlocks, vocalGaps }, { varyingBlocks, instGaps }, instFirst, 0),
                                  { true, 0.0037 }));
        runs.push_back (withHost (seamRun ("count-in, 0 at 2 s, 22.05 kHz, 8192" + pressName (instFirst), 22050.0, tl, 6.0, { { 8192 } },
                                           { { 8192 } }, instFirst, 0),
                                  { true, 2.0 }));
        runs.push_back (withHost (seamRun ("count-in, 0 at 1000000 s, 22.05 kHz, Vocal 4096, Inst 1..4096, Vocal suspended" + pressName (instFirst),
                                           22050.0, tl, 6.0, { { 4096 }, { { 1.0, 1.0377 } } }, { varyingBlocks }, instFirst, 0),
                                  { true, 1.0e6 }));
    }

    // Loops: the timeline goes back from 3 s to 1 s into the run (three
    // times in 8 s), or the run begins inside a loop from 0.5 s before the
    // press to 2 s after it; with a count-in too.
    for (const bool instFirst : { true, false })
    {
        runs.push_back (withHost (seamRun ("loop 1 s..3 s, 48 kHz, 480" + pressName (instFirst), 48000.0, tl, 8.0, { b480 }, { b480 },
                                           instFirst, 0),
                                  { false, 0.0, { 1.0, 3.0 } }));
        runs.push_back (withHost (seamRun ("loop -0.5 s..2 s, 44.1 kHz, Vocal 443+37, Inst 1..4096" + pressName (instFirst), 44100.0, tl, 8.0,
                                           { splitBlocks }, { varyingBlocks }, instFirst, 0),
                                  { false, 0.0, { -0.5, 2.0 } }));
        runs.push_back (withHost (seamRun ("loop 1 s..3 s and count-in, 0 at 2 s, 96 kHz, 1024" + pressName (instFirst), 96000.0, tl, 8.0,
                                           { { 1024 } }, { { 1024 } }, instFirst, 0),
                                  { true, 2.0, { 1.0, 3.0 } }));
    }

    // K-RMS and the custom weighting over the gapped, late, low-rate,
    // count-in and loop runs.
    for (const int mode : { 1, 2 })
        for (const bool instFirst : { true, false })
        {
            runs.push_back (inMode (seamRun ("48 kHz, 480, Inst suspended 5 x 200 ms in 8 s" + pressName (instFirst), 48000.0, tl, 8.0, { b480 },
                                             { b480, gapsEvery (5, 1.0, 1.4, 0.2) }, instFirst, 0),
                                    mode));
            runs.push_back (inMode (seamRun ("48 kHz, 480, Vocal suspended twice for 123.4 ms" + pressName (instFirst), 48000.0, tl, 6.0,
                                             { b480, { { 1.5, 1.6234 }, { 3.7123, 3.8357 } } }, { b480 }, instFirst, 0),
                                    mode));
            runs.push_back (inMode (seamRun ("44.1 kHz, Vocal 443+37, Inst 1..4096, both suspended, overlapping" + pressName (instFirst), 44100.0,
                                             tl, 6.0, { splitBlocks, vocalGaps }, { varyingBlocks, instGaps }, instFirst, 0),
                                    mode));
            runs.push_back (inMode (seamRun ("22.05 kHz, 8192" + pressName (instFirst), 22050.0, tl, 8.0, { { 8192 } }, { { 8192 } }, instFirst, 0),
                                    mode));
            runs.push_back (inMode (withHost (seamRun ("count-in, 0 at 2 s, 192 kHz, 32" + pressName (instFirst), 192000.0, tl, 3.0, { { 32 } },
                                                       { { 32 } }, instFirst, 0),
                                              { true, 2.0 }),
                                    mode));
            runs.push_back (inMode (withHost (seamRun ("loop 1 s..3 s, 48 kHz, 480" + pressName (instFirst), 48000.0, tl, 8.0, { b480 },
                                                       { b480 }, instFirst, 0),
                                              { false, 0.0, { 1.0, 3.0 } }),
                                    mode));
        }

    checkRuns (runs);
}

// A run the host's transport stops (the transport link on), whatever the
// host's timeline does once it has stopped: it runs on, stands still, goes
// back to where playback began, or is given no more. The Inst measures until
// the Vocal hears the stop, so with the Inst first in the cycle it measures a
// block of the stopped transport, and with the Vocal suspended across the
// stop it measures the stopped transport until the Vocal's track is played
// again. Blocks the host does not play lie on no place of the clock and take
// nothing from what came before them: the pieces keep their places and the
// run reads libebur128's gain over what both sides played. (A block standing
// still or going back used to end the following of the clock for the whole
// run, which the counts then placed: Vocal away 5 x 200 ms and across the
// stop read +9.665 against +10.003; 4096-sample blocks, the Vocal away 8 x 2
// whole blocks, Inst first, +10.156 when the position went back.)
TEST_F (RunOnTheClock, ATransportStopOfAnyKindLeavesThePiecesTheirPlaces)
{
    const auto tl = Clock::timeline;
    const auto block4096 = 4096.0 / 48000.0;
    const auto wholeBlockGaps = gapsEvery (8, 10.0 * block4096, 10.0 * block4096, 2.0 * block4096);
    auto acrossTheStop = gapsEvery (5, 1.0, 1.4, 0.2);
    acrossTheStop.push_back ({ 7.7, 8.3 });
    std::vector<SeamRun> runs;

    for (const auto stopped : { StoppedHead::runsOn, StoppedHead::standsStill, StoppedHead::backToStart, StoppedHead::missing })
        for (const bool instFirst : { true, false })
        {
            runs.push_back (stoppedWith (seamRun ("48 kHz, 480, Vocal suspended 5 x 200 ms and across the stop" + pressName (instFirst),
                                                  48000.0, tl, 8.0, { b480, acrossTheStop }, { b480 }, instFirst, 0),
                                         stopped));
            runs.push_back (stoppedWith (seamRun ("48 kHz, 480, Inst suspended 5 x 200 ms and across the stop" + pressName (instFirst),
                                                  48000.0, tl, 8.0, { b480 }, { b480, acrossTheStop }, instFirst, 0),
                                         stopped));
            runs.push_back (stoppedWith (seamRun ("48 kHz, 4096, Vocal suspended 8 x 2 whole blocks" + pressName (instFirst), 48000.0, tl,
                                                  8.0, { { 4096 }, wholeBlockGaps }, { { 4096 } }, instFirst, 0),
                                         stopped));
            runs.push_back (stoppedWith (seamRun ("44.1 kHz, Vocal 443+37, Inst 1..4096" + pressName (instFirst), 44100.0, tl, 6.0,
                                                  { splitBlocks }, { varyingBlocks }, instFirst, 0),
                                         stopped));
        }

    for (const int mode : { 1, 2 })
        for (const auto stopped : { StoppedHead::standsStill, StoppedHead::backToStart })
            runs.push_back (inMode (stoppedWith (seamRun ("48 kHz, 480, Vocal suspended 5 x 200 ms and across the stop, press after the Inst's block",
                                                          48000.0, tl, 8.0, { b480, acrossTheStop }, { b480 }, true, 0),
                                                 stopped),
                                    mode));

    checkRuns (runs);
}

// The Inst plays an intro while the Vocal is silent, then the Vocal sings a
// verse a cappella while the host suspends the silent Inst: the sides
// measured only the intro together, in which the Vocal is digital silence.
// libebur128 gives no VOCAL there, and the run leaves the section as it was,
// on the timeline, without a position and with the link off alike, as a run
// that heard only silence on one side throughout does. (The run's silent
// gating blocks used to replace the result: earlier VOCAL -30.00, INST
// -27.00, gain +3.00 became VOCAL -120.00, INST -120.00, gain +0.00.)
TEST_F (RunOnTheClock, AVocalSilentInAllTheSidesMeasuredTogetherLeavesTheSectionAsItWas)
{
    static const Song introThenACappella { 3.0, 100.0, -18.0f, silence, -20.0f, 0.0 };
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const int mode : { 0, 1, 2 })
        {
            auto r = inMode (seamRun ("intro, then the Vocal a cappella and the Inst suspended, " + clockName (clk), 48000.0, clk, 6.0, { b480 },
                                      { b480, { { 3.0, 6.0 } } }, false, -1),
                             mode);
            r.song = &introThenACappella;
            SCOPED_TRACE (r.name + ", " + modeNames[mode]);
            auto& e = openRun (r);
            storeResult (*vocal, 0, 30, -30.0f, -27.0f);
            const auto before = resultOf (*vocal, 0);
            runOnce ({ &e }, r, 0);
            expectSameResult (resultOf (*vocal, 0), before);
        }
}
