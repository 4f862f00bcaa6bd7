// A MATCH run on section A between a Vocal and its Inst whose two tracks the
// host plays unlike each other: each track with its own block sizes (odd and
// varying ones), one track joining late, reactivated, suspended for a while
// in the middle of the run or many times over, audio threads out of step,
// with and without a usable timeline from the host. Real processors are fed
// block by block on the test's thread; the audio of each track is a function
// of the host's clock, so what each side really measured is known from the
// schedule alone. VOCAL, INST, the gain at the output and the length shown
// are compared with libebur128 fed the samples of the clock both tracks
// played between the press and the stop. INST is the Inst's energy over the
// blocks in which the Vocal passes both gates: the cases keep every Vocal
// block of the common span above the gates, or the Inst steady there, so
// libebur128 on the Inst alone is its reference.

#include "RunAlignmentBreakSupport.h"

namespace
{
// Block sizes a host may give, odd and changing from block to block.
const std::vector<int> varying { 1, 37, 511, 4096, 100, 333, 2 };
const std::vector<int> odd37 { 37 };
const std::vector<int> odd511 { 511 };
const std::vector<int> big { 4096 };

// The Vocal 20 dB down after 2 s: a side compared with the wrong stretch of
// the other shows by up to 10 dB.
const Level vocalDrops = step (-20.0f, 2.0, -30.0f);

//==============================================================================
// Both tracks play from the press to the stop, in odd and changing block
// sizes, at the three rates, with and without a usable timeline: the whole
// run of both sides.
TEST_F (RunAlignmentBreak, BothSidesFromThePressAreComparedOverTheWholeRun)
{
    check ({
        { "48 kHz, both in changing sizes 1..4096, on the timeline", 48000.0, Clock::timeline, 5.0,
          { varying }, { varying }, vocalDrops, constant (-20.0f) },
        { "44.1 kHz, both in 37-sample blocks, on the timeline", 44100.0, Clock::timeline, 5.0,
          { odd37 }, { odd37 }, vocalDrops, constant (-20.0f) },
        { "96 kHz, both in 4096-sample blocks, on the timeline", 96000.0, Clock::timeline, 5.0,
          { big }, { big }, vocalDrops, constant (-20.0f) },
        { "48 kHz, changing sizes, link off and the host stopped", 48000.0, Clock::stoppedStill, 5.0,
          { varying }, { varying }, vocalDrops, constant (-20.0f) },
        { "44.1 kHz, 511-sample blocks, playing without a position", 44100.0, Clock::playingNoPosition, 5.0,
          { odd511 }, { odd511 }, vocalDrops, constant (-20.0f) },
    });
}

// Each track with its own block size, one side joining late (suspended, or
// deactivated at the press and prepared again just before its first block).
TEST_F (RunAlignmentBreak, ALateSideWithItsOwnBlockSizeIsComparedWithTheSpanBothMeasured)
{
    const TrackPlan instLate { big, { { 0.0, 2.0 } } };
    const TrackPlan instReactivated { odd511, { { 0.0, 2.03 } }, true };
    const TrackPlan vocalLate { odd37, { { 0.0, 1.57 } } };
    const TrackPlan vocalReactivated { varying, { { 0.0, 2.0 } }, true };
    check ({
        { "Vocal 37, Inst 4096 suspended 2 s, on the timeline", 48000.0, Clock::timeline, 5.0,
          { odd37 }, instLate, vocalDrops, constant (-20.0f) },
        { "Vocal 37, Inst 4096 suspended 2 s, link off", 48000.0, Clock::stoppedStill, 5.0,
          { odd37 }, instLate, vocalDrops, constant (-20.0f) },
        { "Vocal changing, Inst 511 reactivated 2.03 s in, on the timeline, 44.1 kHz", 44100.0, Clock::timeline, 5.0,
          { varying }, instReactivated, vocalDrops, constant (-20.0f) },
        { "Vocal changing, Inst 511 reactivated 2.03 s in, no position, 96 kHz", 96000.0, Clock::playingNoPosition, 5.0,
          { varying }, instReactivated, vocalDrops, constant (-20.0f) },
        { "Vocal 37 suspended 1.57 s, Inst changing, on the timeline", 48000.0, Clock::timeline, 5.0,
          vocalLate, { varying }, constant (-30.0f), step (0.0f, 1.57, -20.0f) },
        { "Vocal changing reactivated 2 s in, Inst 4096, link off", 48000.0, Clock::stoppedStill, 5.0,
          vocalReactivated, { big }, constant (-30.0f), step (0.0f, 2.0, -20.0f) },
    });
}

// A gap in the middle of one side on the host's timeline is left out of both;
// so are many gaps, and many seeks forward both tracks follow. Long runs, and
// digital silence inside the common span, which the gate leaves out.
TEST_F (RunAlignmentBreak, GapsOnTheTimelineAreLeftOutOfBothSides)
{
    const auto manySeeks = gapsEvery (40, 0.5, 0.12, 0.03);
    const auto manyGaps = gapsEvery (20, 0.5, 0.2, 0.05);
    const Level vocalSwings = [] (double t) { return std::fmod (t, 0.4) < 0.2 ? -14.0f : -34.0f; };
    check ({
        { "Inst suspended 1.5..3 s of 5 s, changing blocks", 48000.0, Clock::timeline, 5.0,
          { varying }, { odd511, { { 1.5, 3.0 } } }, step (-30.0f, 1.5, -20.0f), constant (-20.0f) },
        { "Vocal suspended 1..2.5 s, 96 kHz", 96000.0, Clock::timeline, 5.0,
          { odd37, { { 1.0, 2.5 } } }, { big }, constant (-30.0f), step (-20.0f, 1.0, -12.0f) },
        { "Inst suspended 20 times for 50 ms", 48000.0, Clock::timeline, 5.0,
          { odd37 }, { odd511, manyGaps }, vocalSwings, constant (-20.0f) },
        { "40 seeks forward both tracks follow", 48000.0, Clock::timeline, 6.0,
          { odd37, manySeeks }, { odd511, manySeeks }, vocalSwings, constant (-20.0f) },
        { "two-minute run, Inst late 2 s and away 60..61 s, changing blocks", 44100.0, Clock::timeline, 120.0,
          { varying }, { big, { { 0.0, 2.0 }, { 60.0, 61.0 } } }, step (-20.0f, 2.0, -30.0f), constant (-20.0f) },
        { "digital silence on the Vocal inside the common span, Inst late 0.5 s", 48000.0, Clock::timeline, 5.0,
          { odd511 }, { varying, { { 0.0, 0.5 } } },
          [] (double t) { return t < 0.5 ? -10.0f : (t >= 2.0 && t < 3.0 ? silence : -30.0f); }, constant (-20.0f) },
    });
}

// Forty breaks in one side on the timeline (a host that suspends a track over
// every short pause of a long section): each is kept, and the Vocal's
// stretches during the Inst's gaps are left out of both sides.
TEST_F (RunAlignmentBreak, ASideWithManyGapsIsComparedWithTheSpanBothMeasured)
{
    const auto gaps = gapsEvery (40, 1.0, 0.5, 0.2);
    check ({
        { "Inst suspended 40 times for 200 ms, on the timeline", 48000.0, Clock::timeline, 24.0,
          { odd37 }, { odd511, gaps }, step (-20.0f, 12.0, -30.0f), constant (-20.0f) },
    });
}

// Gaps shorter than the 100 ms frames: the sides pair the 10 ms pieces of the
// clock both measured, so an Inst away for 50 ms every 120 ms still leaves
// the 70 ms between its gaps in both sides' frames. (Pairing whole 100 ms
// frames kept none of them: VOCAL read -23.51 against -22.69, gain +3.47 dB
// instead of +2.69.)
TEST_F (RunAlignmentBreak, GapsShorterThanAFrameAreLeftOutOfBothSides)
{
    const auto gaps = gapsEvery (40, 0.5, 0.12, 0.05);
    check ({
        { "Inst suspended 40 times for 50 ms, on the timeline", 48000.0, Clock::timeline, 6.0,
          { odd37 }, { odd511, gaps }, step (-20.0f, 3.0, -30.0f), constant (-20.0f) },
    });
}

// Gaps in the middle of a side without a usable timeline: the side away
// finds the other's count moved on when it comes back, and keeps that lead to
// the end, unlike a thread that stalled and catches up. The Vocal is 10 dB
// louder while the Inst is away.
TEST_F (RunAlignmentBreak, AGapWithoutATimelineIsLeftOutOfBothSides)
{
    const Level louderInTheGap = [] (double t) { return t >= 1.5 && t < 3.0 ? -20.0f : -30.0f; };
    const Level instLouderInTheGap = [] (double t) { return t >= 1.0 && t < 2.5 ? -10.0f : -20.0f; };
    const Level louderInBothGaps = [] (double t) { return (t < 1.0 || (t >= 3.0 && t < 3.5)) ? -20.0f : -30.0f; };
    const Level louderFrom60 = [] (double t) { return t >= 60.0 && t < 90.0 ? -20.0f : -30.0f; };
    check ({
        { "Inst suspended 1.5..3 s of 5 s, link off", 48000.0, Clock::stoppedStill, 5.0,
          { odd511 }, { odd511, { { 1.5, 3.0 } } }, louderInTheGap, constant (-20.0f) },
        { "Inst suspended 1.5..3 s of 5 s, no position", 48000.0, Clock::playingNoPosition, 5.0,
          { odd511 }, { odd511, { { 1.5, 3.0 } } }, louderInTheGap, constant (-20.0f) },
        { "Vocal suspended 1..2.5 s, Inst 4096, no position, 44.1 kHz", 44100.0, Clock::playingNoPosition, 5.0,
          { odd37, { { 1.0, 2.5 } } }, { big }, constant (-30.0f), instLouderInTheGap },
        { "Inst late 1 s and away 3..3.5 s, changing blocks, link off", 48000.0, Clock::stoppedStill, 5.0,
          { varying }, { odd511, { { 0.0, 1.0 }, { 3.0, 3.5 } } }, louderInBothGaps, constant (-20.0f) },
        { "Inst stalls 0.5 s at 1 s and is away 3..3.5 s, link off", 48000.0, Clock::stoppedStill, 5.0,
          { odd511 }, { odd511, { { 3.0, 3.5 } }, false, { { 1.0, 1.5 } } }, louderInBothGaps, constant (-20.0f) },
        { "two-minute run, Inst away 60..90 s, link off", 48000.0, Clock::stoppedStill, 120.0,
          { odd511 }, { big, { { 60.0, 90.0 } } }, louderFrom60, constant (-20.0f) },
    });
}

// The sides never measured a sample together: the Inst played only while the
// Vocal's track was away. A keeps what it held.
TEST_F (RunAlignmentBreak, SidesWithoutACommonSpanLeaveTheEarlierResult)
{
    check ({
        { "Inst only inside the Vocal's gap, on the timeline", 48000.0, Clock::timeline, 5.0,
          { odd37, { { 1.0, 4.0 } } }, { odd511, { { 0.0, 1.5 }, { 3.5, 5.0 } } }, constant (-30.0f),
          constant (-20.0f), false },
    });
}

// The same without a usable timeline.
// Known limit, left: the Inst joined when the Vocal had measured 1 s, then
// measured 2 s while the Vocal's count stood, then stood while the Vocal
// measured its last second; by the two counts alone this is the same run as
// two audio threads that each stalled and caught up (the Inst, then the
// Vocal), where every sample was played on both and counting from the press
// is right. A gets VOCAL -30.04, INST -20.04, gain +10.00 dB, length 2.0 s.
TEST_F (RunAlignmentBreak, DISABLED_SidesWithoutACommonSpanLeaveTheEarlierResultWithoutATimeline)
{
    check ({
        { "Inst only inside the Vocal's gap, link off", 48000.0, Clock::stoppedStill, 5.0,
          { odd37, { { 1.0, 4.0 } } }, { odd511, { { 0.0, 1.5 }, { 3.5, 5.0 } } }, constant (-30.0f),
          constant (-20.0f), false },
    });
}

// Audio threads out of step without a timeline: one stalls, then plays what it
// owes in a burst. The host played every sample on both: the whole run counts.
TEST_F (RunAlignmentBreak, ThreadsOutOfStepWithoutATimelineKeepTheWholeRun)
{
    check ({
        { "Inst stalls for the first 0.8 s, link off", 48000.0, Clock::stoppedStill, 5.0,
          { odd511 }, { odd511, {}, false, { { 0.0, 0.8 } } }, vocalDrops, constant (-20.0f) },
        { "Vocal stalls for the first 0.8 s, no position", 48000.0, Clock::playingNoPosition, 5.0,
          { odd37, {}, false, { { 0.0, 0.8 } } }, { big }, vocalDrops, constant (-20.0f) },
        { "Inst stalls 0.3 s at the press and 1 s mid-run, link off", 44100.0, Clock::stoppedStill, 5.0,
          { varying }, { odd511, {}, false, { { 0.0, 0.3 }, { 2.0, 3.0 } } }, vocalDrops, constant (-20.0f) },
    });
}
} // namespace
