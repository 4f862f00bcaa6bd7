// MATCH runs between a Vocal and its Inst whose host gives no usable timeline
// (the transport link off with the host stopped, so the position stands
// still, or playing without a position in samples), where the two sides are
// placed on one clock only by what each read of the other's count at its
// blocks. The host suspends one track or both for a while, at different
// times, many times over, at the start and at the end of the run, in blocks
// from 1 to 8192 samples, while the other track's audio thread stalls and
// catches up, over runs of ten minutes and more, and over runs that follow
// each other on one section or on two. The Vocal is 10 dB louder while the
// Inst is away (and the Inst 10 dB louder while the Vocal is away), so a
// stretch one side measured alone and counted as common shows in VOCAL or
// INST. The reference is libebur128 over the samples of the clock both tracks
// played between the press and the stop.

#include "RunAlignmentBreakSupport.h"

namespace
{
const std::vector<int> odd37 { 37 };
const std::vector<int> odd511 { 511 };
const std::vector<int> big { 4096 };
const std::vector<int> huge { 8192 };
const std::vector<int> tiny { 32 };
const std::vector<int> varying { 1, 37, 511, 4096, 100, 333, 2 };
const std::vector<int> oddVarying { 1, 4095, 7, 8191, 333, 2048, 13 };
const std::vector<int> oddSmall { 37, 911, 3, 160 };

/** `base` dB, `base + 10` inside any of the spans. */
Level louderIn (std::vector<Span> spans, float base = -30.0f)
{
    return [spans = std::move (spans), base] (double t)
    {
        for (const auto& s : spans)
            if (t >= s.from && t < s.to)
                return base + 10.0f;
        return base;
    };
}

class RunCountBreak : public RunAlignmentBreak
{
protected:
    /** Runs in a row in one session, each on its section, each compared with
        libebur128 over its own common span. */
    void checkInARow (const std::vector<std::pair<AlignCase, int>>& runs)
    {
        auto& e = openFor (runs.front().first);
        std::vector<bool> seeded (16, false);
        for (const auto& [c, section] : runs)
        {
            SCOPED_TRACE (c.name);
            SectionResult before {};
            const auto now = runOn (e, c, section, ! seeded[(size_t) section], before);
            seeded[(size_t) section] = true;
            compare (c, before, now);
        }
    }
};

//==============================================================================
// What the placement by counts handles: both tracks suspended together, one
// side away while the other's thread stalls inside its gap, stalls on both
// in turn before a gap, odd block sizes up to 8191 on the side that plays on.
TEST_F (RunCountBreak, GapsThePlacementHandlesWithoutATimeline)
{
    check ({
        { "both tracks suspended together 2..3 s, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511, { { 2.0, 3.0 } } }, { odd511, { { 2.0, 3.0 } } }, step (-20.0f, 3.0, -30.0f), constant (-20.0f) },
        { "Vocal away 1..3 s while the Inst stalls 1.5..2.5 s, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511, { { 1.0, 3.0 } } }, { odd511, {}, false, { { 1.5, 2.5 } } }, constant (-30.0f),
          louderIn ({ { 1.0, 3.0 } }, -20.0f) },
        { "Vocal stalls 1..1.5 s, Inst stalls 2..2.5 s, Inst away 3.5..4.5 s, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511, {}, false, { { 1.0, 1.5 } } }, { odd511, { { 3.5, 4.5 } }, false, { { 2.0, 2.5 } } },
          louderIn ({ { 3.5, 4.5 } }), constant (-20.0f) },
        { "Vocal odd 3..911 away 2..3 s, Inst odd 1..8191, 96 kHz, no position", 96000.0, Clock::playingNoPosition, 6.0,
          { oddSmall, { { 2.0, 3.0 } } }, { oddVarying }, constant (-30.0f), louderIn ({ { 2.0, 3.0 } }, -20.0f) },
    });
}

// One gap of the Inst from one block to 210 ms, around the 100 ms frame and
// the smallest step the counts mark, and twenty gaps of 100 ms. The one-block
// gap is not marked either, but moves VOCAL by less than 0.1 dB.
TEST_F (RunCountBreak, GapsOfAFrameOrMoreWithoutATimeline)
{
    std::vector<AlignCase> cases;
    static const std::vector<std::pair<const char*, double>> lengths {
        { "one 511-sample block", 511.0 / 48000.0 }, { "100 ms", 0.1 }, { "101 ms", 0.101 }, { "150 ms", 0.15 },
        { "200 ms", 0.2 }, { "210 ms", 0.21 } };
    static std::vector<std::string> names;
    names.clear();
    for (const auto& [what, seconds] : lengths)
        names.push_back (std::string ("Inst away ") + what + " at 2 s, link off");
    for (size_t k = 0; k < lengths.size(); ++k)
    {
        const Span gap { 2.0, 2.0 + lengths[k].second };
        cases.push_back ({ names[k].c_str(), 48000.0, Clock::stoppedStill, 5.0, { odd511 }, { odd511, { gap } },
                           louderIn ({ gap }), constant (-20.0f) });
    }
    const auto g100 = gapsEvery (20, 0.5, 0.25, 0.1);
    cases.push_back ({ "Inst away 20 times for 100 ms, link off", 48000.0, Clock::stoppedStill, 6.0,
                       { odd511 }, { odd511, g100 }, louderIn (g100), constant (-20.0f) });
    check (cases);
}

// Twelve minutes with the Inst away for five of them: the Vocal's side marks
// the long drift at doubling steps.
TEST_F (RunCountBreak, LongRunWithALongGapWithoutATimeline)
{
    check ({
        { "12-minute run, Inst 4096 away 100..400 s, link off", 44100.0, Clock::stoppedStill, 720.0,
          { odd511 }, { big, { { 100.0, 400.0 } } }, louderIn ({ { 100.0, 400.0 } }), constant (-20.0f) },
    });
}

// Two minutes with 8192-sample blocks on the side away and 32 on the other:
// the side with small blocks uses up its marks on the other's big blocks, but
// the side away keeps its few, which place it.
TEST_F (RunCountBreak, TwoMinutesWithBigBlocksOnTheSideAwayWithoutATimeline)
{
    check ({
        { "2-minute run, Vocal 32, Inst 8192 away 60..70 s, 44.1 kHz, link off", 44100.0, Clock::stoppedStill, 120.0,
          { tiny }, { huge, { { 60.0, 70.0 } } }, louderIn ({ { 60.0, 70.0 } }), constant (-20.0f) },
    });
}

// 500 gaps of 100 ms every 250 ms: the Inst's side keeps 501 marks, under the
// 512 it has room for.
TEST_F (RunCountBreak, FiveHundredGapsOf100msWithoutATimeline)
{
    const auto gaps = gapsEvery (500, 0.5, 0.25, 0.1);
    check ({
        { "Inst away 500 times for 100 ms, link off", 48000.0, Clock::stoppedStill, 126.0,
          { odd511 }, { odd511, gaps }, louderIn (gaps), constant (-20.0f) },
    });
}

// A second run right after a first on the same section, and runs on two
// sections in a row: each run is placed by its own counts.
TEST_F (RunCountBreak, RunsInARowWithoutATimeline)
{
    const AlignCase gapped { "A: Inst away 1.5..3 s, link off", 48000.0, Clock::stoppedStill, 5.0,
                             { odd511 }, { odd511, { { 1.5, 3.0 } } }, louderIn ({ { 1.5, 3.0 } }), constant (-20.0f) };
    const AlignCase plain { "A again: no gap, link off", 48000.0, Clock::stoppedStill, 5.0,
                            { odd511 }, { odd511 }, step (-20.0f, 2.0, -30.0f), constant (-20.0f) };
    const AlignCase vocalGap { "A again: Vocal away 1..2 s, link off", 48000.0, Clock::stoppedStill, 5.0,
                               { odd511, { { 1.0, 2.0 } } }, { odd511 }, constant (-30.0f), louderIn ({ { 1.0, 2.0 } }, -20.0f) };
    const AlignCase onB { "B: Inst away 2..2.5 s, link off", 48000.0, Clock::stoppedStill, 5.0,
                          { odd511 }, { odd511, { { 2.0, 2.5 } } }, louderIn ({ { 2.0, 2.5 } }, -25.0f), constant (-15.0f) };
    checkInARow ({ { gapped, 0 }, { plain, 0 }, { vocalGap, 0 }, { gapped, 0 }, { onB, 1 }, { gapped, 0 } });
}

TEST_F (RunCountBreak, RunsInARowWithoutAPosition)
{
    const AlignCase gapped { "A: Inst away 1.5..3 s, no position", 48000.0, Clock::playingNoPosition, 5.0,
                             { odd511 }, { odd511, { { 1.5, 3.0 } } }, louderIn ({ { 1.5, 3.0 } }), constant (-20.0f) };
    const AlignCase plain { "A again: no gap, no position", 48000.0, Clock::playingNoPosition, 5.0,
                            { odd511 }, { odd511 }, step (-20.0f, 2.0, -30.0f), constant (-20.0f) };
    const AlignCase onB { "B: Vocal away 2..3 s, no position", 48000.0, Clock::playingNoPosition, 5.0,
                          { odd37, { { 2.0, 3.0 } } }, { odd511 }, constant (-25.0f), louderIn ({ { 2.0, 3.0 } }, -15.0f) };
    checkInARow ({ { gapped, 0 }, { plain, 0 }, { onB, 1 }, { gapped, 0 } });
}

// Several gaps of one side, and big blocks on either side: each gap is
// placed, the other side playing on while it is away again does not undo it.
TEST_F (RunCountBreak, SeveralGapsOfOneSideAndBigBlocksWithoutATimeline)
{
    const std::vector<Span> three { { 1.0, 1.5 }, { 2.5, 3.0 }, { 4.0, 4.5 } };
    const auto g150 = gapsEvery (20, 0.5, 0.25, 0.15);
    check ({
        { "Inst away 3 times for 0.5 s, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511 }, { odd511, three }, louderIn (three), constant (-20.0f) },
        { "Vocal away 3 times for 0.5 s, no position", 44100.0, Clock::playingNoPosition, 6.0,
          { odd37, three }, { odd511 }, constant (-30.0f), louderIn (three, -20.0f) },
        { "Inst away 20 times for 150 ms, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511 }, { odd511, g150 }, louderIn (g150), constant (-20.0f) },
        { "Vocal 32, Inst 8192 away 2..3 s, 44.1 kHz, link off", 44100.0, Clock::stoppedStill, 6.0,
          { tiny }, { huge, { { 2.0, 3.0 } } }, louderIn ({ { 2.0, 3.0 } }), constant (-20.0f) },
        { "Vocal odd 1..8191, Inst odd 3..911 away 2..3 s, 48 kHz, link off", 48000.0, Clock::stoppedStill, 6.0,
          { oddVarying }, { oddSmall, { { 2.0, 3.0 } } }, louderIn ({ { 2.0, 3.0 } }), constant (-20.0f) },
        { "2-minute run, Vocal 8192, Inst 32 away 60..70 s, 44.1 kHz, link off", 44100.0, Clock::stoppedStill, 120.0,
          { huge }, { tiny, { { 60.0, 70.0 } } }, louderIn ({ { 60.0, 70.0 } }), constant (-20.0f) },
    });
}

// Ten minutes with a host that suspends the Inst for 150 ms every 1.5 s.
TEST_F (RunCountBreak, TenMinutesOfShortGapsWithoutATimeline)
{
    const auto gaps = gapsEvery (400, 1.0, 1.5, 0.15);
    check ({
        { "10-minute run, Inst away 400 times for 150 ms, link off", 44100.0, Clock::stoppedStill, 605.0,
          { odd511 }, { odd511, gaps }, louderIn (gaps), constant (-20.0f) },
    });
}

//==============================================================================
// Known limits of placing the sides by their counts alone. Numbers: code
// (libebur128).

// Gaps on both sides, and a side away at the end. By the counts, the Vocal
// away and then the Inst away for as long is the same run as the Vocal's
// thread stalling and catching up (every sample played on both), and a side
// away at the end is the same as the other's thread running ahead when the
// run stopped; the counts are then left as from the press (a side that began
// late still left out), as before:
//   Vocal away 1..2, Inst away 3..4 of 6, link off:  VOCAL -25.40 (-30.00), INST -15.40 (-20.00), length 5.00 (4.00)
//   same, Vocal 37 / Inst 4096, no position:         VOCAL -25.40 (-30.00), INST -15.40 (-20.00), length 5.00 (4.00)
//   Inst away 0..1 s and 5..6 s (end), link off:     VOCAL -25.18 (-30.00), gain +5.13 (+10.00)
//   Vocal away 0..1 s, Inst away 5..6 s, link off:   VOCAL -25.85 (-30.00), INST -15.85 (-20.00), length 5.00 (4.00)
//   Inst away 2..3 s and 5..6 s (end), link off:     VOCAL -24.69 (-30.00), gain +4.64 (+10.00)
//   Vocal away 1..2, Inst away 1.5..3, link off:     VOCAL -25.07 (-30.00), INST -16.88 (-20.00), gain +8.19 (+10.00), length 4.50 (4.00)
//   Vocal 8192 away 1..2 s, Inst 32 away 3.5..4.5 s: VOCAL -25.40 (-30.00), INST -15.40 (-20.00), length 5.00 (4.00)
TEST_F (RunCountBreak, DISABLED_GapsOnBothSidesAndAtTheEndWithoutATimeline)
{
    check ({
        { "Vocal away 1..2 s, Inst away 3..4 s of 6, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511, { { 1.0, 2.0 } } }, { odd511, { { 3.0, 4.0 } } }, louderIn ({ { 3.0, 4.0 } }),
          louderIn ({ { 1.0, 2.0 } }, -20.0f) },
        { "Vocal 37 away 1..2 s, Inst 4096 away 3..4 s of 6, no position", 48000.0, Clock::playingNoPosition, 6.0,
          { odd37, { { 1.0, 2.0 } } }, { big, { { 3.0, 4.0 } } }, louderIn ({ { 3.0, 4.0 } }),
          louderIn ({ { 1.0, 2.0 } }, -20.0f) },
        { "Inst away 0..1 s and at the end 5..6 s, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511 }, { odd511, { { 0.0, 1.0 }, { 5.0, 6.0 } } }, louderIn ({ { 0.0, 1.0 }, { 5.0, 6.0 } }),
          constant (-20.0f) },
        { "Vocal away 0..1 s, Inst away at the end 5..6 s, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511, { { 0.0, 1.0 } } }, { odd511, { { 5.0, 6.0 } } }, louderIn ({ { 5.0, 6.0 } }),
          louderIn ({ { 0.0, 1.0 } }, -20.0f) },
        { "Inst away 2..3 s and at the end 5..6 s, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511 }, { odd511, { { 2.0, 3.0 }, { 5.0, 6.0 } } }, louderIn ({ { 2.0, 3.0 }, { 5.0, 6.0 } }),
          constant (-20.0f) },
        { "Vocal away 1..2 s, Inst away 1.5..3 s (overlapping), link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511, { { 1.0, 2.0 } } }, { odd511, { { 1.5, 3.0 } } }, louderIn ({ { 2.0, 3.0 } }),
          louderIn ({ { 1.0, 1.5 } }, -20.0f) },
        { "Vocal 8192 away 1..2 s, Inst 32 away 3.5..4.5 s, 44.1 kHz, link off", 44100.0, Clock::stoppedStill, 6.0,
          { huge, { { 1.0, 2.0 } } }, { tiny, { { 3.5, 4.5 } } }, louderIn ({ { 3.5, 4.5 } }),
          louderIn ({ { 1.0, 2.0 } }, -20.0f) },
    });
}

// A gap next to a stall. The side's jump is followed by the catch-up of a
// thread (its own or the other's), so the level after it comes back and the
// jump is not taken; or the other side had fallen behind when this one went
// away, so the level before the jump is not the settled one. The counts are
// left as from the press:
//   Vocal away 1..2 while the Inst stalls 0.5..1.5, no position: INST -15.40 (-20.00), gain +14.65 (+10.00)
//   Inst away 2..2.5 inside its own stall 1..2.8, link off:      VOCAL -27.34 (-30.00), gain +7.29 (+10.00)
//   Inst away 2..2.3 while the Vocal stalls 1.5..3, link off:    VOCAL -28.28 (-30.00), gain +8.24 (+10.00)
//   Inst away 1..2, stalls 2..2.5 right after, link off:         VOCAL -25.40 (-30.00), gain +5.35 (+10.00)
//   Vocal away 1..2, stalls 2..2.5 right after, no position:     INST -15.40 (-20.00), gain +14.65 (+10.00)
TEST_F (RunCountBreak, DISABLED_GapsNextToStallsWithoutATimeline)
{
    check ({
        { "Vocal away 1..2 s while the Inst stalls 0.5..1.5 s, no position", 48000.0, Clock::playingNoPosition, 6.0,
          { odd37, { { 1.0, 2.0 } } }, { odd511, {}, false, { { 0.5, 1.5 } } }, constant (-30.0f),
          louderIn ({ { 1.0, 2.0 } }, -20.0f) },
        { "Inst away 2..2.5 s inside its own stall 1..2.8 s, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511 }, { odd511, { { 2.0, 2.5 } }, false, { { 1.0, 2.8 } } }, louderIn ({ { 2.0, 2.5 } }),
          constant (-20.0f) },
        { "Inst away 2..2.3 s while the Vocal stalls 1.5..3 s, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511, {}, false, { { 1.5, 3.0 } } }, { odd511, { { 2.0, 2.3 } } }, louderIn ({ { 2.0, 2.3 } }),
          constant (-20.0f) },
        { "Inst away 1..2 s, stalls 2..2.5 s right after, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511 }, { odd511, { { 1.0, 2.0 } }, false, { { 2.0, 2.5 } } }, louderIn ({ { 1.0, 2.0 } }),
          constant (-20.0f) },
        { "Vocal away 1..2 s, stalls 2..2.5 s right after, no position", 48000.0, Clock::playingNoPosition, 6.0,
          { odd37, { { 1.0, 2.0 } }, false, { { 2.0, 2.5 } } }, { odd511 }, constant (-30.0f),
          louderIn ({ { 1.0, 2.0 } }, -20.0f) },
    });
}

// A side of 8192-sample blocks away while the other plays in 32: the values
// are right, but the length is short by about one big block (the counts are
// read a block at a time, and the frames next to the break are dropped):
//   Vocal 8192, Inst 32 away 2..3 s, 44.1 kHz, link off:    length 4.84 (5.00)
//   Vocal 32 away 2..3 s, Inst 8192, 44.1 kHz, no position: length 4.84 (5.00)
TEST_F (RunCountBreak, DISABLED_TheOtherSidesBigBlocksShortenTheLengthWithoutATimeline)
{
    check ({
        { "Vocal 8192, Inst 32 away 2..3 s, 44.1 kHz, link off", 44100.0, Clock::stoppedStill, 6.0,
          { huge }, { tiny, { { 2.0, 3.0 } } }, louderIn ({ { 2.0, 3.0 } }), constant (-20.0f) },
        { "Vocal 32 away 2..3 s, Inst 8192, 44.1 kHz, no position", 44100.0, Clock::playingNoPosition, 6.0,
          { tiny, { { 2.0, 3.0 } } }, { huge }, constant (-30.0f), louderIn ({ { 2.0, 3.0 } }, -20.0f) },
    });
}

// Gaps under the 100 ms step the counts mark: not marked, counted as played.
//   Inst away 50 ms at 2 s of 5, link off:  VOCAL -29.64 (-30.00), gain +9.59 (+10.00)
//   Inst away 99 ms at 2 s of 5, link off:  VOCAL -29.27 (-30.00), gain +9.23 (+10.00)
//   Inst away 20 times for 50 ms, link off: VOCAL -25.73 (-30.00), gain +5.68 (+10.00)
TEST_F (RunCountBreak, DISABLED_GapsShorterThanTheMarkedStepWithoutATimeline)
{
    const auto g50 = gapsEvery (20, 0.5, 0.25, 0.05);
    check ({
        { "Inst away 50 ms at 2 s, link off", 48000.0, Clock::stoppedStill, 5.0,
          { odd511 }, { odd511, { { 2.0, 2.05 } } }, louderIn ({ { 2.0, 2.05 } }), constant (-20.0f) },
        { "Inst away 99 ms at 2 s, link off", 48000.0, Clock::stoppedStill, 5.0,
          { odd511 }, { odd511, { { 2.0, 2.099 } } }, louderIn ({ { 2.0, 2.099 } }), constant (-20.0f) },
        { "Inst away 20 times for 50 ms, link off", 48000.0, Clock::stoppedStill, 6.0,
          { odd511 }, { odd511, g50 }, louderIn (g50), constant (-20.0f) },
    });
}

// Six hundred gaps: a side's marks of the other's count, and the room the
// take-over places them in, grow with the run off the audio thread, so no
// count of breaks changes the result. (Past 512 marks the placement used to
// fail as a whole and the run was counted from the press: VOCAL -23.42
// against -30.00, gain +3.38 against +10.00.)
TEST_F (RunCountBreak, SixHundredGapsOf100msWithoutATimeline)
{
    const auto gaps = gapsEvery (600, 0.5, 0.25, 0.1);
    check ({
        { "Inst away 600 times for 100 ms, link off", 48000.0, Clock::stoppedStill, 151.0,
          { odd511 }, { odd511, gaps }, louderIn (gaps), constant (-20.0f) },
    });
}

} // namespace
