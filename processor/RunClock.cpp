#include "processor/RunClock.h"

#include <algorithm>

namespace
{
/** Reads that meet a write under way are tried again this often: a write
    is a dozen stores, so only a writer stopped in the middle of one makes
    a reader give up. */
constexpr int readAttempts = 64;

/** Where the other side places `place` on the run's clock, for a block
    this side's track came to from `step`:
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
    const auto at = version.load (relaxed);
    version.store (at + 1, relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    runNamed.store (run, relaxed);
    played.store (any, relaxed);
    latestFrom.store (view.latest.from, relaxed);
    latestTo.store (view.latest.to, relaxed);
    latestClock.store (view.latest.clockAtTo, relaxed);
    beforeFrom.store (view.before.from, relaxed);
    beforeTo.store (view.before.to, relaxed);
    beforeClock.store (view.before.clockAtTo, relaxed);
    latestPlaying.store (view.latest.playing, relaxed);
    beforePlaying.store (view.before.playing, relaxed);
    hasBefore.store (view.hasBefore, relaxed);
    version.store (at + 2, std::memory_order_release);
}

bool PublishedRunClock::read (int run, RunClockView& out) const noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;

    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        const auto at = version.load (std::memory_order_acquire);

        if ((at & 1u) != 0)
            continue;

        const auto named = runNamed.load (relaxed);
        const auto any = played.load (relaxed);
        RunClockView v;
        v.latest = { latestFrom.load (relaxed), latestTo.load (relaxed), latestClock.load (relaxed), latestPlaying.load (relaxed) };
        v.before = { beforeFrom.load (relaxed), beforeTo.load (relaxed), beforeClock.load (relaxed), beforePlaying.load (relaxed) };
        v.hasBefore = hasBefore.load (relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);

        if (version.load (relaxed) != at)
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
