#pragma once

#include "dsp/FrameWindow.h"

#include <array>
#include <atomic>
#include <cstdint>

/** What one side of a run has played of the host's timeline lately: the
    last two stretches it played without a break, each as the stretch of the
    timeline [from, to), the place of `to` on the run's clock (see RunClock)
    and whether the host was playing it. */
struct RunClockView
{
    struct Stretch
    {
        std::int64_t from = 0, to = 0;
        std::int64_t clockAtTo = 0;
        bool playing = false;

        std::int64_t clockAt (std::int64_t place) const noexcept { return clockAtTo - (to - place); }
        bool holds (std::int64_t place) const noexcept { return place >= from && place <= to; }
    };

    Stretch latest, before;
    bool hasBefore = false;
};

/** A side's view of its run, published for the other side (one writer,
    its audio thread; readers on any thread). Neither waits: the writer
    fills the copy readers are not sent to, then sends them there, so that
    a writer stopped in the middle of a write leaves the copy before it
    whole; a read that met two writes is tried again. */
class PublishedRunClock
{
public:
    /** The run `run` begins on this side: nothing of it is played yet. */
    void clear (int run) noexcept;
    void publish (int run, const RunClockView& view) noexcept;

    /** The other side's view of the run `run`; false when it has played
        nothing of it yet (or, against all odds, the writer overtook every
        attempt). */
    bool read (int run, RunClockView& out) const noexcept;

private:
    struct Copy
    {
        std::atomic<std::uint32_t> version { 0 };   // odd while a write is under way
        std::atomic<int> runNamed { 0 };
        std::atomic<bool> played { false };
        std::atomic<std::int64_t> latestFrom { 0 }, latestTo { 0 }, latestClock { 0 };
        std::atomic<std::int64_t> beforeFrom { 0 }, beforeTo { 0 }, beforeClock { 0 };
        std::atomic<bool> latestPlaying { false }, beforePlaying { false };
        std::atomic<bool> hasBefore { false };
    };

    void write (int run, bool any, const RunClockView& view) noexcept;

    /** Reads `copy`; false when a write met the read. */
    static bool readCopy (const Copy& copy, int& run, bool& any, RunClockView& out) noexcept;

    std::array<Copy, 2> copies;
    std::atomic<int> current { 0 };   // the copy readers are sent to
};

/** How a track came to its block: whether the host jumped there from where
    the track's previous block ended (`from`), whatever that block was
    measured for. A host plays every track at the same places in a cycle,
    so a block that does not begin where its track's previous one ended
    (nor where it began: a part of a split cycle, or a place that stands)
    begins with a jump of the host's, which every other track makes in the
    same cycle. */
struct TrackStep
{
    bool jumped = false;
    std::int64_t from = 0;

    /** The step to a block at `position` from a block at [before, end)
        (qvn::noClockPlace: no block, or none with a position). */
    static TrackStep between (std::int64_t before, std::int64_t end, std::int64_t position) noexcept
    {
        const bool known = end != qvn::noClockPlace && position != qvn::noClockPlace;
        return { known && position != end && position != before, end };
    }
};

/** The clock a side of a run places its blocks on: the host's timeline as
    the run played it, laid end to end. It moves on with every sample
    played and by the length of every jump forward (a seek forward, or the
    time a side's track was held back); a jump back (a loop, a seek back)
    moves it not at all. So both sides place every block the host plays
    them in one cycle at one place, through any loop or seek, and pair what
    they measured by place on it, piece by piece.

    The first side of a run to play starts the clock at its first block's
    place on the timeline. A side that begins later, or that meets a jump
    (its own, or one the host made while its track was held back), does not
    know which jumps it missed: where the host jumped in this very block
    from where the other side stands (it has yet to play this cycle), it
    takes the place the other side will come to with that jump; else the
    place where the other side played the same stretch; else, where the
    host jumped, where the other side comes to with that jump; or else
    where the other side's latest stretch lies on the clock (the other side
    is ahead, or behind, on the same stretch).
    Of that and what it knows itself it takes the later, so that a side
    that was away catches up, and a side whose partner is away keeps its
    own count.

    A stopped transport's blocks (a run with the transport link off) hold
    no place of the timeline: they go on from where the run's clock stood,
    by the side's own count, and a side that begins its run there starts
    where the other side's latest block did (it may have played this cycle
    already, or not: this side may lie a cycle early, never late, and its
    first block played catches it up). A run that never played has nothing
    to follow, and is placed by the two sides' counts (hasPlayed), as is a
    run with a block without a place (the host gave none) or one played
    where the block played before it began (a host whose position stands
    while it plays gives no usable timeline).

    Kept by the side's audio thread; reset when a run begins. */
class RunClock
{
public:
    void reset() noexcept { *this = {}; }

    /** The place on the run's clock of a block of `numSamples` that the
        side measures at `place` on the timeline (qvn::noClockPlace: the
        host gave none), the host `playing` or not, the track's block
        before it `step`; qvn::noClockPlace where it has none. `other` is
        the other side's view, when it has played some of the run. */
    std::int64_t placeBlock (std::int64_t place, int numSamples, bool playing, TrackStep step, const RunClockView* other) noexcept;

    /** The place of a block off the run (a stopped transport's, after a
        run linked to it ended there): where its position goes on from
        where the run's clock stood, or jumps forward, it lies after that,
        as a stopped block of the run does; where it stands, goes back or
        is missing, on no place (qvn::noClockPlace), and the clock stays
        as it was. */
    std::int64_t placeHeldBlock (std::int64_t place, int numSamples) noexcept;

    const RunClockView& view() const noexcept { return mine; }

    /** Whether a block of a playing transport was placed. */
    bool hasPlayed() const noexcept { return played; }

private:
    RunClockView mine;
    std::int64_t lastBlockAt = qvn::noClockPlace;
    bool begun = false, played = false;
};
