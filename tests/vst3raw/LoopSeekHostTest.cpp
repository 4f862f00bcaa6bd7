// Runs through the host's loops and seeks, played through the patched VST3
// wrapper as Ardour 7 plays them (see TimelineHost.h): a loop entered from
// the cycles before its start, pass after pass, the cycle that reaches its
// end split there; seeks back and on during a run; the start made between
// the Inst's block and the Vocals' of a cycle, the other way round, or before
// both, so that one side of a run may begin a cycle before the other. A
// host plays every track at the same places in a cycle, so every 100 ms
// frame that pairs the two sides holds the same samples of the timeline on
// both, whichever side began first, through every jump (a pairing that
// counted each side from its own start after a jump kept a one-cycle lead
// for the whole run, 52 to 67 of 79 frames off).

#include "TimelineHost.h"

namespace loopseek
{
using namespace timelinehost;

using LoopAndSeekHost = WrappedFactoryTest;

std::int64_t samplesOf (double seconds)
{
    return (std::int64_t) std::llround (seconds * hostRate);
}

/** Seconds the cycles from `first` to the last play. */
double secondsFrom (const std::vector<Cycle>& cycles, size_t first)
{
    std::int64_t n = 0;

    for (auto c = first; c < cycles.size(); ++c)
        n += lengthOf (cycles[c]);

    return (double) n / hostRate;
}

/** The first cycle both sides of a run measure whose start is made in cycle
    `c`: the side played after the start begins there, the other a cycle
    later. */
size_t firstCommonCycle (size_t c, Between where)
{
    return where == Between::noBlock ? c : c + 1;
}

/** A host timeline, and where in it the armed start is made. */
struct LinkedCase
{
    std::string name;
    std::vector<Cycle> cycles;
    size_t startCycle;
    Between where;
};

/** MATCH armed on every Vocal while the host stands with the transport link
    on, the start made where the case says, the cycles played, then the
    host's stop: every Vocal's run has its result, paired frame by frame over
    what both sides played. */
void playArmedRun (TimelineSession& session, const LinkedCase& c)
{
    const auto before = session.resultsNow();
    armMatch (session);
    MessageThreadHold messageThread;
    ASSERT_TRUE (messageThread.held());

    for (size_t k = 0; k < c.cycles.size(); ++k)
        if (k == c.startCycle)
            session.playCycle (c.cycles[k], true, &messageThread, [&] { makeReleasedStarts (session); }, c.where);
        else
            session.playCycle (c.cycles[k], true);

    const auto& last = c.cycles.back().back();
    ASSERT_TRUE (session.waitForResults (before, last.at + last.length)) << "every Vocal's run has its result";
    session.expectFramesPaired (secondsFrom (c.cycles, firstCommonCycle (c.startCycle, c.where)), 0.011);
}

TEST_F (LoopAndSeekHost, ArmedRunsThroughLoopsAndSeeksPairEveryFrameOnTheSameSamples)
{
    // The cases each cycle size plays: every case at one size or more (all
    // of them at every size take long under the sanitizers).
    const std::pair<int, std::vector<size_t>> plan[] = { { 512, { 0, 2, 7 } }, { 1024, { 1, 3, 5, 8 } }, { 2048, { 2, 4, 6, 7 } } };

    for (const auto& [block, chosen] : plan)
    {
        // A loop of about 1.3 s from about 3 s (where the tracks are
        // silent, so that the cycle that reaches its end is), entered two
        // cycles before its start; three passes.
        const auto loopStart = quietPlace (3.0), loopEnd = quietPlace (4.3);
        const auto loop = loopCycles (block, loopStart - 2 * block, loopStart, loopEnd, (int) (4.0 * hostRate / block));
        size_t wrap = 0;

        while (loop[wrap].size() == 1 && loop[wrap].front().at + block != loopEnd)
            ++wrap;

        // Playback from 0.2 s, a seek back from 2.5 s to 1 s, then on from
        // 2 s to 3.5 s.
        const auto seeks = seekCycles (block, samplesOf (0.2), { { samplesOf (2.5), quietPlace (1.0) }, { samplesOf (2.0), samplesOf (3.5) } },
                                       (int) (4.0 * hostRate / block));
        size_t seekBack = 0;

        while (seeks[seekBack + 1].front().at > seeks[seekBack].front().at)
            ++seekBack;

        const LinkedCase cases[] = {
            { "loop, the start in its first cycle", loop, 0, Between::vocalsAndInst },
            { "loop, the start before the loop's start", loop, 1, Between::instAndVocals },
            { "loop, the start in the cycle that reaches its end", loop, wrap, Between::instAndVocals },
            { "loop, the start in the cycle that reaches its end", loop, wrap, Between::vocalsAndInst },
            { "loop, the start in the cycle after it", loop, wrap + 1, Between::vocalsAndInst },
            { "loop, the start mid-pass", loop, wrap + (size_t) (0.3 * hostRate / block), Between::noBlock },
            { "loop, the start later in the pass", loop, quietCycleFrom (loop, wrap + (size_t) (0.5 * hostRate / block)),
              Between::instAndVocals },
            { "seeks, the start before the seek back", seeks, 3, Between::instAndVocals },
            { "seeks, the start in the cycle of the seek back", seeks, seekBack + 1, Between::vocalsAndInst },
        };

        TimelineSession session (*factory, block, { 1, 2 }, true);
        ASSERT_TRUE (session.ready);

        for (const auto k : chosen)
        {
            const auto& c = cases[k];
            SCOPED_TRACE (std::to_string (block) + "-sample cycles, " + c.name + " (cycle " + std::to_string (c.startCycle) + "), "
                          + describe (c.where));
            playArmedRun (session, c);
        }
    }
}

// A host that splits each of the Inst's 480-sample cycles into 443 and 37
// samples and reports both parts at the cycle's place: the second part is
// the rest of the cycle, not a place that stands (the rule that leaves out a
// block played where the block before it began, for a host that goes on
// playing at the place where a realtime export ended, once left out every
// second part: 0.46 dB off).
TEST_F (LoopAndSeekHost, AHostThatReportsEachPartOfASplitCycleAtItsStart)
{
    constexpr int block = 480;
    const auto loopStart = quietPlace (1.0), loopEnd = quietPlace (2.2);
    const auto loop = loopCycles (block, loopStart - 2 * block, loopStart, loopEnd, (int) (3.0 * hostRate / block));
    size_t wrap = 0;

    while (loop[wrap].size() == 1)
        ++wrap;

    const auto straight = seekCycles (block, samplesOf (0.2), {}, (int) (3.0 * hostRate / block));
    const LinkedCase cases[] = {
        { "playback", straight, 3, Between::instAndVocals },
        { "playback", straight, 3, Between::vocalsAndInst },
        { "loop, the start in the cycle that reaches its end", loop, wrap, Between::instAndVocals },
    };

    TimelineSession session (*factory, block, { 1, 2 }, true);
    ASSERT_TRUE (session.ready);
    session.instSplitAt = 443;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + " (cycle " + std::to_string (c.startCycle) + "), " + describe (c.where));
        playArmedRun (session, c);
    }
}

// With the transport link off, MATCH and STOP are made whenever the window
// is clicked, here between the tracks' blocks of a cycle: MATCH while the
// host stands (its position standing, the tracks silent), then playback;
// MATCH in a loop's second pass, STOP two passes later; and a run the host
// stops for half a second and plays again from a second earlier.
TEST_F (LoopAndSeekHost, MatchAndStopClickedDuringLoopsAndStopsPairEveryFrame)
{
    struct Case
    {
        std::string name;
        std::vector<Cycle> cycles;
        std::vector<bool> playing;
        size_t matchCycle, stopCycle;
        Between matchWhere, stopWhere;
    };

    const std::pair<int, std::vector<size_t>> plan[] = { { 512, { 0, 2, 4 } }, { 2048, { 1, 3 } } };

    for (const auto& [block, chosen] : plan)
    {
        const auto loopStart = samplesOf (2.0), loopEnd = samplesOf (3.1);
        const auto loop = loopCycles (block, loopStart - 3 * block, loopStart, loopEnd, (int) (5.0 * hostRate / block));
        const auto inPass = [&] (double seconds) { return quietCycleFrom (loop, (size_t) std::llround (seconds * hostRate / block)); };

        // Played from 1 s, stopped at 2.6 s for 0.5 s, played again from
        // 1.6 s.
        std::vector<Cycle> replay;
        std::vector<bool> replayPlaying;
        for (auto at = samplesOf (1.0); at < samplesOf (2.6); at += block)
            replay.push_back ({ { at, block } }), replayPlaying.push_back (true);
        const auto stoppedAt = replay.back().back().at + block;
        for (int k = 0; k < (int) (0.5 * hostRate / block); ++k)
            replay.push_back ({ { stoppedAt, block } }), replayPlaying.push_back (false);
        for (auto at = samplesOf (1.6); at < samplesOf (3.2); at += block)
            replay.push_back ({ { at, block } }), replayPlaying.push_back (true);

        // Stopped at 1 s for 0.3 s, then played from there.
        std::vector<Cycle> fromStopped;
        std::vector<bool> fromStoppedPlaying;
        const auto playFrom = quietPlace (1.0);
        for (int k = 0; k < (int) (0.3 * hostRate / block); ++k)
            fromStopped.push_back ({ { playFrom, block } }), fromStoppedPlaying.push_back (false);
        for (auto at = playFrom; at < playFrom + samplesOf (2.0); at += block)
            fromStopped.push_back ({ { at, block } }), fromStoppedPlaying.push_back (true);

        const Case cases[] = {
            { "MATCH while stopped, then playback", fromStopped, fromStoppedPlaying, 2, fromStopped.size() - 4,
              Between::vocalsAndInst, Between::instAndVocals },
            { "MATCH while stopped, then playback", fromStopped, fromStoppedPlaying, 2, fromStopped.size() - 4,
              Between::instAndVocals, Between::vocalsAndInst },
            { "MATCH in the second pass, STOP in the fourth", loop, std::vector<bool> (loop.size(), true), inPass (1.6), inPass (4.2),
              Between::instAndVocals, Between::vocalsAndInst },
            { "MATCH in the second pass, STOP in the fourth", loop, std::vector<bool> (loop.size(), true), inPass (1.7), inPass (4.3),
              Between::vocalsAndInst, Between::instAndVocals },
            { "a stop and a play from a second before", replay, replayPlaying, quietCycleFrom (replay, 10), replay.size() - 3,
              Between::vocalsAndInst, Between::instAndVocals },
        };

        TimelineSession session (*factory, block, { 2, 1 }, false);
        ASSERT_TRUE (session.ready);

        for (const auto chosenCase : chosen)
        {
            const auto& c = cases[chosenCase];
            SCOPED_TRACE (std::to_string (block) + "-sample cycles, " + c.name + ", MATCH " + describe (c.matchWhere) + ", STOP "
                          + describe (c.stopWhere));
            const auto before = session.resultsNow();

            for (size_t k = 0; k < c.cycles.size(); ++k)
            {
                if (k == c.matchCycle || k == c.stopCycle)
                {
                    MessageThreadHold messageThread;
                    ASSERT_TRUE (messageThread.held());
                    const bool match = k == c.matchCycle;
                    session.playCycle (c.cycles[k], c.playing[k], &messageThread,
                                       [&] { match ? pressMatch (session) : pressStop (session); }, match ? c.matchWhere : c.stopWhere);
                }
                else
                {
                    session.playCycle (c.cycles[k], c.playing[k]);
                }
            }

            const auto& last = c.cycles.back().back();
            ASSERT_TRUE (session.waitForResults (before, last.at + last.length)) << "every Vocal's run has its result";

            // Both sides measured the cycles between MATCH's and STOP's: the
            // side played after MATCH began in its cycle, the side played
            // before STOP ended after its cycle.
            std::int64_t common = 0;
            for (auto k = c.matchCycle + 1; k < c.stopCycle; ++k)
                common += lengthOf (c.cycles[k]);
            session.expectFramesPaired ((double) common / hostRate, 0.011);
        }
    }
}
} // namespace loopseek
