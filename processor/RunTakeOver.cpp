// The take-over of a finished section run: the section's lists made from
// what both sides recorded of it, off the audio thread.

#include "processor/RunTakeOver.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace
{
template <typename T>
RecordedEntries<T> recordedWithLast (const RecordList<T>& list, const T& last, bool withLast)
{
    return { &list, list.size(), last, withLast };
}

/** Where a side's samples lay, as the take-over reads them from its record:
    the marks its run made of the other side's count, and the clock
    position of each of its pieces of the clock when every block of the run
    had one. */
struct PublishedRunPlaces
{
    std::vector<RunRecord::Mark> marks;
    RecordedEntries<std::int64_t> piecePlaces;   // where each of the clock's pieces begins on it
    std::vector<std::int64_t> frameStarts;       // where each frame begins on the side's own count
    std::int64_t measured = 0;
    int largestBlock = 0;
    std::int64_t otherAhead = 0;   // what the other had measured at this side's first block
    std::int64_t firstPlace = qvn::noClockPlace;
};

/** One side's run as lists the take-over works on in place: what the
    section keeps of them goes to it as it is (kept parts moved to the
    front). */
struct HandedInRun
{
    std::shared_ptr<std::vector<double>> history;
    std::shared_ptr<std::vector<AnalysisFrame>> frames;
    std::shared_ptr<std::vector<CustomRmsFrame>> customFrames;
    RecordedEntries<AnalysisFrame> pieces;
    RecordedEntries<CustomRmsFrame> customPieces;
    std::shared_ptr<PublishedRunPlaces> places;
};

/** Where the samples one side of a run measured lay on the link's clock,
    as a take-over places the two sides by their counts of each other:
    pieces that each began at a sample the side measured (counted from its
    first) and went on without a break. Its room is made with it. */
struct RunPlacement
{
    struct Piece
    {
        std::int64_t from = 0;   // the side's own sample the piece begins at
        std::int64_t at = 0;     // its position on the clock
    };

    std::vector<Piece> pieces;   // room; the first `count` are in use
    int count = 0;
    std::int64_t measured = 0;   // samples the side measured
    int largestBlock = 0;
    bool unknown = false;

    /** Empty again; the room is left as it is. */
    void reset() noexcept
    {
        count = 0;
        measured = 0;
        largestBlock = 0;
        unknown = false;
    }
};

/** The pieces of one side's placement on the link's clock, as the take-over
    reads them. A side's pieces lie in the order of both its own count and
    the clock: each begins after the one before it ended, on both. */
struct PlacementView
{
    PlacementView (const RunPlacement& p) noexcept
        : pieces (p.pieces.data()), count (p.count), measured (p.measured)
    {
    }

    /** The side's own sample at which piece `j` ends. */
    std::int64_t endOf (int j) const noexcept { return j + 1 < count ? pieces[j + 1].from : measured; }

    const RunPlacement::Piece* pieces = nullptr;
    int count = 0;
    std::int64_t measured = 0;
};

/** What placing the two sides of a run by their counts works in, with room
    for both sides' marks together. */
struct RunPlacingStorage
{
    struct Point
    {
        std::int64_t x, y, d, before;
        bool jump, first;
    };

    /** Whole frames [first, last) of one side that lie on the clock at
        `shift` from the side's own count. */
    struct FrameRun
    {
        std::int64_t first, last, shift;
    };

    explicit RunPlacingStorage (std::size_t room)
    {
        // Each side away becomes a piece of a clock, each point at most one;
        // a side's frames within what the other measured come in one run for
        // each of its pieces within each of the other's stretches.
        for (auto& clock : clocks)
            clock.pieces.assign (room + 1, {});

        points.assign (room, {});
        instPoints.assign (room, {});
        ownRuns.assign (2 * room + 2, {});
        instRuns.assign (2 * room + 2, {});
    }

    std::array<RunPlacement, 2> clocks;   // the Vocal's side, the Inst's side
    std::vector<Point> points;            // both sides' marks in the order of the run
    std::vector<Point> instPoints;        // the Inst's, before they are merged in
    std::vector<FrameRun> ownRuns, instRuns;
};

template <typename List>
bool hasItems (const List& list)
{
    return list != nullptr && ! list->empty();
}

/** Whether a side's gating blocks over the span both sides measured hold
    any energy: a side that heard nothing but digital silence there (a Vocal
    that sang only while the Inst's track was suspended) gives no level, and
    the run no result, as over a whole run of silence. */
bool heardSomething (const std::vector<double>& blocks)
{
    return std::any_of (blocks.begin(), blocks.end(), [] (double e) { return e > 0.0; });
}

/** Whether a side's whole frames (not the one it was filling at the stop)
    make a gating block that heard anything but digital silence: at least a
    block's four frames, one of them with energy (every frame lies in some
    block of four). */
bool heardInWholeFrames (const RunRecord& r)
{
    const auto& frames = r.weighted.frames;
    return frames.size() >= 4 && std::any_of (frames.begin(), frames.end(), [] (const AnalysisFrame& f) { return f.energy > 0.0; });
}

/** Keeps items [skip, skip + count) of a list, moved to its front: the list
    shrinks in place and allocates nothing. */
template <typename Item>
void keepSpan (std::vector<Item>& list, size_t skip, size_t count)
{
    const auto first = std::min (skip, list.size());
    list.erase (list.begin(), list.begin() + (std::ptrdiff_t) first);
    list.resize (std::min (count, list.size()));
}

/** Both sides' frame lists from their own skip on, cut to the same count,
    in place. */
template <typename Frame>
void alignFrames (std::vector<Frame>* self, std::vector<Frame>* partner, size_t skipSelf, size_t skipPartner)
{
    if (self == nullptr || partner == nullptr)
        return;

    const auto selfCount = self->size() - std::min (skipSelf, self->size());
    const auto partnerCount = partner->size() - std::min (skipPartner, partner->size());
    const auto count = std::min (selfCount, partnerCount);
    keepSpan (*self, skipSelf, count);
    keepSpan (*partner, skipPartner, count);
}

/** The frames the two sides were filling when they stopped, where they did
    not fill them alike (a side played a block more before it heard of the
    stop, or a STOP came between the two tracks' blocks of a cycle), go from
    both sides' lists: a pair of frames holds the same stretch of the run on
    both sides, to the last. Their whole frames make the gating blocks, so
    the levels stay as they are. */
void dropUnlikeLastFrames (HandedInRun& a, HandedInRun& b)
{
    auto& fa = *a.frames;
    auto& fb = *b.frames;

    if (fa.empty() || fa.size() != fb.size() || fa.back().numSamples == fb.back().numSamples)
        return;

    for (auto* custom : { a.customFrames.get(), b.customFrames.get() })
        if (custom != nullptr && custom->size() == fa.size())
            custom->pop_back();

    fa.pop_back();
    fb.pop_back();
}

/** A stretch [from, to) of one clock. */
struct Stretch
{
    std::int64_t from = 0, to = 0;
};

/** The stretch of the clock a side measured in piece `j`. The stretches of
    a side follow each other on the clock, none beginning before the one
    before it ended. */
Stretch stretchOf (const PlacementView& p, int j)
{
    const auto& piece = p.pieces[j];
    return { piece.at, piece.at + std::max<std::int64_t> (p.endOf (j) - piece.from, 0) };
}

/** Samples of the clock both sides' stretches cover: one walk along both, in
    clock order, since a stretch that ends first meets none of the other's
    after the one it is compared with. */
std::int64_t overlapOf (const PlacementView& a, const PlacementView& b)
{
    std::int64_t total = 0;

    for (int i = 0, j = 0; i < a.count && j < b.count;)
    {
        const auto x = stretchOf (a, i);
        const auto y = stretchOf (b, j);
        total += std::max<std::int64_t> (0, std::min (x.to, y.to) - std::max (x.from, y.from));

        if (x.to < y.to)
            ++i;
        else
            ++j;
    }

    return total;
}

/** Whether the later of two sides differs from the earlier only by where it
    began: every break after that lies at the same place on the clock on
    both (a seek both followed). `lead` is then how far b began after a. */
bool differOnlyByTheirStart (const PlacementView& a, const PlacementView& b, std::int64_t slack, std::int64_t& lead)
{
    lead = b.pieces[0].at - a.pieces[0].at;

    if (a.count != b.count)
        return false;

    for (int j = 1; j < a.count; ++j)
    {
        const auto& x = a.pieces[j];
        const auto& y = b.pieces[j];

        if (std::abs (x.at - y.at) > slack || std::abs ((x.from - y.from) - lead) > slack)
            return false;
    }

    return true;
}

/** How far the Inst's side began after the Vocal's (negative: the Vocal's
    after the Inst's), from what each read of the other's count at its
    first block. A side whose thread merely fell behind also begins late by
    this measure, but then catches up: only a lead that the earlier side
    measured more in the end, to within two blocks either way, is a side
    the host did not play. */
std::int64_t leadOfLaterStart (const PublishedRunPlaces& own, const PublishedRunPlaces& inst, std::int64_t slack)
{
    const auto instLater = inst.otherAhead;
    const auto ownLater = own.otherAhead;
    const auto ownMore = own.measured - inst.measured;

    if (instLater > slack && ownLater <= slack && std::abs (ownMore - instLater) <= 2 * slack)
        return instLater;

    if (ownLater > slack && instLater <= slack && std::abs (ownMore + ownLater) <= 2 * slack)
        return -ownLater;

    return 0;
}

/** Places both sides of a run on one clock from what each read of the
    other's count (for hosts that give no usable timeline). On the plane of
    (own count, inst count) the run is a path from the press: diagonal while
    both play, straight up while only the Inst plays (the Vocal away),
    straight across while only the Vocal plays. `d = inst - own` changes
    only where one side was away, and a thread that stalled and caught up
    moves it and brings it back. A side's jump is taken as that side away
    only where the level before it had settled and the new level held (no
    mark drifting off it) until the next jump or the end of the run; all
    else is threads out of step, and leaves the sides as they are. Each side
    away becomes a break in its placement: its samples from there lie later
    on the clock by the time it was away. The points of both sides' marks
    are laid out in `storage`, and the clocks are placed into it. */
bool placeByCounts (const PublishedRunPlaces& own, const PublishedRunPlaces& inst, std::int64_t slack,
                    std::int64_t tolerance, RunPlacement& ownClock, RunPlacement& instClock,
                    RunPlacingStorage& storage)
{
    using Point = RunPlacingStorage::Point;

    // Each side's points in the order of the run (a side's marks come in
    // that order already but for counts read out of step), then the Inst's
    // merged in after the Vocal's, a point of the Vocal's first where both
    // lie as far into the run.
    const auto alongTheRun = [] (const Point& a, const Point& b) { return a.x + a.y < b.x + b.y; };
    const auto pointsOf = [&alongTheRun] (const PublishedRunPlaces& p, bool isInst, Point* out)
    {
        const auto count = p.marks.size();

        for (size_t k = 0; k < count; ++k)
        {
            const auto& m = p.marks[k];
            const auto lead = m.other - m.own;
            auto point = isInst ? Point { m.other, m.own, -lead, -m.before, m.jump, k == 0 }
                                : Point { m.own, m.other, lead, m.before, m.jump, k == 0 };

            // Put in place among those before it, after any as far into the run.
            auto at = k;

            for (; at > 0 && alongTheRun (point, out[at - 1]); --at)
                out[at] = out[at - 1];

            out[at] = point;
        }

        return count;
    };

    auto* points = storage.points.data();
    auto* instPoints = storage.instPoints.data();
    auto fromOwn = pointsOf (own, false, points);
    auto fromInst = pointsOf (inst, true, instPoints);
    const auto numPoints = fromOwn + fromInst;

    for (auto at = numPoints; fromInst > 0;)
    {
        if (fromOwn > 0 && alongTheRun (instPoints[fromInst - 1], points[fromOwn - 1]))
            points[--at] = points[--fromOwn];
        else
            points[--at] = instPoints[--fromInst];
    }

    if (numPoints == 0)
        return false;

    const auto end = inst.measured - own.measured;

    const auto fedOne = [] (RunPlacement& p, std::int64_t measured, int largest)
    {
        p.reset();
        p.count = 1;
        p.pieces[0] = {};
        p.measured = measured;
        p.largestBlock = largest;
    };
    fedOne (ownClock, own.measured, own.largestBlock);
    fedOne (instClock, inst.measured, inst.largestBlock);

    // A side away from `from` (its own count) for `away` samples.
    const auto breakAt = [] (RunPlacement& p, std::int64_t from, std::int64_t away, std::int64_t& awaySoFar)
    {
        awaySoFar += away;
        auto& last = p.pieces[(size_t) p.count - 1];

        if (last.from >= from)
            last.at = last.from + awaySoFar;
        else if (p.count < (int) p.pieces.size())
            p.pieces[(size_t) p.count++] = { from, from + awaySoFar };
        else
            p.unknown = true;
    };

    // The run may end with one side's count standing while the other's ran
    // on to the stop: that side was away when the run stopped (or its thread
    // behind, the same to its audio: what it measured ends there). The
    // other side's drift marks show it, moving one way from where the level
    // last settled, with no jump after them. That side's samples simply end
    // earlier on the clock: nothing of the tail is placed, and the level
    // the sides settled on before it is what the sides away must account
    // for.
    auto tailStart = numPoints;
    auto endLevel = end;
    {
        int direction = 0;

        for (auto level = end; tailStart > 0 && ! points[tailStart - 1].jump; --tailStart)
        {
            const auto move = level - points[tailStart - 1].d;
            const int way = move > 0 ? 1 : (move < 0 ? -1 : 0);

            if (way != 0 && direction != 0 && way != direction)
                break;

            direction = way != 0 ? way : direction;
            level = points[tailStart - 1].d;
        }

        if (tailStart < numPoints)
            endLevel = tailStart > 0 ? points[tailStart - 1].d : 0;
    }

    std::int64_t settled = 0, ownAway = 0, instAway = 0;

    for (size_t k = 0; k < tailStart; ++k)
    {
        const auto& j = points[k];

        // A side that begins late by more than a block began late; later in
        // the run, a jump within two blocks of either side is how two
        // tracks of one host cycle read each other.
        if (! j.jump || std::abs (j.d - settled) <= (j.first ? slack : tolerance)
            || std::abs (j.before - settled) > tolerance)
            continue;

        // Held: nothing brought the level back towards where it was (a
        // stalled thread catching up). A level that moves on the same way
        // is this side away again, or the other playing on while it is.
        const auto towards = j.d > settled ? 1 : -1;
        const auto cameBack = [&] (std::int64_t level) { return (j.d - level) * towards > tolerance; };
        bool held = true;
        auto next = k + 1;

        for (; next < tailStart && ! points[next].jump; ++next)
            held = held && ! cameBack (points[next].d);

        const auto after = next < tailStart ? points[next].before : endLevel;
        held = held && ! cameBack (after);

        if (! held)
            continue;

        if (j.d > settled)
            breakAt (ownClock, j.x, j.d - settled, ownAway);    // the Vocal away: the Inst played on
        else
            breakAt (instClock, j.y, settled - j.d, instAway);  // the Inst away

        settled = j.d;
    }

    // The sides away must account for how far apart the two counts ended
    // (but for the tail); where they do not, the counts wandered (threads
    // out of step) and place nothing.
    return std::abs (endLevel - settled) <= tolerance && ! ownClock.unknown && ! instClock.unknown;
}

/** a / b rounded down, and up (b > 0). */
std::int64_t floorDiv (std::int64_t a, std::int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

std::int64_t ceilDiv (std::int64_t a, std::int64_t b)
{
    return -floorDiv (-a, b);
}

/** The whole 100 ms frames of one side whose audio lies, on the link's
    clock, within what the other side measured: no frame with audio from
    before the other side joined, from the other's gap, or from both sides
    of a break of its own. `starts` holds where each frame begins on the
    side's own count. They are handed to `kept (first, last, shift)` as
    runs of indices [first, last) that lie at `shift` from the clock, in
    order, until it returns false.

    Both sides' pieces lie in clock order, so one walk along each finds
    them: the frames of one piece of this side lie at one offset from the
    clock, and those within one of the other's stretches are a run found
    from the two ends of each; a stretch that ends before a piece's first
    frame holds no frame of a later piece either. */
template <typename Kept>
void framesWithin (const std::vector<AnalysisFrame>& frames, const std::vector<std::int64_t>& starts,
                   const PlacementView& own, const PlacementView& other, std::int64_t frameSamples, std::int64_t edge,
                   Kept&& kept)
{
    const auto numFrames = (std::int64_t) std::min (frames.size(), starts.size());

    // Where the other side stopped, the two sides stopped together: a frame
    // that the placement (known to a block or two) puts past its end by no
    // more than `edge` is within it.
    const auto endEdge = [&other, edge] (int stretch) { return stretch == other.count - 1 ? edge : 0; };
    const auto firstFrom = [&] (std::int64_t x)   // the first frame beginning at or after x
    {
        return (std::int64_t) (std::lower_bound (starts.begin(), starts.begin() + numFrames, x) - starts.begin());
    };
    const auto lastAt = [&] (std::int64_t x)      // one past the last frame beginning at or before x
    {
        return (std::int64_t) (std::upper_bound (starts.begin(), starts.begin() + numFrames, x) - starts.begin());
    };

    // Only frames of a whole 100 ms count.
    const auto wholeFrames = [&] (std::int64_t first, std::int64_t last, std::int64_t shift)
    {
        for (auto k = first; k < last;)
        {
            if (frames[(size_t) k].numSamples != frameSamples)
            {
                ++k;
                continue;
            }

            auto end = k + 1;

            while (end < last && frames[(size_t) end].numSamples == frameSamples)
                ++end;

            if (! kept (k, end, shift))
                return false;

            k = end;
        }

        return true;
    };

    int reached = 0;

    for (int j = 0; j < own.count && reached < other.count; ++j)
    {
        const auto& piece = own.pieces[j];

        // The frames that begin in this piece and end in it too, and how far
        // the clock is ahead of the side's own count in it.
        auto first = firstFrom (piece.from);
        const auto last = lastAt (own.endOf (j) - frameSamples);
        const auto shift = piece.at - piece.from;

        if (first >= last)
            continue;

        while (reached < other.count && stretchOf (other, reached).to + endEdge (reached) < starts[(size_t) first] + shift + frameSamples)
            ++reached;

        for (auto o = reached; o < other.count && first < last; ++o)
        {
            const auto stretch = stretchOf (other, o);

            if (stretch.from > starts[(size_t) (last - 1)] + shift)
                break;

            const auto from = std::max (first, firstFrom (stretch.from - shift));
            const auto to = std::min (last, lastAt (stretch.to + endEdge (o) - shift - frameSamples));

            if (from < to)
            {
                if (! wholeFrames (from, to, shift))
                    return;

                first = to;
            }
        }
    }
}

/** One side's runs of frames that lie within what the other side
    measured, in clock order; how many there are. */
int frameRunsOf (const std::vector<AnalysisFrame>& frames, const std::vector<std::int64_t>& starts, const PlacementView& own,
                 const PlacementView& other, std::int64_t frameSamples, std::int64_t edge,
                 std::vector<RunPlacingStorage::FrameRun>& runs)
{
    int count = 0;

    framesWithin (frames, starts, own, other, frameSamples, edge, [&] (std::int64_t first, std::int64_t last, std::int64_t shift)
    {
        runs[(size_t) count++] = { first, last, shift };
        return count < (int) runs.size();
    });

    return count;
}

/** Pairs the frames of two sides' runs in clock order: `paired (own,
    other, count)` gets each stretch of pairs, the side's frames [own, own +
    count) with the other's [other, other + count). Each frame goes with the
    other side's frame that lies nearest it on the clock, within half a
    frame: each side's frames step 100 ms from its own first sample, so
    after a later start or a gap the two sides' frames lie apart by up to
    half a frame, and pairing them in order would put every pair after a
    frame one side left out and the other kept a whole frame apart. */
template <typename Paired>
void pairNearest (const RunPlacingStorage::FrameRun* own, int ownCount, const std::vector<std::int64_t>& ownStarts,
                  const RunPlacingStorage::FrameRun* other, int otherCount, const std::vector<std::int64_t>& otherStarts,
                  std::int64_t frameSamples, Paired&& paired)
{
    int a = 0, b = 0;
    std::int64_t x = ownCount > 0 ? own[0].first : 0, y = otherCount > 0 ? other[0].first : 0;
    const auto moveOn = [] (const RunPlacingStorage::FrameRun* runs, int count, int& run, std::int64_t& frame, std::int64_t by)
    {
        if ((frame += by) >= runs[run].last && ++run < count)
            frame = runs[run].first;
    };

    while (a < ownCount && b < otherCount)
    {
        const auto at = ownStarts[(size_t) x] + own[a].shift;
        const auto otherAt = otherStarts[(size_t) y] + other[b].shift;

        if (std::abs (at - otherAt) * 2 <= frameSamples)
        {
            // The whole frames that follow in both runs lie as far apart.
            const auto n = std::min (own[a].last - x, other[b].last - y);
            paired ((size_t) x, (size_t) y, (size_t) n);
            moveOn (own, ownCount, a, x, n);
            moveOn (other, otherCount, b, y, n);
        }
        else if (at < otherAt)
            moveOn (own, ownCount, a, x, 1);
        else
            moveOn (other, otherCount, b, y, 1);
    }
}

/** One side's frames (and custom frames, when it has a list of them) that
    were paired with the other side's, moved to the front of its own lists
    in order: frames are only ever moved towards the front, so the lists
    shrink in place and nothing is allocated. */
struct KeptInPlace
{
    KeptInPlace (std::vector<AnalysisFrame>& allFrames, std::vector<CustomRmsFrame>* allCustom)
        : frames (allFrames), custom (allCustom)
    {
    }

    /** Frames [first, first + count) of the side; their custom frames
        follow up to the first one the side's list lacks. */
    void add (size_t first, size_t count)
    {
        moveDown (frames, first, first + count, kept);
        kept += count;

        if (custom != nullptr && ! customEnded)
        {
            const auto end = std::min (first + count, custom->size());

            if (first < end)
            {
                moveDown (*custom, first, end, keptCustom);
                keptCustom += end - first;
            }

            customEnded = end < first + count;
        }
    }

    /** Cuts the lists to what was kept. */
    void finish()
    {
        frames.resize (kept);

        if (custom != nullptr)
            custom->resize (keptCustom);
    }

    template <typename Item>
    static void moveDown (std::vector<Item>& list, size_t first, size_t last, size_t to)
    {
        if (to != first)
            std::copy (list.begin() + (std::ptrdiff_t) first, list.begin() + (std::ptrdiff_t) last, list.begin() + (std::ptrdiff_t) to);
    }

    std::vector<AnalysisFrame>& frames;
    std::vector<CustomRmsFrame>* custom;
    size_t kept = 0, keptCustom = 0;
    bool customEnded = false;
};

/** The 100 ms frames of two sides that followed the host's clock, made from
    the pieces of the clock both measured whole (see RunPairing): the walk
    the growth thread took while the run went is taken on from where it
    stopped (`walked`, when it is of these pieces and this other side),
    else one is taken from the first pieces, in the room each side's frame
    lists hold. The frames (and custom frames, where both sides have the
    pieces for them) replace what each side's frame lists held. Returns the
    samples of the clock both sides measured. */
std::int64_t framesFromCommonPieces (HandedInRun& a, HandedInRun& b, std::int32_t pieceSamples, int parts,
                                     std::unique_ptr<RunPairing> walked, std::uint64_t otherSerial)
{
    RunPairing::Side sideA { a.pieces, a.places->piecePlaces, a.customPieces };
    RunPairing::Side sideB { b.pieces, b.places->piecePlaces, b.customPieces };
    const auto na = std::min (sideA.pieces.size(), sideA.places.size());
    const auto nb = std::min (sideB.pieces.size(), sideB.places.size());
    const bool withCustom = sideA.custom.size() >= na && sideB.custom.size() >= nb;

    // The side's lists come in empty, with the room made for them; they
    // change places with the walk's (a walk of its own here, in that room).
    const auto swapLists = [&a, &b] (RunPairing& w)
    {
        a.frames->swap (w.framesA);
        b.frames->swap (w.framesB);
        a.customFrames->swap (w.customFramesA);
        b.customFrames->swap (w.customFramesB);
    };

    auto walk = std::move (walked);

    if (walk == nullptr || ! walk->isOf (pieceSamples, parts, otherSerial))
    {
        walk = std::make_unique<RunPairing> (pieceSamples, parts, otherSerial);
        swapLists (*walk);
    }

    walk->pair (sideA, sideB, withCustom);

    if (! withCustom)
        walk->dropCustom();

    swapLists (*walk);
    return walk->overlap;
}

/** Where each frame of a side begins on its own count, into `starts`. */
void ownCountStarts (const std::vector<AnalysisFrame>& frames, std::vector<std::int64_t>& starts)
{
    starts.resize (frames.size());
    std::int64_t at = 0;

    for (size_t k = 0; k < frames.size(); ++k)
    {
        starts[k] = at;
        at += frames[k].numSamples;
    }
}

/** Gating blocks of 400 ms every 100 ms over the first `count` of a side's
    kept frames, as the meter makes them over audio without a break, into
    `blocks` (whose room the side's published history already holds). */
void blocksOverFrames (const std::vector<AnalysisFrame>& frames, size_t count, std::vector<double>& blocks)
{
    count = std::min (count, frames.size());
    blocks.resize (count >= 4 ? count - 3 : 0);

    for (size_t k = 0; k < blocks.size(); ++k)
    {
        double energy = 0.0;
        std::int64_t samples = 0;

        for (size_t i = k; i < k + 4; ++i)
        {
            energy += frames[i].energy;
            samples += frames[i].numSamples;
        }

        blocks[k] = samples > 0 ? std::max (energy, 0.0) / (double) samples : 0.0;
    }
}
void blocksOverFrames (const std::vector<AnalysisFrame>& frames, std::vector<double>& blocks)
{
    blocksOverFrames (frames, frames.size(), blocks);
}

/** A record's list with the entry the meter was filling at the stop, in
    `room` where it has the room for it. */
template <typename T>
std::shared_ptr<std::vector<T>> listWithLast (const RecordList<T>& list, const T& last, bool withLast,
                                              std::vector<T>&& room)
{
    auto out = std::make_shared<std::vector<T>> (std::move (room));
    out->clear();
    out->reserve (list.size() + 1);
    list.copyTo (*out);

    if (withLast)
        out->push_back (last);

    return out;
}

/** One side's record as the lists the take-over works on, made in the
    room the growth thread made ready for them. Where the frames are made
    of both sides' pieces of the clock (`byPieces`), the side's own frames
    are not read, and its lists are left empty for them. */
HandedInRun handedIn (RunRecord& r, bool byPieces)
{
    auto room = r.takeRoom();

    if (room == nullptr)
        room = std::make_unique<TakeOverRoom>();

    HandedInRun run;
    run.history = std::make_shared<std::vector<double>> (std::move (room->history));

    if (byPieces)
    {
        run.frames = std::make_shared<std::vector<AnalysisFrame>> (std::move (room->frames));
        run.customFrames = std::make_shared<std::vector<CustomRmsFrame>> (std::move (room->customFrames));
        run.frames->clear();
        run.customFrames->clear();
        run.history->clear();
    }
    else
    {
        run.frames = listWithLast (r.weighted.frames, r.lastFrame, r.lastFrame.numSamples > 0, std::move (room->frames));
        run.customFrames = listWithLast (r.custom.frames, r.lastCustomFrame, r.lastCustomFrame.numSamples > 0,
                                         std::move (room->customFrames));

        // The gating blocks of 400 ms every 100 ms the side measured: over
        // its whole frames (the one it was filling at the stop makes no
        // block).
        blocksOverFrames (*run.frames, r.weighted.frames.size(), *run.history);
    }

    auto places = std::make_shared<PublishedRunPlaces>();
    places->frameStarts = std::move (room->frameStarts);
    r.marks.copyTo (places->marks);
    places->measured = r.measured;
    places->largestBlock = r.largestBlock;
    places->otherAhead = r.otherAhead;
    places->firstPlace = r.firstPlace;

    if (r.piecesHandedIn)
    {
        const bool last = r.lastPiece.numSamples > 0;
        run.pieces = recordedWithLast (r.weighted.pieces, r.lastPiece, last);
        places->piecePlaces = recordedWithLast (r.weighted.piecePlaces, r.lastPiecePlace, last);
        run.customPieces = recordedWithLast (r.custom.pieces, r.lastCustomPiece, r.lastCustomPiece.numSamples > 0);
    }
    run.places = std::move (places);
    return run;
}

/** The section's lists: what is left of both sides' lists. */
TakenOverRun madeOf (HandedInRun& own, HandedInRun& inst, float seconds)
{
    TakenOverRun out;
    out.made = true;
    out.selfHistory = std::move (*own.history);
    out.partnerHistory = std::move (*inst.history);
    out.selfFrames = std::move (own.frames);
    out.partnerFrames = std::move (inst.frames);
    out.customSelfFrames = std::move (own.customFrames);
    out.customPartnerFrames = std::move (inst.customFrames);
    out.analysisSeconds = seconds;
    return out;
}

/** Gating blocks over the two sides' paired frames, and the lists with
    `seconds` as their length; nothing made when either side heard only
    digital silence in them. */
TakenOverRun handOverPairedFrames (HandedInRun& own, HandedInRun& inst, float seconds)
{
    blocksOverFrames (*own.frames, *own.history);
    blocksOverFrames (*inst.frames, *inst.history);

    if (! heardSomething (*own.history) || ! heardSomething (*inst.history))
        return {};

    return madeOf (own, inst, seconds);
}

/** The sides' breaks differ (a gap in one, or one side began after the
    other's break): each keeps the whole 100 ms frames that lie within what
    the other measured, each paired with the other's frame nearest on the
    clock, and the gating blocks are made anew over those frames, as over
    audio that ran on without the stretches left out. Nothing made when
    less than a gating block is in common. */
TakenOverRun takeOverGappedRun (HandedInRun& own, HandedInRun& inst, const PlacementView& ownPlace,
                                const PlacementView& instPlace, std::int64_t frameSamples, double sampleRate,
                                RunPlacingStorage& runs)
{
    if (! hasItems (own.frames) || ! hasItems (inst.frames) || own.places == nullptr || inst.places == nullptr)
        return {};

    auto& ownStarts = own.places->frameStarts;
    auto& instStarts = inst.places->frameStarts;
    ownCountStarts (*own.frames, ownStarts);
    ownCountStarts (*inst.frames, instStarts);
    // The counts place a side away to within a block or two of either side.
    const auto edge = 2 * (std::int64_t) std::max (own.places->largestBlock, inst.places->largestBlock);
    const auto ownRunCount = frameRunsOf (*own.frames, ownStarts, ownPlace, instPlace, frameSamples, edge, runs.ownRuns);
    const auto instRunCount = frameRunsOf (*inst.frames, instStarts, instPlace, ownPlace, frameSamples, edge, runs.instRuns);

    size_t pairs = 0;
    pairNearest (runs.ownRuns.data(), ownRunCount, ownStarts, runs.instRuns.data(), instRunCount, instStarts, frameSamples,
                 [&pairs] (size_t, size_t, size_t n) { pairs += n; });

    if (pairs < 4)
        return {};

    KeptInPlace keptOwn (*own.frames, own.customFrames.get());
    KeptInPlace keptInst (*inst.frames, inst.customFrames.get());
    pairNearest (runs.ownRuns.data(), ownRunCount, ownStarts, runs.instRuns.data(), instRunCount, instStarts, frameSamples,
                 [&] (size_t a, size_t b, size_t n)
    {
        keptOwn.add (a, n);
        keptInst.add (b, n);
    });
    keptOwn.finish();
    keptInst.finish();
    alignFrames (own.customFrames.get(), inst.customFrames.get(), 0, 0);

    return handOverPairedFrames (own, inst, (float) ((double) overlapOf (ownPlace, instPlace) / sampleRate));
}
} // namespace

//==============================================================================
/** The take-over itself: it allocates the lists it works on. */
static TakenOverRun takeOverRecords (RunRecord* ownRecord, RunRecord* instRecord, double sampleRate, float ownSeconds,
                                     float instSeconds)
{
    // A side whose record could not be had, or whose lists fell out of
    // step (an entry one of them could not store), hands in nothing that can
    // be trusted: the run makes nothing, and the section keeps what it had.
    if (ownRecord == nullptr || instRecord == nullptr || ownRecord->failed() || instRecord->failed())
        return {};

    // A side whose whole frames hold no gating block, or heard nothing but
    // digital silence, gives the run no result: the section keeps what it
    // had.
    if (! heardInWholeFrames (*ownRecord) || ! heardInWholeFrames (*instRecord))
        return {};

    // Where both sides followed the host's clock, both cut it into the same
    // short pieces: the frames are made of the pieces both measured, each
    // paired with the other side's piece of its place, whatever the sides'
    // starts, gaps or blocks were.
    const bool onClock = ownRecord->onClock && instRecord->onClock;
    const bool byPieces = onClock && ownRecord->piecesHandedIn && instRecord->piecesHandedIn;
    auto o = handedIn (*ownRecord, byPieces);
    auto i = handedIn (*instRecord, byPieces);

    const auto sr = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto frameSamples = std::max<std::int64_t> (1, std::llround (0.1 * sr));

    if (byPieces)
    {
        const auto pieceSamples = qvn::clockPieceSamples ((std::int32_t) frameSamples);
        const auto overlap = framesFromCommonPieces (o, i, pieceSamples, (int) (frameSamples / pieceSamples),
                                                     ownRecord->takePairing(), instRecord->serial);
        return handOverPairedFrames (o, i, (float) ((double) overlap / sr));
    }

    // Otherwise (no position from the host, a loop or seek back, a
    // transport standing still) the sides are placed by what each read of
    // the other's count: the side that began later read how much the other
    // had measured of the run when it began, and that is its lead. Within
    // one host cycle the other side may already have played the block both
    // hear (a press that lands between the two tracks' blocks), so a lead of
    // up to the larger block of both is no late start; audio threads that a
    // host does not keep in step drift apart by a few blocks, so only a move
    // beyond the larger block is a side away.
    std::int64_t lead = 0, slack = 0;
    std::optional<std::int64_t> leadIfNothingLeft;

    // On the clock, a side leaves its pieces out only where it had no gap
    // and the other began on its first sample with none (a side with a gap
    // after the other's stop hands them in all the same): the sides' frames
    // then step from one sample of the clock without a break, and are paired
    // in order.
    if (onClock)
    {
        if (o.places->firstPlace != i.places->firstPlace)
            lead = i.places->firstPlace - o.places->firstPlace;
    }
    else if (o.places != nullptr && i.places != nullptr)
    {
        const auto& ownPlaces = *o.places;
        const auto& instPlaces = *i.places;
        slack = std::max (ownPlaces.largestBlock, instPlaces.largestBlock);
        const auto tolerance = std::max (frameSamples / 2, 2 * slack);
        RunPlacingStorage placing (ownPlaces.marks.size() + instPlaces.marks.size());
        auto& [ownClock, instClock] = placing.clocks;

        if (! placeByCounts (ownPlaces, instPlaces, slack, tolerance, ownClock, instClock, placing))
        {
            lead = leadOfLaterStart (ownPlaces, instPlaces, slack);
        }
        else if (differOnlyByTheirStart (ownClock, instClock, 0, lead))
        {
            // The same doubt for a later start placed by the counts: a
            // start that leaves nothing in common is taken only as far as
            // the first reads of the counts show it.
            leadIfNothingLeft = leadOfLaterStart (ownPlaces, instPlaces, slack);
        }
        else
        {
            if (auto gapped = takeOverGappedRun (o, i, ownClock, instClock, frameSamples, sr, placing); gapped.made)
                return gapped;

            // The counts cannot tell a side away from an audio thread that
            // was held up and then ran on at full speed (threads a host does
            // not keep in step): where the sides placed as if away leave
            // less than a gating block in common, every sample is taken as
            // played on both, and only a later start is left out.
            lead = leadOfLaterStart (ownPlaces, instPlaces, slack);
        }
    }

    // One side began after the other: the earlier one leaves out every item
    // that begins before the later one's first sample (a block history and
    // both frame lists step every 100 ms from their side's start), so it
    // keeps no audio the other did not hear; where the lead lies within the
    // slack (a block of the same host cycle) it keeps that block, but no
    // item that begins more than half a frame before. Where its first item
    // kept then begins more than half a frame after the later side's first,
    // the later side leaves out its first item too: the sides' items are
    // paired at most half a frame apart, the nearest the 100 ms steps of two
    // sides that began apart allow. From there both sides keep only what the
    // other measured too: the one that went on longer (its stop handled a
    // block later, or the other's track held back at the end) is cut to the
    // other's length.
    size_t skipOwn = 0, skipInst = 0, count = 0;
    const auto keptFor = [&] (std::int64_t withLead)
    {
        const auto later = std::abs (withLead);
        const auto sameCycle = later <= slack ? std::min (slack, frameSamples / 2) : 0;
        const auto earlierSkips = std::max<std::int64_t> (0, ceilDiv (later - sameCycle, frameSamples));
        const auto laterSkips = (earlierSkips * frameSamples - later) * 2 > frameSamples ? 1 : 0;
        skipOwn = (size_t) (withLead > 0 ? earlierSkips : laterSkips);
        skipInst = (size_t) (withLead > 0 ? laterSkips : earlierSkips);

        const auto ownCount = o.history->size() - std::min (skipOwn, o.history->size());
        const auto instCount = i.history->size() - std::min (skipInst, i.history->size());
        count = std::min (ownCount, instCount);
    };
    keptFor (lead);

    if (count == 0 && leadIfNothingLeft.has_value() && *leadIfNothingLeft != lead)
    {
        lead = *leadIfNothingLeft;
        keptFor (lead);
    }

    if (count == 0)
        return {};

    keepSpan (*o.history, skipOwn, count);
    keepSpan (*i.history, skipInst, count);

    if (! heardSomething (*o.history) || ! heardSomething (*i.history))
        return {};

    alignFrames (o.frames.get(), i.frames.get(), skipOwn, skipInst);
    alignFrames (o.customFrames.get(), i.customFrames.get(), skipOwn, skipInst);
    dropUnlikeLastFrames (o, i);

    // The length shown is the span both measured: for sides that began
    // apart, from the later start to the earlier end.
    if ((skipOwn > 0 || skipInst > 0) && o.places != nullptr && i.places != nullptr)
    {
        const auto ownMeasured = o.places->measured - std::max<std::int64_t> (lead, 0);
        const auto instMeasured = i.places->measured - std::max<std::int64_t> (-lead, 0);
        return madeOf (o, i, (float) ((double) std::max<std::int64_t> (std::min (ownMeasured, instMeasured), 0) / sr));
    }

    auto seconds = ownSeconds;

    if (instSeconds > 0.05f)
        seconds = std::min (seconds, instSeconds);

    return madeOf (o, i, std::max (seconds, 0.0f));
}

TakenOverRun RunTakeOver::make (RunRecord* ownRecord, RunRecord* instRecord, double sampleRate, float ownSeconds,
                                float instSeconds) noexcept
{
    // Without the memory for its lists the run makes nothing: the section
    // keeps what it had, and the thread that takes runs over (the growth
    // thread, or an offline render's audio thread) goes on.
    try
    {
        return takeOverRecords (ownRecord, instRecord, sampleRate, ownSeconds, instSeconds);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

//==============================================================================
RunTakeOver::RunTakeOver (QuorvaneProcessor& p)
    : owner (p)
{
    RecordListGrowth::add (this);
}

RunTakeOver::~RunTakeOver()
{
    stopRounds();
}

void RunTakeOver::stopRounds()
{
    RecordListGrowth::remove (this);
}

bool RunTakeOver::pending (int section) const noexcept
{
    if (section < 0 || section >= (int) queues.size())
        return false;

    const auto& q = queues[(size_t) section];
    return q.head.load (std::memory_order_acquire) != q.tail.load (std::memory_order_acquire);
}

bool RunTakeOver::hasRoom (int section) const noexcept
{
    if (section < 0 || section >= (int) queues.size())
        return false;

    const auto& q = queues[(size_t) section];
    const auto tail = q.tail.load (std::memory_order_acquire);
    return tail - q.head.load (std::memory_order_acquire) < runsPerSection
           && q.desks[tail % runsPerSection].state.load (std::memory_order_acquire) == empty;
}

void RunTakeOver::handOver (int section, HandedOverRun run) noexcept
{
    if (! hasRoom (section))
        return;

    auto& q = queues[(size_t) section];
    const auto tail = q.tail.load (std::memory_order_relaxed);
    auto& desk = q.desks[tail % runsPerSection];
    desk.run = std::move (run);
    desk.state.store (handedOver, std::memory_order_release);
    q.tail.store (tail + 1, std::memory_order_release);
    RecordListGrowth::wake();
}

void RunTakeOver::beginHere (int section) noexcept
{
    auto& q = queues[(size_t) section];
    const auto tail = q.tail.load (std::memory_order_relaxed);
    q.desks[tail % runsPerSection].state.store (takingOver, std::memory_order_release);
    q.tail.store (tail + 1, std::memory_order_release);
}

void RunTakeOver::endHere (int section) noexcept
{
    auto& q = queues[(size_t) section];
    finished (q, q.head.load (std::memory_order_acquire));
}

void RunTakeOver::leaveMade (int section, HandedOverRun run, TakenOverRun made) noexcept
{
    auto& q = queues[(size_t) section];
    auto& desk = q.desks[q.head.load (std::memory_order_acquire) % runsPerSection];
    desk.run = std::move (run);
    desk.made = std::move (made);
    desk.madeAlready = true;
    desk.state.store (handedOver, std::memory_order_release);
    desk.state.notify_all();
    RecordListGrowth::wake();
}

void RunTakeOver::finished (SectionRuns& q, std::uint32_t head) noexcept
{
    // The desk is empty before the queue moves on: a run handed over next
    // finds the queue full until then, and never a desk still in use.
    auto& desk = q.desks[head % runsPerSection];
    desk.state.store (empty, std::memory_order_release);
    q.head.store (head + 1, std::memory_order_release);
    desk.state.notify_all();
}

bool RunTakeOver::takeOverIfWaiting (int s)
{
    auto& q = queues[(size_t) s];
    const auto head = q.head.load (std::memory_order_acquire);

    if (head == q.tail.load (std::memory_order_acquire))
        return false;

    // Runs of a section are taken over in the order they stopped, one at a
    // time: one thread claims the oldest, the growth thread in its round or
    // one that settles.
    auto& desk = q.desks[head % runsPerSection];
    auto expected = (int) handedOver;

    if (! desk.state.compare_exchange_strong (expected, takingOver, std::memory_order_acq_rel))
        return false;

    auto run = std::move (desk.run);
    auto made = std::move (desk.made);
    desk.run = {};
    desk.made = {};

    if (! std::exchange (desk.madeAlready, false))
        made = make (run.own.get(), run.inst.get(), run.sampleRate, run.ownSeconds, run.instSeconds);

    if (owner.takeOverProbe != nullptr)
        owner.takeOverProbe (owner.takeOverProbeContext, s, 0);

    owner.finishTakeOver (s, run, made);

    if (owner.takeOverProbe != nullptr)
        owner.takeOverProbe (owner.takeOverProbeContext, s, 1);

    // The records and whatever the section let go are freed here.
    run = {};
    made = {};
    finished (q, head);
    return true;
}

void RunTakeOver::growAhead()
{
    for (int s = 0; s < (int) queues.size(); ++s)
        while (takeOverIfWaiting (s))
        {
        }

    // The run going on: its two sides' pieces of the clock paired so far,
    // so that its take-over has only the last stretch left to pair. Only
    // once a side has had a gap or the two began apart: until then the
    // sides' own frames are the run's, and the pieces are not paired at all
    // (the first step after a gap pairs what came before it).
    auto* own = owner.ownRecorder.runningForGrowth();
    auto* inst = owner.ownSlot->runningInstRecord.load (std::memory_order_acquire);

    if (own != nullptr && inst != nullptr && runHasABreak())
        RunPairing::pairAhead (*own, *inst);
}

bool RunTakeOver::runHasABreak() const noexcept
{
    // What each side publishes of its run for the other as it goes; a side
    // of another run meanwhile only costs a step or saves one.
    const auto& slot = *owner.ownSlot;
    const auto s = slot.measuringSection.load();

    if (s < 0 || s >= LinkSlot::numSections)
        return false;

    const auto& own = slot.ownSections[(size_t) s];
    const auto& inst = slot.instSections[(size_t) s];
    return own.runClockJumps.load() != 0 || inst.runClockJumps.load() != 0
           || own.runFirstPlace.load() != inst.runFirstPlace.load();
}

void RunTakeOver::settle()
{
    for (int s = 0; s < (int) queues.size(); ++s)
    {
        auto& q = queues[(size_t) s];

        for (;;)
        {
            const auto head = q.head.load (std::memory_order_acquire);

            if (head == q.tail.load (std::memory_order_acquire))
            {
                if (owner.handOverProbe != nullptr)
                    owner.handOverProbe (owner.handOverProbeContext, s, 1);

                if (! owner.handOverStoppedRun (s))
                    break;

                continue;
            }

            auto& desk = q.desks[head % runsPerSection];
            const auto state = desk.state.load (std::memory_order_acquire);

            if (state == handedOver)
                takeOverIfWaiting (s);
            else if (state == takingOver)
                desk.state.wait (takingOver, std::memory_order_acquire);
            else
                std::this_thread::yield();   // the queue is moving on from a finished run
        }
    }
}
