// The plug-in's own processor behind the patched VST3 wrapper, played as
// Ardour 7 starts playback from the session's start (traced with a
// debugger): every track is called with the transport playing at places
// before 0 first, whole cycles, then the cycle that reaches 0 split there
// in two calls (with 1024-sample cycles: -1776 for 1024 samples, -752 for
// 752 and 0 for 272, then 272, 1296 ...; the tracks hold nothing there). MATCH is armed on four Vocals
// (two mono, two stereo) while the host stands with the transport link on;
// the message thread makes the armed start at a moment the test chooses:
// between the Inst's block of a cycle and the Vocals', or after the Vocals'
// and before the Inst's, in the pre-roll or after 0. Otherwise each cycle
// plays the tracks in another order on two threads (see TimelineHost.h).
//
// Every paired frame must hold the same samples on both sides, the last one
// too: at the stop the Inst may play a block of the stopped transport
// before its Vocal has heard of the stop, which the Vocal's side lacks. A
// pairing one cycle off (the wrapper once turned the places before 0 into
// 0, and the clock looked stood still) breaks the frames where a burst
// begins or ends.

#include "TimelineHost.h"

// A namespace of its own: the program is built as one unit with the other
// tests of its folder.
namespace playbackstart
{
using namespace timelinehost;

/** Where the message thread makes the armed start. */
struct StartCase
{
    int cycle;        // the host cycle it is made in, from the pre-roll's first (0)
    Between where;
};

using PlaybackStartHost = WrappedFactoryTest;

TEST_F (PlaybackStartHost, EveryPairedFrameHoldsTheSameStretchOfTheTimelineOnBothSides)
{
    // Ardour's first place at a playback start from 0, per cycle size (two
    // sessions' at 512).
    const std::pair<int, int> prerolls[] = { { 512, 880 }, { 512, 1264 }, { 1024, 1776 }, { 2048, 3568 } };
    const StartCase starts[] = { { 0, Between::vocalsAndInst }, { 1, Between::instAndVocals }, { 1, Between::vocalsAndInst },
                                 { 2, Between::instAndVocals }, { 2, Between::vocalsAndInst }, { 3, Between::instAndVocals },
                                 { 3, Between::vocalsAndInst } };

    for (const auto& [block, preroll] : prerolls)
    {
        TimelineSession session (*factory, block, { 1, 2, 1, 2 }, true);
        ASSERT_TRUE (session.ready);

        // Cycles from the pre-roll's first place on; the one that reaches 0
        // in two calls; 3 s from 0.
        std::vector<Cycle> cycles;
        std::int64_t position = -preroll;

        for (; position < 0; position += block)
            cycles.push_back (position + block > 0 ? Cycle { { position, (int) -position }, { 0, block + (int) position } }
                                                   : Cycle { { position, block } });

        for (const auto end = position + (std::int64_t) (3.0 * hostRate); position < end; position += block)
            cycles.push_back ({ { position, block } });

        for (const auto& start : starts)
        {
            SCOPED_TRACE ("cycles of " + std::to_string (block) + ", the start made in cycle " + std::to_string (start.cycle) + " "
                          + describe (start.where));
            const auto before = session.resultsNow();
            armMatch (session);
            MessageThreadHold messageThread;
            ASSERT_TRUE (messageThread.held());

            for (size_t c = 0; c < cycles.size(); ++c)
                if ((int) c == start.cycle)
                    session.playCycle (cycles[c], true, &messageThread, [&] { makeReleasedStarts (session); }, start.where);
                else
                    session.playCycle (cycles[c], true);

            // Stopped: the runs end with the host's stop; their results are
            // taken over in the blocks that follow, or by the message thread.
            ASSERT_TRUE (session.waitForResults (before, position)) << "every Vocal's run has its result";
            session.expectFramesPaired (3.0, 3.0 * block / hostRate);
        }
    }
}
} // namespace playbackstart
