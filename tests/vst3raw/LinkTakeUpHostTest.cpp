// A MATCH made after a Vocal is linked and before the Inst has played a block
// since: the Inst takes its side for that Vocal up in its next block, however
// late that comes (a host that calls no process while it stands, such as one
// that holds an inactive track back). The run it meets there is one the link
// was made for: the Inst measures it from its first block, over the same
// samples as the Vocal (it used to count the run as seen already, never
// measured it, and the Vocal's section silently got back what it had about
// 2 s after playback began).

#include "TimelineHost.h"

namespace linktakeup
{
using namespace timelinehost;

using LinkTakeUpHost = WrappedFactoryTest;

/** Waits (30 s at most) until `holds`, the message thread running. */
template <typename Holds>
bool waitUntil (Holds&& holds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (! holds() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    return holds();
}

TEST_F (LinkTakeUpHost, AMatchMadeBeforeTheInstsNextBlockIsMeasuredByIt)
{
    constexpr int block = 1024;

    for (const auto where : { Between::instAndVocals, Between::vocalsAndInst })
    {
        SCOPED_TRACE (std::string ("the first cycle of playback with the Inst's block ")
                      + (where == Between::instAndVocals ? "first" : "last"));

        // The Inst alone, given its role and played while the host stood.
        TimelineSession session (*factory, block, {}, false);
        ASSERT_TRUE (session.ready);
        const std::int64_t from = (std::int64_t) (0.2 * hostRate);
        session.stoppedCycle (from);

        // From here the host calls no process until it plays: a Vocal
        // inserted, its VOCAL button, the links made on the message thread,
        // then its MATCH.
        auto& vocal = session.insertTrack (*factory, 2, false);
        {
            MessageThreadHold messageThread;
            ASSERT_TRUE (messageThread.held());
            ASSERT_TRUE (messageThread.runThere ([&] { giveRole (vocal, false); }));
        }
        ASSERT_TRUE (waitUntil ([&] { return hasPartners (*session.inst.processor) && hasPartners (*vocal.processor); }))
            << "the Vocal was linked";

        const auto before = session.resultsNow();
        {
            MessageThreadHold messageThread;
            ASSERT_TRUE (messageThread.held());
            ASSERT_TRUE (messageThread.runThere ([&] { pressMatch (session); }));
        }

        // Playback; STOP after 2 s, between the tracks' blocks.
        const auto cycles = seekCycles (block, from, {}, (int) (2.5 * hostRate / block));
        const auto stopCycle = cycles.size() - 5;

        for (size_t k = 0; k < cycles.size(); ++k)
        {
            if (k == 0 || k == stopCycle)
            {
                MessageThreadHold messageThread;
                ASSERT_TRUE (messageThread.held());
                session.playCycle (cycles[k], true, &messageThread, k == 0 ? std::function<void()> ([] {}) : [&] { pressStop (session); },
                                   where);
            }
            else
            {
                session.playCycle (cycles[k], true);
            }
        }

        ASSERT_TRUE (session.waitForResults (before, cycles.back().back().at + block)) << "the run has its result";
        session.expectFramesPaired ((double) stopCycle * block / hostRate, 0.011);
    }
}
} // namespace linktakeup
