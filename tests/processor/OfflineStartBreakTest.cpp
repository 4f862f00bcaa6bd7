// MATCH is armed on each Vocal while the host stands with the transport link
// on; then an offline render that the message thread does not keep pace
// with. Each Vocal makes its start in its own first playing block; an Inst
// the host plays before a Vocal in each cycle has played that audio already,
// and takes it first from the copy it kept. Each section's gain, VOCAL, INST
// and span are checked against libebur128 over the two tracks' streams of
// the blocks the Vocal measured it in (the Inst's audio of the same places
// of the clock).

#include "SongSupport.h"

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace qvn::test;
using namespace qvn::test::song;

namespace
{
using OfflineStartBreak = ProcessorTest;

} // namespace

//==============================================================================
namespace
{
struct RenderCase
{
    std::string name;
    int vocals = 1;
    int vocalsBeforeInst = 0;     // the rest play after the Inst in each cycle
    int prepared = 1024;          // the block size the instances were prepared for
    int block = 1024;             // the block size the render plays
    bool instHalves = false;      // the host plays the Inst's block of each cycle in two halves, one after
                                  // the other (Ardour splits a plug-in's cycle at its automation's points)
    bool vocalHalves = false;     // the same for the Vocals
    bool mono = false;            // the Inst's bus is mono
    double automationAt = -1.0;   // the section automation moves each Vocal on one section then
    double loopAfter = -1.0;      // the render loops back to its start then
    bool control = true;          // the same render with the Vocals first is played to compare
};

/** The render played through; gives each Vocal's gain of its section. */
std::vector<float> renderArmed (const RenderCase& c, bool check = true)
{
    Render r (c.vocals, c.prepared);

    if (c.mono)
        r.monoInst();

    earlierResults (r);

    for (size_t k = 0; k < r.s.vocals.size(); ++k)
        armMatch (r.vocal (k), sectionOf (k));

    r.offline (true);
    r.block = c.block;
    r.vocalsBeforeInst = c.vocalsBeforeInst;
    r.instHalves = c.instHalves;
    r.vocalHalves = c.vocalHalves;
    r.playing = true;
    r.position = 0;

    if (c.loopAfter > 0.0)
        r.loopLength = (std::int64_t) std::llround (c.loopAfter * rate / c.block) * c.block;

    if (c.automationAt > 0.0)
    {
        r.cycles (c.automationAt);

        for (size_t k = 0; k < r.s.vocals.size(); ++k)
            setParam (r.vocal (k), ids::section, (float) sectionOf (k + 1));
    }

    r.cycles (3.6 - std::max (c.automationAt, 0.0));
    r.stopAndLand();

    std::vector<float> gains;

    for (size_t k = 0; k < r.s.vocals.size(); ++k)
    {
        SCOPED_TRACE ("Vocal " + std::to_string (k + 1));
        auto& v = r.vocal (k);
        EXPECT_EQ (v.measuringSectionIndex(), -1);
        EXPECT_FALSE (v.sectionStartWaitsForPlayback());
        const auto s = sectionOf (k);
        gains.push_back (v.sections[(size_t) s].gainDb.load());

        if (! check)
            continue;

        // A mono track reads its one channel, 3 dB below the same signal on
        // both channels of the reference's streams.
        expectTheRunOf (v, s, r.streams[k][(size_t) s], 0.005, true, c.mono ? -10.0 * std::log10 (2.0) : 0.0);

        if (c.automationAt > 0.0)
        {
            const auto next = sectionOf (k + 1);
            expectTheRunOf (v, next, r.streams[k][(size_t) next], 0.005, true);
        }
    }

    return gains;
}

// MATCH armed for playback, then an offline render with the Inst played
// before the Vocals (or some of them) in each cycle, as hosts that run their
// tracks' plug-ins in any order do: each armed section gets libebur128's gain
// over the render from its first block, as the same render with the Vocals
// played first reads. With a track's block of the cycle in two halves (a
// host that splits a plug-in's cycle at its automation's points), blocks
// larger or smaller than the instances were prepared for, a mono
// instrumental track, a loop, and the section automation moving the runs on
// in the first second.
TEST_F (OfflineStartBreak, TheInstPlayedFirstTakesTheRenderFromItsFirstBlock)
{
    const RenderCase cases[] = {
        { "the Inst first" },
        { "the Inst's block in two halves", 1, 0, 1024, 1024, true },
        { "the Vocal's block in two halves", 1, 0, 1024, 1024, false, true },
        { "blocks twice what was prepared", 1, 0, 512, 1024 },
        { "blocks half what was prepared", 1, 0, 2048, 1024 },
        { "a mono instrumental track", 1, 0, 1024, 1024, false, false, true },
        { "two Vocals before the Inst, two after", 4, 2 },
        { "thirty Vocals after the Inst", 30, 0, 1024, 1024, false, false, false, -1.0, -1.0, false },
        { "the automation moves the runs on 0.4 s in", 2, 1, 1024, 1024, false, false, false, 0.4 },
        { "a loop of 2.5 s", 1, 0, 1024, 1024, false, false, false, -1.0, 2.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto instFirst = renderArmed (c);

        if (! c.control)
            continue;

        // The same render with every Vocal before the Inst, where no kept
        // block is needed, reads the same.
        auto vocalsFirst = c;
        vocalsFirst.vocalsBeforeInst = c.vocals;
        const auto control = renderArmed (vocalsFirst, false);

        for (size_t k = 0; k < instFirst.size(); ++k)
            EXPECT_NEAR (instFirst[k], control[k], 0.01) << "Vocal " << k + 1 << " as with the Vocals first";
    }
}
} // namespace

//==============================================================================
namespace
{
struct PreRollCase
{
    std::string name;
    int vocals;
    int vocalsBeforeInst;
    int cycle;             // Ardour's buffer size, which the instances were prepared for
    int preRoll;           // samples played before the timeline's 0
    bool splitAtZero = true;   // the cycle that reaches 0 in two calls, as Ardour plays it
    float vocalBeforeZeroDb = -1000.0f;   // a count-in on the Vocals' tracks before 0 (the Inst's is silent)
};

// An offline render begun as Ardour's export from the session's start
// begins (traced in its window): two seconds of offline blocks with the
// transport stopped (at 272), then, playing, the pre-roll before 0 (1264 to
// 1776 samples of the tracks' silence before 0), the cycle that reaches 0
// split there (or played whole, by another host), then the render from 0.
// Each armed section gets libebur128's gain over what the export writes,
// from 0 (a run that kept the pre-roll reads its span 26 to 37 ms long, and
// its gating blocks lie that far off the song's), whichever track the host
// plays first. A Vocal with a count-in before 0 measures it, and the silent
// Inst's side does not begin on its silence (an Inst played first in the
// cycle once took its kept audio from the Vocal's first place): the two
// are paired from 0.
TEST_F (OfflineStartBreak, AnExportMeasuresWhatItsFileHolds)
{
    const PreRollCase cases[] = {
        { "512, the Inst first", 1, 0, 512, 1264 },
        { "1024, the Vocal first", 1, 1, 1024, 1776 },
        { "1024, two Vocals before the Inst, one after", 3, 2, 1024, 1776 },
        { "2048, the Inst first", 2, 0, 2048, 1776 },
        { "1024, a host that does not split the cycle at 0, the Vocal first", 2, 2, 1024, 1776, false },
        { "1024, a loud count-in on the Vocal before 0, the Inst first", 1, 0, 1024, 1776, true, -3.0f },
        { "1024, a count-in on the Vocal before 0, the Vocal first", 1, 1, 1024, 1776, true, -24.0f },
        { "512, a count-in on the Vocals before 0, the Inst first", 2, 0, 512, 1264, true, -24.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Render r (c.vocals, c.cycle);
        earlierResults (r);

        for (size_t k = 0; k < r.s.vocals.size(); ++k)
            armMatch (r.vocal (k), sectionOf (k));

        r.offline (true);
        r.vocalsBeforeInst = c.vocalsBeforeInst;
        r.vocalBeforeZeroDb = c.vocalBeforeZeroDb;
        r.playing = false;
        r.position = 272;
        r.block = c.cycle;

        for (int b = 0; b < (int) (2.0 * rate / c.cycle); ++b)
            r.cycle();

        r.playing = true;

        for (r.position = -c.preRoll; r.position < 0;)
        {
            const auto cycleEnd = r.position + c.cycle;
            r.block = (int) ((cycleEnd > 0 && c.splitAtZero ? 0 : cycleEnd) - r.position);
            r.cycle();

            if (cycleEnd > 0 && c.splitAtZero)
            {
                r.block = (int) cycleEnd;
                r.cycle();
            }
        }

        r.block = c.cycle;
        r.cycles (3.6);
        r.stopAndLand();

        for (size_t k = 0; k < r.s.vocals.size(); ++k)
        {
            SCOPED_TRACE ("Vocal " + std::to_string (k + 1));
            EXPECT_EQ (r.vocal (k).measuringSectionIndex(), -1);
            expectTheRunOf (r.vocal (k), sectionOf (k), r.streams[k][(size_t) sectionOf (k)], 0.005, true);
        }
    }
}

// A host whose position never moves while it renders (every block at the
// render's start): each block looked like one played again at the place of
// the run's only block, and a rule that took that for a pre-roll began the
// run again on every block, so that it ended with one block and gave the
// section back its earlier result. The render is measured as the host
// played it, from the run's start on, the Inst's own run as well.
TEST_F (OfflineStartBreak, ARenderWhosePositionStandsIsMeasuredAsPlayed)
{
    for (const int at : { 0, 24000 })
    {
        SCOPED_TRACE ("the position stands at " + std::to_string (at));
        Render r (2, 1024);
        const auto earlier = earlierResults (r);

        for (size_t k = 0; k < r.s.vocals.size(); ++k)
            armMatch (r.vocal (k), sectionOf (k));

        auto& inst = *r.s.inst;
        inst.pushUndoSnapshot();
        inst.armedInstStart.store (true);
        r.offline (true);
        r.vocalsBeforeInst = 2;   // both sides of each run begin in the render's first cycle
        r.playing = true;
        r.position = at;
        r.positionStands = true;
        r.cycles (3.0);
        r.stopAndLand();

        for (size_t k = 0; k < r.s.vocals.size(); ++k)
        {
            SCOPED_TRACE ("Vocal " + std::to_string (k + 1));
            const auto& played = r.streams[k][(size_t) sectionOf (k)];
            ASSERT_GT (played.seconds(), 2.9);
            EXPECT_NE (r.vocal (k).sections[(size_t) sectionOf (k)].gainDb.load(), earlier[k]);
            expectTheRunOf (r.vocal (k), sectionOf (k), played, 0.005, true);
        }

        EXPECT_TRUE (inst.instFrozen.load()) << "the INST run has its result";
        EXPECT_NEAR (inst.instAnalysisSeconds.load(), r.streams[0][(size_t) sectionOf (0)].seconds(), 0.03);
    }
}
} // namespace

//==============================================================================
namespace
{
struct ShortLoopCase
{
    std::string name;
    int prepared, cycle;
    std::int64_t loopLength;
};

// A loop of a couple of cycles in an offline render, back to the place the
// run began on again and again: the run measures every pass, as libebur128
// reads the audio the render played.
TEST_F (OfflineStartBreak, AShortLoopBackToWhereTheRunBeganIsMeasuredOnEveryPass)
{
    const ShortLoopCase cases[] = {
        { "prepared 2048, cycles of 1024, a loop of 2048 samples", 2048, 1024, 2048 },
        { "prepared 1024, cycles of 512, a loop of 1024 samples", 1024, 512, 1024 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Render r (1, c.prepared);
        earlierResults (r);
        armMatch (r.vocal(), sectionOf (0));
        r.offline (true);
        r.playing = true;
        r.position = 0;
        r.block = c.cycle;
        r.loopLength = c.loopLength;
        r.cycles (2.0);
        r.stopAndLand();
        EXPECT_EQ (r.vocal().measuringSectionIndex(), -1);
        expectTheRunOf (r.vocal(), sectionOf (0), r.streams[0][(size_t) sectionOf (0)], 0.005, false);
    }
}
} // namespace

//==============================================================================
namespace
{
enum class Lead
{
    releasedThenStopped,   // playback released the start in real time, the host stopped, then rendered offline
    firstCycleRealTime,    // the render's first cycle came in real time, the rest offline
    stoppedOfflineFirst,   // released in real time, then offline blocks with the host stopped before the render
    matchMidRender,        // no start armed: the window's MATCH mid-render, between the Inst's block and the Vocal's
};

struct LeadCase
{
    std::string name;
    Lead lead;
    bool instFirst;
};

// A start that playback released while no message thread got to it, then an
// offline render; or MATCH pressed in the window in the middle of an offline
// render, after the Inst's block of the cycle: the section gets
// libebur128's gain over the blocks the Vocal measured, from the first one,
// with the Inst played first or last in each cycle.
TEST_F (OfflineStartBreak, AStartNoMessageThreadMadeMeasuresTheOfflineRender)
{
    const LeadCase cases[] = {
        { "released, stopped, offline, the Inst first", Lead::releasedThenStopped, true },
        { "released, stopped, offline, the Vocal first", Lead::releasedThenStopped, false },
        { "the first cycle in real time, the Inst first", Lead::firstCycleRealTime, true },
        { "released, offline blocks stopped, the Inst first", Lead::stoppedOfflineFirst, true },
        { "MATCH mid-render, the Inst first", Lead::matchMidRender, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Render r (1, 1024);
        earlierResults (r);
        auto& v = r.vocal();
        const auto section = sectionOf (0);
        r.vocalsBeforeInst = c.instFirst ? 0 : 1;
        r.playing = true;
        r.position = 0;

        if (c.lead == Lead::matchMidRender)
        {
            r.offline (true);
            r.cycles (0.7);
            r.betweenInstAndVocals = [&v, section]
            {
                v.pushUndoSnapshot();
                v.beginSectionMeasurement (section);
            };
        }
        else
        {
            armMatch (v, section);
            r.cycle();
            ASSERT_TRUE (v.deferredSectionStart.load()) << "released, waiting for the message thread";

            if (c.lead != Lead::firstCycleRealTime)
            {
                r.playing = false;
                r.cycle();
                r.offline (true);

                if (c.lead == Lead::stoppedOfflineFirst)
                    r.cycles (0.1);

                r.playing = true;
                r.position = 0;
            }

            r.offline (true);
        }

        r.cycles (3.5);
        r.stopAndLand();
        EXPECT_EQ (v.measuringSectionIndex(), -1);
        EXPECT_FALSE (v.sectionStartWaitsForPlayback());
        expectTheRunOf (v, section, r.streams[0][(size_t) section], 0.005, true);
    }
}
} // namespace

//==============================================================================
namespace
{
/** libebur128's integrated loudness of a track's stream, played on both
    channels. */
double integratedOf (const std::vector<float>& stream)
{
    auto* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
    std::vector<float> frames (2 * stream.size());

    for (size_t n = 0; n < stream.size(); ++n)
        frames[2 * n] = frames[2 * n + 1] = stream[n];

    ebur128_add_frames_float (state, frames.data(), stream.size());
    double lufs = 0.0;
    ebur128_loudness_global (state, &lufs);
    ebur128_destroy (&state);
    return lufs;
}

// The Inst's own MATCH TO TARGET armed for playback while the host stands,
// with a Vocal's MATCH armed as well, then an offline render the message
// thread gets to half a second in (a busy one; an offline render runs far
// ahead of it): the Vocal's section is measured from the render's first
// block with the Inst played first, and the Inst's INST level is
// libebur128's over the render as well, from its first block on (the
// meter's K-weighting reads a 997 Hz sine 0.04 dB below libebur128's; a
// run that begins half a second late reads 0.3 dB off). The silence the
// render plays first before the timeline's 0 (as Ardour's export does) is
// measured by neither run.
TEST_F (OfflineStartBreak, TheInstsOwnRunArmedForAnOfflineRenderMeasuresItFromItsFirstBlock)
{
    for (const int preRoll : { 0, 768 })
    {
        SCOPED_TRACE ("a pre-roll of " + std::to_string (preRoll) + " samples");
        Render r (1, 1024);
        earlierResults (r);
        auto& v = r.vocal();
        auto& inst = *r.s.inst;
        const auto section = sectionOf (0);
        armMatch (v, section);
        inst.pushUndoSnapshot();
        inst.armedInstStart.store (true);

        r.offline (true);
        r.playing = true;
        r.position = 0;
        std::vector<float> instStream;
        const auto rendered = [&] (int cycles)
        {
            for (int b = 0; b < cycles; ++b)
            {
                for (int i = 0; i < r.block; ++i)
                    instStream.push_back (sampleOf (r.levelOf (-1, r.position + i), r.position + i, 997.0));

                r.cycle();
            }
        };

        if (preRoll > 0)
        {
            r.position = -preRoll;
            r.block = preRoll;
            r.cycle();
            r.block = 1024;
        }

        rendered (24);

        for (auto* p : r.s.all())
            p->handleUpdateNowIfNeeded();

        rendered (164);
        r.stopAndLand();

        expectTheRunOf (v, section, r.streams[0][(size_t) section], 0.005, true);
        EXPECT_FALSE (inst.instStartWaitsForPlayback());
        EXPECT_TRUE (inst.instFrozen.load()) << "the INST run has its result";
        EXPECT_NEAR (inst.instMeasuredLufs.load(), integratedOf (instStream), 0.08) << "over " << instStream.size() / rate << " s";
        EXPECT_NEAR (inst.instAnalysisSeconds.load(), instStream.size() / rate, 0.005);
    }
}
} // namespace
