#include "processor/RunClock.h"

#include <algorithm>

namespace
{
/** Reads that meet a write are tried again this often: each of them met
    two whole writes, which a writer makes once per block. */
constexpr int readAttempts = 64;

/** Where the other side places `place` on the run's clock, for a block
    this side's track came to from `step`:
    - where the host jumped in this block from where the other side's latest
      stretch ends: it has yet to play this cycle, and comes to `place` with
      the same jump (a jump back shorter than that stretch lands on a place
      it played before, which is not where its clock will be);
    - where it played it, in its latest stretch, or in the stretch before,
      which it has left with a jump that this side has not made yet (of a
      place past the latest's end that the stretch before holds too, the
      nearer end tells whether this side is behind in that one or ahead in
      the latest);
    - where the host jumped in this block, to where the other side has not
      played yet: where it will come to with that jump, from where this
      side made it;
    - otherwise where its latest stretch lies, this side ahead of it or
      behind (the other side began later, or its track was held back);
      where that stretch was a stopped transport's, which holds no place of
      the timeline, where it goes on. */
std::int64_t toldByOther (const RunClockView& other, std::int64_t place, TrackStep step) noexcept
{
    const auto& latest = other.latest;
    const auto& before = other.before;
    const bool jumped = step.jumped;

    if (jumped && latest.playing && latest.to == step.from)
        return latest.clockAtTo + std::max<std::int64_t> (0, place - step.from);

    if (latest.playing && latest.holds (place))
        return latest.clockAt (place);

    if (! jumped && other.hasBefore && before.playing && before.holds (place)
        && (place < latest.from || (place > latest.to && before.to - place <= place - latest.to)))
        return before.clockAt (place);

    if (! latest.playing)
        return latest.clockAtTo + std::max<std::int64_t> (0, place - latest.to);

    if (jumped)
        return latest.clockAt (step.from) + std::max<std::int64_t> (0, place - step.from);

    return latest.clockAt (place);
}

/** Where the other side places a stopped transport's block at `place`, for
    a side that begins its run there: where the other's latest block (one
    that stood still, or the end of its playing) lies, which is no later
    than this cycle's. */
std::int64_t toldWhileStopped (const RunClockView& other, std::int64_t place) noexcept
{
    const auto& latest = other.latest;
    return latest.holds (place) ? latest.clockAt (place) : latest.clockAtTo + std::max<std::int64_t> (0, place - latest.to);
}
} // namespace

void PublishedRunClock::clear (int run) noexcept
{
    write (run, false, {});
}

void PublishedRunClock::publish (int run, const RunClockView& view) noexcept
{
    write (run, true, view);
}

void PublishedRunClock::write (int run, bool any, const RunClockView& view) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto next = 1 - current.load (relaxed);
    auto& c = copies[(size_t) next];
    const auto at = c.version.load (relaxed);
    c.version.store (at + 1, relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    c.runNamed.store (run, relaxed);
    c.played.store (any, relaxed);
    c.latestFrom.store (view.latest.from, relaxed);
    c.latestTo.store (view.latest.to, relaxed);
    c.latestClock.store (view.latest.clockAtTo, relaxed);
    c.beforeFrom.store (view.before.from, relaxed);
    c.beforeTo.store (view.before.to, relaxed);
    c.beforeClock.store (view.before.clockAtTo, relaxed);
    c.latestPlaying.store (view.latest.playing, relaxed);
    c.beforePlaying.store (view.before.playing, relaxed);
    c.hasBefore.store (view.hasBefore, relaxed);
    c.version.store (at + 2, std::memory_order_release);
    current.store (next, std::memory_order_release);
}

bool PublishedRunClock::readCopy (const Copy& c, int& run, bool& any, RunClockView& out) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto at = c.version.load (std::memory_order_acquire);

    if ((at & 1u) != 0)
        return false;

    run = c.runNamed.load (relaxed);
    any = c.played.load (relaxed);
    out.latest = { c.latestFrom.load (relaxed), c.latestTo.load (relaxed), c.latestClock.load (relaxed), c.latestPlaying.load (relaxed) };
    out.before = { c.beforeFrom.load (relaxed), c.beforeTo.load (relaxed), c.beforeClock.load (relaxed), c.beforePlaying.load (relaxed) };
    out.hasBefore = c.hasBefore.load (relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    return c.version.load (relaxed) == at;
}

bool PublishedRunClock::read (int run, RunClockView& out) const noexcept
{
    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        int named = 0;
        bool any = false;
        RunClockView v;

        if (! readCopy (copies[(size_t) current.load (std::memory_order_acquire)], named, any, v))
            continue;

        if (! any || named != run)
            return false;

        out = v;
        return true;
    }

    return false;
}

std::int64_t RunClock::placeBlock (std::int64_t place, int numSamples, bool playing, TrackStep step,
                                   const RunClockView* other) noexcept
{
    if (place == qvn::noClockPlace || numSamples <= 0 || (playing && begun && mine.latest.playing && place == lastBlockAt))
        return qvn::noClockPlace;

    auto& latest = mine.latest;
    const bool goesOn = begun && place == latest.to && playing == latest.playing;
    auto at = latest.clockAtTo;

    if (! goesOn)
    {
        // What this side knows of a jump is the jump alone; the other side
        // may know of more (the jumps of a stretch this side missed).
        at = begun ? latest.clockAtTo + std::max<std::int64_t> (0, place - latest.to) : place;

        if (other != nullptr && playing)
        {
            const auto told = toldByOther (*other, place, step);
            at = begun ? std::max (at, told) : told;
        }
        else if (other != nullptr && ! begun)
        {
            at = toldWhileStopped (*other, place);
        }
    }

    if (goesOn)
    {
        latest.to += numSamples;
        latest.clockAtTo += numSamples;
    }
    else
    {
        mine.before = latest;
        mine.hasBefore = begun;
        latest = { place, place + numSamples, at + numSamples, playing };
    }

    begun = true;
    played = played || playing;
    lastBlockAt = place;
    return at;
}

std::int64_t RunClock::placeHeldBlock (std::int64_t place, int numSamples) noexcept
{
    if (! begun || place == qvn::noClockPlace || place < mine.latest.to)
        return qvn::noClockPlace;

    return placeBlock (place, numSamples, false, {}, nullptr);
}
