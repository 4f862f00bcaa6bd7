// MATCH pressed between the Vocal's and the Inst's block of one host cycle.
// A host plays each track's block in turn in every cycle (or on threads of
// their own), and the message thread's press may land between the two: the
// track whose block came first hears the press one block later than the
// other. That lead lies within the host cycle; it is no late start, and the
// run must give what libebur128 gives over the samples both tracks measured.
// Sung phrases with pauses (digital silence on the Vocal, a quiet bed on the
// Inst) make the gates and the pairing of the two sides' blocks count: sides
// paired a frame apart read up to 0.2 dB off. Real processors, MATCH and STOP
// through the window's button, each track on its own play head, with and
// without a timeline, in each measurement mode.

#include "RunPressSeamSupport.h"

namespace
{
class RunPressSeam : public RunPressSeamSession
{
};

/** The phrases beginning at the press, as a take does when MATCH is
    pressed at the top of a phrase. */
Song fromThePress (Song s)
{
    s.offset = 0.0;
    return s;
}

const Song longFromThePress = fromThePress (longPhrases);
const Song shortFromThePress = fromThePress (shortPhrases);

struct Host
{
    double rate;
    int vocalBlock, instBlock;
    const Song* song;
    double seconds;
};

// The press lands after the Vocal's or after the Inst's block of the cycle
// (the other track then begins one block earlier), at 44.1, 48 and 96 kHz
// with 10 ms blocks, 512-sample blocks under short phrases, and tracks of
// unlike block sizes; with the host's timeline, without a position, and
// with the link off while the host stands still; in each measurement mode.
// LUFS is held to libebur128 over the common span; K-weighted RMS to the
// same reading made from libebur128's K-weighting of the common span; the
// custom weighting weighs both 997 Hz tracks alike, so its gain is the
// K-weighted one and both its levels move from it by one amount. Gain and
// levels within 0.05 dB.
TEST_F (RunPressSeam, APressBetweenTheTracksBlocksOfOneCycleIsNoLateStart)
{
    const Host hosts[] = {
        { 44100.0, 441, 441, &longFromThePress, 8.0 },
        { 48000.0, 480, 480, &longFromThePress, 8.0 },
        { 96000.0, 960, 960, &longFromThePress, 8.0 },
        { 48000.0, 512, 512, &shortFromThePress, 6.0 },
        { 48000.0, 256, 1024, &longFromThePress, 8.0 },
    };

    for (const auto& h : hosts)
        for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
            for (const bool pressAfterInst : { false, true })
                for (const int mode : { 0, 1, 2 })
                {
                    const auto r = seamRun (rateName (h.rate) + ", blocks " + std::to_string (h.vocalBlock) + "/"
                                                + std::to_string (h.instBlock) + ", " + clockName (clk) + ", press after the "
                                                + (pressAfterInst ? "Inst's" : "Vocal's") + " block",
                                            h.rate, clk, h.seconds, { { h.vocalBlock } }, { { h.instBlock } }, pressAfterInst,
                                            0, -1, h.song, mode);
                    const auto name = juce::String (r.name.c_str()) + ", " + modeNames[mode];
                    SCOPED_TRACE (name);
                    const auto f = playRun (r);
                    print (name, f);

                    const auto& late = pressAfterInst ? instTrack : vocalTrack;
                    const auto& early = pressAfterInst ? vocalTrack : instTrack;
                    ASSERT_FALSE (late.played.empty());
                    ASSERT_FALSE (early.played.empty());
                    EXPECT_EQ (early.played.front().first, press) << "the track after the press hears it at once";
                    EXPECT_GT (late.played.front().first, press) << "the track whose block came first hears it later";
                    EXPECT_LE (late.played.front().first - press, std::max (h.vocalBlock, h.instBlock)) << "within the cycle";

                    expectClose (f, mode, 0.05);
                    EXPECT_NEAR (vocalTrack.lastGainDb, f.gain, 0.02) << "the gain reaches the output";
                }
}
} // namespace
