// The run's clock, without instances: two sides of a run place the blocks of
// a host's cycles, one side begun a cycle or more before the other, each
// cycle's two blocks played in a given order. A host plays both tracks at
// the same places in a cycle, so each cycle's blocks must get one place on
// the run's clock on both sides, whatever the host's jumps, and the later
// side must never lie later on it than the truth (it could not come back).
// And the view a side publishes is never read torn, nor another run's.

#include "processor/RunClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int n = 1024;

/** One track: where its previous block lay, and its side of the run once
    it begins. */
struct Side
{
    RunClock clock;
    bool inRun = false, published = false;
    std::int64_t previousAt = qvn::noClockPlace, previousEnd = qvn::noClockPlace;

    /** Plays a block at `place`; its place on the run's clock (none while
        off the run). */
    std::int64_t play (std::int64_t place, bool playing, const Side& other)
    {
        const auto step = TrackStep::between (previousAt, previousEnd, place);
        previousAt = place;
        previousEnd = place + n;

        if (! inRun)
            return qvn::noClockPlace;

        const auto at = clock.placeBlock (place, n, playing, step, other.published ? &other.clock.view() : nullptr);
        published = true;
        return at;
    }
};

struct Cycle
{
    std::int64_t place;
    bool playing = true;
};

struct Case
{
    std::string name;
    std::vector<Cycle> cycles;
    size_t earlyBegins, lateBegins;   // the cycles where each side's run begins
    bool lateFirst;                   // the later side's block before the earlier's in every cycle
};

std::vector<Cycle> from (std::int64_t place, int count, std::int64_t step = n)
{
    std::vector<Cycle> out;

    for (int k = 0; k < count; ++k)
        out.push_back ({ place + k * step });

    return out;
}

std::vector<Cycle> operator+ (std::vector<Cycle> a, const std::vector<Cycle>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST (RunClock, BothSidesPlaceEachCycleAlike)
{
    const std::int64_t P = 48000;
    std::vector<Case> cases;

    for (const bool lateFirst : { true, false })
    {
        cases.push_back ({ "straight playback", from (P, 8), 2, 3, lateFirst });

        // A jump back shorter than a cycle, one longer, and a loop's wrap in
        // the cycle the later side begins in; a seek forward.
        for (const int back : { 300, 700, 1500, 40 * n })
            cases.push_back ({ "back by " + std::to_string (back) + " as the later side begins", from (P, 4) + from (P + 4 * n - back, 4), 3, 4,
                               lateFirst });
        cases.push_back ({ "on by 0.5 s as the later side begins", from (P, 4) + from (P + 4 * n + 24000, 4), 3, 4, lateFirst });

        // The same jumps cycles after both began.
        for (const int back : { 300, 40 * n })
            cases.push_back ({ "back by " + std::to_string (back) + " mid-run", from (P, 6) + from (P + 6 * n - back, 4), 1, 2, lateFirst });

        // Varispeed: each cycle moves the place on by less than it plays.
        for (const std::int64_t step : { n / 2, 3 * n / 4 })
            cases.push_back ({ "varispeed, " + std::to_string (step) + " a cycle", from (P, 10, step), 2, 3, lateFirst });

        // The run begun while the host stands (its place standing), then
        // played from there.
        auto stood = std::vector<Cycle> (5, Cycle { P, false }) + from (P, 6);
        cases.push_back ({ "begun while stopped, then played", stood, 1, 2, lateFirst });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + (c.lateFirst ? ", the later side first in each cycle" : ", the later side last in each cycle"));
        Side early, late;
        int differ = 0;

        for (size_t k = 0; k < c.cycles.size(); ++k)
        {
            early.inRun = k >= c.earlyBegins;
            late.inRun = k >= c.lateBegins;
            const auto [place, playing] = c.cycles[k];
            const auto atLate = c.lateFirst ? late.play (place, playing, early) : qvn::noClockPlace;
            const auto atEarly = early.play (place, playing, late);
            const auto at = c.lateFirst ? atLate : late.play (place, playing, early);

            // While the host stands, a side that began there may lie a cycle
            // early, never late; its first block played catches it up.
            if (late.inRun && ! playing)
                EXPECT_LE (at, atEarly) << "cycle " << k;
            else if (late.inRun && at != atEarly && ++differ <= 3)
                ADD_FAILURE() << "cycle " << k << " at " << place << ": the later side placed at " << at << ", the earlier at " << atEarly;
        }

        EXPECT_EQ (differ, 0);
    }
}

// One writer, readers on other threads: each view written is made of one
// number, so a view torn between two writes shows in its fields disagreeing;
// a view of another run shows in that number.
TEST (RunClock, APublishedViewIsNeverReadTornNorAnotherRuns)
{
    const auto viewOf = [] (std::int64_t i)
    {
        RunClockView v;
        v.latest = { i, i + 7, 3 * i, (i & 1) != 0 };
        v.before = { -i, -i + 5, 5 * i, (i & 2) != 0 };
        v.hasBefore = (i & 4) != 0;
        return v;
    };
    const auto consistent = [&viewOf] (const RunClockView& v, int run)
    {
        const auto w = viewOf (v.latest.from);
        return v.latest.from >= 0 && (int) (v.latest.from % 1000) == run % 1000 && v.latest.to == w.latest.to
               && v.latest.clockAtTo == w.latest.clockAtTo && v.latest.playing == w.latest.playing && v.before.from == w.before.from
               && v.before.to == w.before.to && v.before.clockAtTo == w.before.clockAtTo && v.before.playing == w.before.playing
               && v.hasBefore == w.hasBefore;
    };

    struct StressCase
    {
        const char* name;
        int readers;
        bool newRuns;
    };

    for (const auto& c : { StressCase { "one reader", 1, false }, StressCase { "three readers", 3, false },
                           StressCase { "two readers, a new run every 50 writes", 2, true } })
    {
        SCOPED_TRACE (c.name);
        PublishedRunClock clock;
        std::atomic<int> runNow { 1 };
        std::atomic<bool> done { false };
        std::atomic<long> torn { 0 }, views { 0 };
        std::vector<std::thread> readers;

        for (int r = 0; r < c.readers; ++r)
            readers.emplace_back ([&]
            {
                while (! done.load())
                {
                    const auto run = runNow.load();
                    RunClockView v;

                    if (clock.read (run, v))
                    {
                        ++views;
                        torn += consistent (v, run) ? 0 : 1;
                    }
                }
            });

        int run = 1;

        for (int k = 0; k < 20000 || views.load() == 0; ++k)
        {
            if (c.newRuns && k % 50 == 0)
            {
                clock.clear (++run);
                runNow.store (run);
            }

            clock.publish (run, viewOf ((std::int64_t) k * 1000 + run % 1000));
        }

        done.store (true);

        for (auto& t : readers)
            t.join();

        EXPECT_EQ (torn.load(), 0) << "of " << views.load() << " views read";
    }
}
