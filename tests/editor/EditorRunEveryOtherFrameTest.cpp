// Runs without positions, placed only by the two sides' counts, whose exact
// places leave little or nothing in common: a track away every other frame
// up to the stop, and short runs with gaps, against libebur128 over the
// samples both sides measured. All are known limits, kept disabled with
// their numbers.

#include "RunPressSeamSupport.h"

namespace
{
class RunEveryOtherFrame : public RunPressSeamSession
{
protected:
    /** Prints every run; the gain within `gain` dB of libebur128's, the
        length the common span. A run whose common span is shorter than a
        gating block must give no result (the section keeps -30/-27). */
    void check (const std::vector<SeamRun>& runs, double gain = 0.1)
    {
        for (const auto& r : runs)
        {
            const auto name = juce::String (r.name.c_str()) + ", " + modeNames[r.mode];
            SCOPED_TRACE (name);
            const auto f = playRun (r);
            print (name + ", lead " + juce::String (leadOf()), f);
            if (f.lengthRef < 0.4)
            {
                EXPECT_NEAR (f.vocal, -30.0, 1.0e-3) << "no gating block in common: no result";
                continue;
            }
            EXPECT_NEAR (f.gain, f.instRef - f.vocalRef, gain);
            EXPECT_NEAR (f.length, f.lengthRef, 0.1) << "the length is the common span";
        }
    }
};

std::string how (Clock clk, int block, bool instFirst, int pressAfter, double rate)
{
    return ", " + rateName (rate) + ", " + std::to_string (block) + (pressAfter < 0 ? ", press before the cycle" : ", press between the tracks")
           + (instFirst ? ", Inst first, " : ", Vocal first, ") + clockName (clk);
}
} // namespace

// Short runs with a few gaps on one side: common spans of 0.4 to 1.2 s.
// Of 384 runs about 200 are more than 0.1 dB off (up to 6 dB with
// 4096-sample blocks, 0.1 to 2.4 dB with 480 and the press between the
// tracks), and 13 whose common span is shorter than a gating block (away
// 0.2-0.8 s of 1 s, the press between the tracks) give a result where they
// should leave the section as it was.
TEST_F (RunEveryOtherFrame, DISABLED_ShortRunsWithGaps)
{
    struct Pattern
    {
        const char* name;
        double seconds;
        std::vector<Span> gaps;
    };
    const std::vector<Pattern> patterns {
        { "0.8 s, away 0.2-0.3 and 0.5-0.6", 0.8, { { 0.2, 0.3 }, { 0.5, 0.6 } } },
        { "1.0 s, away 0.25-0.45 and 0.65-0.8", 1.0, { { 0.25, 0.45 }, { 0.65, 0.8 } } },
        { "1.0 s, away 0.2-0.8", 1.0, { { 0.2, 0.8 } } },
        { "1.2 s, away 0.15-0.35, 0.55-0.75", 1.2, { { 0.15, 0.35 }, { 0.55, 0.75 } } },
        { "1.5 s, away 100 ms every 200 ms from 0.1", 1.5, gapsEvery (7, 0.1, 0.2, 0.1) },
        { "2.0 s, away 100 ms every 200 ms from 0.15", 2.0, gapsEvery (9, 0.15, 0.2, 0.1) },
        { "2.0 s, away 150 ms every 250 ms from 0.1", 2.0, gapsEvery (7, 0.1, 0.25, 0.15) },
        { "0.6 s, away 0.25-0.35", 0.6, { { 0.25, 0.35 } } },
    };
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::playingNoPosition, Clock::stoppedStill })
        for (const int block : { 480, 1024, 4096 })
            for (const int pressAfter : { -1, 0 })
                for (const bool instFirst : { true, false })
                    for (const auto& p : patterns)
                    {
                        const auto h = how (clk, block, instFirst, pressAfter, 48000.0);
                        runs.push_back (seamRun (std::string ("Inst ") + p.name + h, 48000.0, clk, p.seconds, { { block } }, { { block }, p.gaps }, instFirst, pressAfter));
                        runs.push_back (seamRun (std::string ("Vocal ") + p.name + h, 48000.0, clk, p.seconds, { { block }, p.gaps }, { { block } }, instFirst, pressAfter));
                    }
    check (runs);
}

// A track away 100 ms every 200 ms up to the stop of an 8 s run, at 44.1,
// 48 and 96 kHz, blocks of 32 to 1024, the press before the cycle or
// between the tracks, either track first. The track played second in a
// cycle reads the other's block of that cycle, so the counts place each
// one-frame stretch a block off, and it then holds no whole frame of the
// other side: every sample is taken as played on both. 140 of 292 runs are
// more than 0.1 dB off: the Inst away reads -0.42 with the Vocal first (and
// with the Inst first in blocks of 32, 37 and 511), -0.40 with the press
// between the tracks, down to -1.04 (44.1 kHz, 1024, press between the
// tracks, Vocal first); the Vocal away with the press between the tracks
// +0.11 to +0.25. Taking frames a block past each break where the exact
// places leave less than a gating block fixed the 480 and 1024-sample runs
// at 48 kHz but read up to 1.03 dB off with the Inst on its own phrases.
TEST_F (RunEveryOtherFrame, DISABLED_AwayEveryOtherFrameIntoTheStop)
{
    const auto intoTheStop = gapsEvery (40, 0.1, 0.2, 0.1);
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::playingNoPosition, Clock::stoppedStill })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const int block : { 32, 37, 480, 511, 1024 })
                for (const int pressAfter : { -1, 0 })
                    for (const bool instFirst : { true, false })
                    {
                        const auto h = how (clk, block, instFirst, pressAfter, rate);
                        runs.push_back (seamRun ("Inst away 40 x 100 ms every 200 ms into the stop" + h, rate, clk, 8.0, { { block } }, { { block }, intoTheStop }, instFirst, pressAfter));
                        runs.push_back (seamRun ("Vocal away 40 x 100 ms every 200 ms into the stop" + h, rate, clk, 8.0, { { block }, intoTheStop }, { { block } }, instFirst, pressAfter));
                    }
    for (const int mode : { 1, 2 })
        for (const bool instFirst : { true, false })
            for (const int pressAfter : { -1, 0 })
            {
                const auto h = how (Clock::playingNoPosition, 480, instFirst, pressAfter, 48000.0);
                runs.push_back (seamRun ("Inst away 40 x 100 ms every 200 ms into the stop" + h, 48000.0, Clock::playingNoPosition, 8.0, { { 480 } }, { { 480 }, intoTheStop }, instFirst, pressAfter, -1, &shortPhrases, mode));
                runs.push_back (seamRun ("Vocal away 40 x 100 ms every 200 ms into the stop" + h, 48000.0, Clock::playingNoPosition, 8.0, { { 480 }, intoTheStop }, { { 480 } }, instFirst, pressAfter, -1, &shortPhrases, mode));
            }
    check (runs);
}

// The same with the Inst on its own phrases (1.2 s / 0.8 s), where the gain
// depends on which frames are paired, not only on their being aligned (with
// the shared phrases it is +10 dB over any aligned pairs). Where the exact
// places keep only 5 or 10 of the 40 frames, those few make the result:
// +0.18 (44.1 kHz with 480, 48 kHz with 1024) and +0.12 (96 kHz with
// 1024), the track away played first; the other runs read within 0.031 dB.
TEST_F (RunEveryOtherFrame, DISABLED_AwayEveryOtherFrameWithTheInstOnItsOwnPhrases)
{
    const auto intoTheStop = gapsEvery (40, 0.1, 0.2, 0.1);
    std::vector<SeamRun> runs;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 480, 511, 1024 })
            for (const bool instFirst : { true, false })
            {
                const auto h = how (Clock::playingNoPosition, block, instFirst, -1, rate);
                auto a = seamRun ("Inst (own phrases) away 40 x 100 ms every 200 ms into the stop" + h, rate, Clock::playingNoPosition, 8.0, { { block } }, { { block }, intoTheStop }, instFirst, -1);
                auto b = seamRun ("Vocal away 40 x 100 ms every 200 ms into the stop, Inst on own phrases" + h, rate, Clock::playingNoPosition, 8.0, { { block }, intoTheStop }, { { block } }, instFirst, -1);
                a.instSong = b.instSong = &longPhrases;
                runs.push_back (a);
                runs.push_back (b);
            }
    check (runs);
}
