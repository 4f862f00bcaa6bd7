// A MATCH run in which the host suspends the Inst's track over and over, as a
// host that suspends a track over every pause does in a long section: 0.1 s
// every 0.4 s, 1100 and 5000 times on the timeline and 600 times without a
// position. No count of breaks changes the result: the gain is libebur128's
// over what both tracks measured, and that of the same run without a gap.
// Each track plays on its own play head; MATCH and the stop go through the
// window's button and the host's transport.

#include "RunPressSeamSupport.h"

namespace
{
struct ManyGaps
{
    Clock clock;
    int gaps;
};

class RunWithManyGaps : public RunPressSeamSession, public testing::WithParamInterface<ManyGaps>
{
};
} // namespace

TEST_P (RunWithManyGaps, ReadsTheSameGainAsWithoutAGap)
{
    const auto c = GetParam();
    const auto seconds = 0.4 * c.gaps + 0.6;
    const auto name = std::to_string (c.gaps) + " Inst gaps of 100 ms every 400 ms, " + clockName (c.clock);
    SCOPED_TRACE (name);

    const auto withGaps = seamRun (name, 48000.0, c.clock, seconds, { b480 }, { b480, gapsEvery (c.gaps, 0.3, 0.4, 0.1) }, true, 0);
    const auto f = playRun (withGaps);
    print (juce::String (name) + ", lead " + juce::String (leadOf()), f);
    expectClose (f, 0);

    const auto without = seamRun ("the same run without a gap, " + clockName (c.clock), 48000.0, c.clock, seconds, { b480 }, { b480 }, true, 0);
    const auto g = playRun (without);
    print (juce::String (without.name.c_str()), g);
    EXPECT_NEAR (f.gain, g.gain, 0.05) << "as without a gap";
}

INSTANTIATE_TEST_SUITE_P (BreaksOfOneSide, RunWithManyGaps,
                          testing::Values (ManyGaps { Clock::timeline, 1100 }, ManyGaps { Clock::timeline, 5000 },
                                           ManyGaps { Clock::playingNoPosition, 600 }),
                          [] (const testing::TestParamInfo<ManyGaps>& info)
                          {
                              return std::string (info.param.clock == Clock::timeline ? "Timeline" : "NoPosition")
                                     + std::to_string (info.param.gaps) + "Gaps";
                          });
