// Section results over their trim range and the Learn History chart data.

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>

namespace
{
constexpr double absoluteGateEnergy = 1.1724653045822981e-7; // a -70 LUFS block

float blockLevel (double energy)
{
    return energy <= 1.0e-12 ? -120.0f : (float) (10.0 * std::log10 (energy) - 0.691);
}

/** Brings a stored trim into order and widens it to at least one of n items. */
void normaliseTrim (std::atomic<float>& start, std::atomic<float>& end, size_t n, float& lo, float& hi)
{
    const auto clamp01 = [] (float v) { return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f; };
    const auto s = clamp01 (start.load());
    const auto e = clamp01 (end.load());
    lo = std::min (s, e);
    hi = std::max (s, e);

    const auto w = 1.0f / (float) std::max<size_t> (n, 1);

    if (hi - lo < w)
        hi = std::min (lo + w, 1.0f);

    if (hi - lo < w)
        lo = std::max (hi - w, 0.0f);

    start.store (lo);
    end.store (hi);
}

struct ItemRange
{
    size_t first = 0, last = 0;
};

ItemRange itemRange (float lo, float hi, size_t n)
{
    ItemRange r;
    r.first = std::min ((size_t) std::floor ((double) lo * (double) n + 1.0e-5), n - 1);
    const auto end = (size_t) std::max (0.0, std::ceil ((double) hi * (double) n - 1.0e-5));
    r.last = r.first >= end ? r.first + 1 : std::min (end, n);
    return r;
}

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

    std::int64_t settled = 0, ownAway = 0, instAway = 0;

    for (size_t k = 0; k < numPoints; ++k)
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

        for (; next < numPoints && ! points[next].jump; ++next)
            held = held && ! cameBack (points[next].d);

        const auto after = next < numPoints ? points[next].before : end;
        held = held && ! cameBack (after);

        if (! held)
            continue;

        if (j.d > settled)
            breakAt (ownClock, j.x, j.d - settled, ownAway);    // the Vocal away: the Inst played on
        else
            breakAt (instClock, j.y, settled - j.d, instAway);  // the Inst away

        settled = j.d;
    }

    // The sides away must account for how far apart the two counts ended;
    // where they do not, the counts wandered (threads out of step) and
    // place nothing.
    return std::abs (end - settled) <= tolerance && ! ownClock.unknown && ! instClock.unknown;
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
    the pieces of the clock both measured whole: a piece goes with the other
    side's piece of the same place, a piece that either side did not measure
    whole is left out of both, and the pairs are taken in clock order as one
    stream, `parts` of them in a row making a frame on each side. So the two
    sides' frames hold the same samples of the clock, and step 100 ms from
    the first sample both measured (to within a piece), over gaps too, as
    an uninterrupted measurement of what both heard would. The frames (and
    custom frames, where both sides have the pieces for them) replace what
    each side's frame lists held, in the room those lists already have.
    Returns the samples of the clock both sides measured. */
std::int64_t framesFromCommonPieces (HandedInRun& a, HandedInRun& b, std::int32_t pieceSamples, int parts)
{
    const auto& piecesA = *a.pieces;
    const auto& piecesB = *b.pieces;
    const auto& pa = a.places->piecePlaces;
    const auto& pb = b.places->piecePlaces;
    const auto na = std::min (piecesA.size(), pa.size());
    const auto nb = std::min (piecesB.size(), pb.size());
    const auto* customA = a.customPieces.get();
    const auto* customB = b.customPieces.get();
    const bool withCustom = customA != nullptr && customB != nullptr && customA->size() >= na && customB->size() >= nb
                            && a.customFrames != nullptr && b.customFrames != nullptr;

    a.frames->clear();
    b.frames->clear();

    if (a.customFrames != nullptr)
        a.customFrames->clear();

    if (b.customFrames != nullptr)
        b.customFrames->clear();

    AnalysisFrame frameA, frameB;
    CustomRmsFrame customFrameA, customFrameB;
    int inFrame = 0;

    const auto addCustom = [] (CustomRmsFrame& frame, const CustomRmsFrame& piece, bool first)
    {
        // A frame measured with two weightings is current with neither.
        frame.generation = first || frame.generation == piece.generation ? piece.generation : 0;
        frame.energy += piece.energy;
        frame.numSamples += piece.numSamples;
    };

    // One walk along both sides' pieces in clock order, each step moving on
    // from the piece that ends first: it meets every two pieces that share
    // samples, and two pieces of one place, whole on both sides, are a pair.
    std::int64_t overlap = 0;

    for (size_t i = 0, j = 0; i < na && j < nb;)
    {
        const auto endA = pa[i] + piecesA[i].numSamples;
        const auto endB = pb[j] + piecesB[j].numSamples;
        overlap += std::max<std::int64_t> (0, std::min (endA, endB) - std::max (pa[i], pb[j]));

        if (pa[i] != pb[j] || piecesA[i].numSamples != pieceSamples || piecesB[j].numSamples != pieceSamples)
        {
            i += endA <= endB ? 1 : 0;
            j += endB <= endA ? 1 : 0;
            continue;
        }

        frameA.energy += piecesA[i].energy;
        frameA.numSamples += piecesA[i].numSamples;
        frameB.energy += piecesB[j].energy;
        frameB.numSamples += piecesB[j].numSamples;

        if (withCustom)
        {
            addCustom (customFrameA, (*customA)[i], inFrame == 0);
            addCustom (customFrameB, (*customB)[j], inFrame == 0);
        }

        if (++inFrame == parts)
        {
            a.frames->push_back (frameA);
            b.frames->push_back (frameB);
            frameA = frameB = {};

            if (withCustom)
            {
                a.customFrames->push_back (customFrameA);
                b.customFrames->push_back (customFrameB);
                customFrameA = customFrameB = {};
            }

            inFrame = 0;
        }

        ++i;
        ++j;
    }

    return overlap;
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

/** Gating blocks of 400 ms every 100 ms over a side's kept frames, as the
    meter makes them over audio without a break, into `blocks` (whose room
    the side's published history already holds). */
void blocksOverFrames (const std::vector<AnalysisFrame>& frames, std::vector<double>& blocks)
{
    blocks.resize (frames.size() >= 4 ? frames.size() - 3 : 0);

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

void fillLufsSnapshotSeries (QuorvaneProcessor::LearnHistorySnapshot& snap,
                             const std::vector<double>& self,
                             const std::vector<double>* partner,
                             size_t count)
{
    snap.selfSeries.reserve (count);
    snap.belowGate.reserve (count);

    for (size_t k = 0; k < count; ++k)
    {
        snap.selfSeries.push_back (blockLevel (self[k]));

        if (partner != nullptr)
            snap.partnerSeries.push_back (blockLevel ((*partner)[k]));

        snap.belowGate.push_back (self[k] < absoluteGateEnergy);
    }
}
} // namespace

//==============================================================================
bool QuorvaneProcessor::recomputeSectionFromTrim (int index)
{
    if (index < 0 || index >= numSectionSlots)
        return false;

    auto& s = sections[(size_t) index];
    const auto mode = juce::jlimit (0, 2, measMode.load());
    const auto generation = customSettingsGeneration.load();

    const bool hasKFrames = hasItems (s.selfFrames) && hasItems (s.partnerFrames);

    const auto allCurrent = [generation] (const std::vector<CustomRmsFrame>& frames)
    {
        for (const auto& f : frames)
            if (f.generation != generation)
                return false;

        return true;
    };

    const bool customCurrent = hasItems (s.customSelfFrames) && hasItems (s.customPartnerFrames)
                               && allCurrent (*s.customSelfFrames) && allCurrent (*s.customPartnerFrames);
    const bool usable = mode != 2 || customCurrent;
    const bool kRmsWithoutFrames = mode == 1 && ! hasKFrames;
    const bool frozen = s.frozen.load();

    const auto clearLevels = [&s]
    {
        s.selfLufs.store (-120.0f);
        s.partnerLufs.store (-120.0f);
        s.gainDb.store (0.0f);
    };

    if (! usable)
    {
        s.needsRemeasure.store (frozen);
        clearLevels();
        return frozen;
    }

    if (kRmsWithoutFrames)
    {
        s.needsRemeasure.store (frozen);
        return frozen;
    }

    s.needsRemeasure.store (false);

    size_t n = 0;

    if (mode == 2)
    {
        n = std::min (s.customSelfFrames->size(), s.customPartnerFrames->size());
    }
    else
    {
        n = std::min (s.selfHistory.size(), s.partnerHistory.size());
    }

    // Nothing to compute from: the section stays exactly as it is, with both
    // histories (one of them may be all that is left of a result).
    if (n == 0)
        return false;

    if (mode != 2)
    {
        s.selfHistory.resize (n);
        s.partnerHistory.resize (n);
    }

    float lo = 0.0f, hi = 1.0f;
    normaliseTrim (s.trimStart, s.trimEnd, n, lo, hi);
    const auto range = itemRange (lo, hi, n);

    float selfLevel = -120.0f, partnerLevel = -120.0f;

    if (mode == 0)
    {
        selfLevel = LoudnessMeter::computeLUFSFromRange (s.selfHistory, lo, hi);

        // The INST level is the instrumental energy over exactly the blocks in
        // which the vocal passes both gates.
        double gatedSum = 0.0;
        size_t gatedCount = 0;

        for (auto k = range.first; k < range.last; ++k)
        {
            if (s.selfHistory[k] >= absoluteGateEnergy)
            {
                gatedSum += s.selfHistory[k];
                ++gatedCount;
            }
        }

        if (gatedCount > 0)
        {
            const auto threshold = std::max (gatedSum / (double) gatedCount / 10.0, absoluteGateEnergy);
            double partnerSum = 0.0;
            size_t passing = 0;

            for (auto k = range.first; k < range.last; ++k)
            {
                if (s.selfHistory[k] >= threshold)
                {
                    partnerSum += s.partnerHistory[k];
                    ++passing;
                }
            }

            if (passing > 0)
            {
                const auto mean = partnerSum / (double) passing;
                partnerLevel = mean <= 1.0e-12 ? -120.0f : (float) (10.0 * std::log10 (mean) - 0.691);
            }
        }
    }
    else if (mode == 1)
    {
        selfLevel = LoudnessMeter::computeWindowedKRmsDbFromFrames (*s.selfFrames, lo, hi, rmsTimeSec.load());
        partnerLevel = LoudnessMeter::computeWindowedKRmsDbFromFrames (*s.partnerFrames, lo, hi, rmsTimeSec.load());
    }
    else
    {
        selfLevel = CustomWeightedRmsMeter::computeWindowedRmsDbFromFrames (*s.customSelfFrames, lo, hi, rmsTimeSec.load(), n);
        partnerLevel = CustomWeightedRmsMeter::computeWindowedRmsDbFromFrames (*s.customPartnerFrames, lo, hi, rmsTimeSec.load(), n);
    }

    // Length of the kept range. Gating blocks are 400 ms long and start every
    // 100 ms, so k blocks span (k - 1) x 0.1 + 0.4 s; custom frames are 100 ms
    // each and do not overlap, so k frames span k x 0.1 s.
    const auto kept = (int) (range.last - range.first);
    float seconds = 0.0f;

    if (kept > 0)
        seconds = mode == 2 ? (float) kept * 0.1f : (float) (kept - 1) * 0.1f + 0.4f;

    const auto analysed = s.analysisSeconds.load();

    if (analysed > 0.05f)
        seconds = std::min (seconds, analysed);

    s.selfLufs.store (selfLevel);
    s.partnerLufs.store (partnerLevel);
    s.seconds.store (seconds);
    s.gainDb.store (selfLevel > -119.5f && partnerLevel > -119.5f ? getSectionOffset (index) + partnerLevel - selfLevel
                                                                  : 0.0f);
    s.frozen.store (true);
    return true;
}

//==============================================================================
bool QuorvaneProcessor::takeOverRunLocked (int index, SectionSlot& own, SectionSlot& inst, float ownSeconds)
{
    // This block is the only reader of what the two sides handed in: it
    // takes the lists out of their slots, keeps their parts measured on
    // both sides at the front of each and gives them to the section as they
    // are, so that taking a run of any length over allocates nothing.
    auto o = takeHandedInRun (own);
    auto i = takeHandedInRun (inst);

    // What the section does not keep is freed off the audio thread.
    struct Retire
    {
        QuorvaneProcessor& p;
        HandedInRun &a, &b;
        ~Retire() { p.retireHandedInRun (a); p.retireHandedInRun (b); }
    } retireRest { *this, o, i };

    if (! hasItems (o.history) || ! hasItems (i.history) || o.frames == nullptr || i.frames == nullptr)
        return false;

    const auto sr = preparedSampleRate > 0.0 ? preparedSampleRate : 48000.0;
    const auto frameSamples = std::max<std::int64_t> (1, std::llround (0.1 * sr));
    auto& s = sections[(size_t) index];

    // Where both sides followed the host's clock, both cut it into the same
    // short pieces: the frames are made of the pieces both measured, each
    // paired with the other side's piece of its place, whatever the sides'
    // starts, gaps or blocks were.
    const bool onClock = o.places != nullptr && i.places != nullptr && o.places->onClock && i.places->onClock;

    if (onClock && o.places->piecesHandedIn && i.places->piecesHandedIn && o.pieces != nullptr && i.pieces != nullptr)
    {
        const auto pieceSamples = qvn::clockPieceSamples ((std::int32_t) frameSamples);
        const auto overlap = framesFromCommonPieces (o, i, pieceSamples, (int) (frameSamples / pieceSamples));
        return handOverPairedFramesLocked (index, o, i, (float) ((double) overlap / sr));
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

    // Made ahead with room for both sides' marks, given back for the next run.
    std::unique_ptr<RunPlacingStorage> placing;
    struct GiveBack
    {
        RunPlacingReserve& reserve;
        std::unique_ptr<RunPlacingStorage>& storage;
        ~GiveBack() { if (storage != nullptr) reserve.giveBack (std::move (storage)); }
    } giveBack { *runPlacing, placing };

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
        placing = runPlacing->take (ownPlaces.marks.size() + instPlaces.marks.size());
        auto& [ownClock, instClock] = placing->clocks;

        if (! placeByCounts (ownPlaces, instPlaces, slack, tolerance, ownClock, instClock, *placing))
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
            if (takeOverGappedRunLocked (index, o, i, ownClock, instClock, frameSamples, *placing))
                return true;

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
        return false;

    keepSpan (*o.history, skipOwn, count);
    keepSpan (*i.history, skipInst, count);

    if (! heardSomething (*o.history) || ! heardSomething (*i.history))
        return false;

    alignFrames (o.frames.get(), i.frames.get(), skipOwn, skipInst);
    alignFrames (o.customFrames.get(), i.customFrames.get(), skipOwn, skipInst);
    giveSectionTheListsLocked (index, o, i);

    // The length shown is the span both measured: for sides that began
    // apart, from the later start to the earlier end.
    if ((skipOwn > 0 || skipInst > 0) && o.places != nullptr && i.places != nullptr)
    {
        const auto ownMeasured = o.places->measured - std::max<std::int64_t> (lead, 0);
        const auto instMeasured = i.places->measured - std::max<std::int64_t> (-lead, 0);
        s.analysisSeconds.store ((float) ((double) std::max<std::int64_t> (std::min (ownMeasured, instMeasured), 0) / sr));
        return true;
    }

    auto seconds = ownSeconds;

    if (const auto instSeconds = inst.elapsedSeconds.load(); instSeconds > 0.05f)
        seconds = std::min (seconds, instSeconds);

    s.analysisSeconds.store (std::max (seconds, 0.0f));
    return true;
}

bool QuorvaneProcessor::takeOverGappedRunLocked (int index, HandedInRun& own, HandedInRun& inst,
                                                 const PlacementView& ownPlace, const PlacementView& instPlace,
                                                 std::int64_t frameSamples, RunPlacingStorage& runs)
{
    // The sides' breaks differ (a gap in one, or one side began after the
    // other's break): each keeps the whole 100 ms frames that lie within
    // what the other measured, each paired with the other's frame nearest on
    // the clock, and the gating blocks are
    // made anew over those frames, as over audio that ran on without the
    // stretches left out. Where each frame begins on its side's count is
    // worked out into the side's list of piece places (not needed here, and
    // with room for it).
    if (! hasItems (own.frames) || ! hasItems (inst.frames) || own.places == nullptr || inst.places == nullptr)
        return false;

    auto& ownStarts = own.places->piecePlaces;
    auto& instStarts = inst.places->piecePlaces;
    ownCountStarts (*own.frames, ownStarts);
    ownCountStarts (*inst.frames, instStarts);
    // The counts place a side away to within a block or two of either side.
    const auto edge = 2 * (std::int64_t) std::max (own.places->largestBlock, inst.places->largestBlock);
    const auto ownRunCount = frameRunsOf (*own.frames, ownStarts, ownPlace, instPlace, frameSamples, edge, runs.ownRuns);
    const auto instRunCount = frameRunsOf (*inst.frames, instStarts, instPlace, ownPlace, frameSamples, edge, runs.instRuns);

    // Less than a gating block in common: the lists are left whole for the
    // fall-back the caller makes.
    size_t pairs = 0;
    pairNearest (runs.ownRuns.data(), ownRunCount, ownStarts, runs.instRuns.data(), instRunCount, instStarts, frameSamples,
                 [&pairs] (size_t, size_t, size_t n) { pairs += n; });

    if (pairs < 4)
        return false;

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

    const auto sr = preparedSampleRate > 0.0 ? preparedSampleRate : 48000.0;
    return handOverPairedFramesLocked (index, own, inst, (float) ((double) overlapOf (ownPlace, instPlace) / sr));
}

bool QuorvaneProcessor::handOverPairedFramesLocked (int index, HandedInRun& own, HandedInRun& inst, float seconds)
{
    blocksOverFrames (*own.frames, *own.history);
    blocksOverFrames (*inst.frames, *inst.history);

    if (! heardSomething (*own.history) || ! heardSomething (*inst.history))
        return false;

    giveSectionTheListsLocked (index, own, inst);
    sections[(size_t) index].analysisSeconds.store (seconds);
    return true;
}

void QuorvaneProcessor::giveSectionTheListsLocked (int index, HandedInRun& own, HandedInRun& inst)
{
    // The section's lists before go where the handed-in ones came from, and
    // are freed with what is left of the run, off the audio thread.
    auto& s = sections[(size_t) index];
    std::swap (s.selfHistory, *own.history);
    std::swap (s.partnerHistory, *inst.history);
    ownRunLists->retire (std::exchange (s.selfFrames, std::move (own.frames)));
    ownRunLists->retire (std::exchange (s.partnerFrames, std::move (inst.frames)));
    ownRunLists->retire (std::exchange (s.customSelfFrames, std::move (own.customFrames)));
    ownRunLists->retire (std::exchange (s.customPartnerFrames, std::move (inst.customFrames)));
}

void QuorvaneProcessor::retireHandedInRun (HandedInRun& run) noexcept
{
    ownRunLists->retire (std::move (run.history));
    ownRunLists->retire (std::move (run.frames));
    ownRunLists->retire (std::move (run.customFrames));
    ownRunLists->retire (std::move (run.pieces));
    ownRunLists->retire (std::move (run.customPieces));
    ownRunLists->retire (std::move (run.places));
}

//==============================================================================
QuorvaneProcessor::LearnHistorySnapshot QuorvaneProcessor::getLearnHistorySnapshot (int index) const
{
    LearnHistorySnapshot snap;

    if (index < 0 || index >= numSectionSlots)
        return snap;

    const auto& s = sections[(size_t) index];
    std::vector<double> self, partner;
    std::shared_ptr<const std::vector<AnalysisFrame>> selfFrames, partnerFrames;
    std::shared_ptr<const std::vector<CustomRmsFrame>> customSelf, customPartner;
    bool frozen = false, locked = false, remeasure = false;
    float trimStart = 0.0f, trimEnd = 1.0f, length = 0.0f;

    {
        const std::lock_guard<std::mutex> lock (analysisMutex);
        self = s.selfHistory;
        partner = s.partnerHistory;
        selfFrames = s.selfFrames;
        partnerFrames = s.partnerFrames;
        customSelf = s.customSelfFrames;
        customPartner = s.customPartnerFrames;
        frozen = s.frozen.load();
        locked = s.locked.load();
        remeasure = s.needsRemeasure.load();
        trimStart = s.trimStart.load();
        trimEnd = s.trimEnd.load();
        const auto analysed = s.analysisSeconds.load();
        length = analysed > 0.05f ? analysed : s.seconds.load();
    }

    const auto mode = juce::jlimit (0, 2, measMode.load());

    if (mode == 2 && frozen && remeasure)
        return snap;

    const bool useCustom = mode == 2 && hasItems (customSelf) && hasItems (customPartner);
    const bool useKFrames = mode == 1 && hasItems (selfFrames) && hasItems (partnerFrames);

    if (useCustom || useKFrames)
    {
        const double t = rmsTimeSec.load();
        snap.selfSeries = useCustom ? CustomWeightedRmsMeter::windowedRmsDbSeries (*customSelf, t)
                                    : LoudnessMeter::windowedKRmsDbSeries (*selfFrames, t);
        snap.partnerSeries = useCustom ? CustomWeightedRmsMeter::windowedRmsDbSeries (*customPartner, t)
                                       : LoudnessMeter::windowedKRmsDbSeries (*partnerFrames, t);
        const auto m = std::min (snap.selfSeries.size(), snap.partnerSeries.size());

        if (m == 0)
            return {};

        snap.selfSeries.resize (m);
        snap.partnerSeries.resize (m);

        if (useCustom)
            length = std::min (length, (float) m * 0.1f);

        for (auto v : snap.selfSeries)
            snap.belowGate.push_back (v < -70.0f);
    }
    else
    {
        const auto n = std::min (self.size(), partner.size());

        if (n == 0)
            return snap;

        fillLufsSnapshotSeries (snap, self, &partner, n);
    }

    snap.valid = true;
    snap.finalised = frozen && ! locked;
    snap.trimStart = trimStart;
    snap.trimEnd = trimEnd;
    snap.lengthSeconds = length;
    return snap;
}

QuorvaneProcessor::LearnHistorySnapshot QuorvaneProcessor::getInstLearnHistorySnapshot() const
{
    LearnHistorySnapshot snap;
    std::vector<double> history;
    bool frozen = false;
    float trimStart = 0.0f, trimEnd = 1.0f, length = 0.0f;

    {
        const std::lock_guard<std::mutex> lock (analysisMutex);
        history = instHistory;
        frozen = instFrozen.load();
        trimStart = instTrimStart.load();
        trimEnd = instTrimEnd.load();
        length = instAnalysisSeconds.load();
    }

    if (history.empty())
        return snap;

    fillLufsSnapshotSeries (snap, history, nullptr, history.size());
    snap.valid = true;
    snap.finalised = frozen;
    snap.trimStart = trimStart;
    snap.trimEnd = trimEnd;
    snap.lengthSeconds = length;
    return snap;
}

//==============================================================================
void QuorvaneProcessor::finalizeInst()
{
    bool expected = false;

    if (! instFinalizeBusy.compare_exchange_strong (expected, true))
        return;

    finishInstStop();
    instFinalizeBusy.store (false);
}

// The caller holds the finishing guard, which also keeps the audio thread off
// the INST meter while its blocks are read here.
void QuorvaneProcessor::finishInstStop()
{
    const auto stop = instStopCounter.load();

    if (stop == instFinalizedStop.load())
        return;

    // The run this stop ends had its result taken at a reactivation; a later
    // stop ends a later run, whose result is taken as usual.
    bool takenEarly = false;

    if (instResultTakenEarly && ! counterIsAfter (instResultTakenForStop, stop))
    {
        takenEarly = stop == instResultTakenForStop;
        instResultTakenEarly = false;
    }

    // A run the audio thread never began (the host played no block on this
    // track, and the window's fallback finishes it) left the meter with an
    // earlier run's blocks, which are not this run's.
    const auto ends = instStopEndsStart.load();
    const bool meterHoldsTheRun = ! counterIsAfter (ends, instMeterStart.load());

    if (! takenEarly && ! takeInstRunResult (meterHoldsTheRun))
    {
        // The run measured nothing: the level, Match Gain and history its
        // start dropped come back, as for a start sent back to waiting. The
        // INST history stamp stays as the start left it (nothing changed),
        // which the give-back asks.
        instFinalizedStop.store (stop);
        instStartSentBack.store (ends);
        instStartWasSentBack.store (true);
        triggerAsyncUpdate();
        return;
    }

    instFinalizedStop.store (stop);
    renewHistoryRevision (numSectionSlots);
}

// Turns the INST meter's blocks into the INST result; false when the run
// gives none. The caller holds the finishing guard.
bool QuorvaneProcessor::takeInstRunResult (bool meterHoldsTheRun)
{
    bool finished = false;

    {
        const std::lock_guard<std::mutex> lock (analysisMutex);
        const auto& recorded = instMeter.getBlockEnergies();

        // A run of nothing but digital silence measured nothing: the
        // previous result stays, as for a run without any block.
        if (meterHoldsTheRun && ! recorded.empty() && instMeter.hasRecordedSignal())
        {
            instHistory = recorded;
        }
        else if (! instHistory.empty())
        {
            // The run counted its own time while it lasted; the history
            // that stays is an earlier run's and spans its own blocks
            // (400 ms, then one every 100 ms), so the chart keeps its
            // time axis.
            instAnalysisSeconds.store ((float) ((double) (instHistory.size() - 1) * 0.1 + 0.4));
        }

        if (! instHistory.empty())
        {
            float lo = 0.0f, hi = 1.0f;
            normaliseTrim (instTrimStart, instTrimEnd, instHistory.size(), lo, hi);
            const auto level = LoudnessMeter::computeLUFSFromRange (instHistory, lo, hi);
            instMeasuredLufs.store (level);

            if (level > -119.5f)
                instMatchGain.store (juce::jlimit (-24.0f, 24.0f, getTargetLufs() - level));

            finished = true;
        }
    }

    if (finished)
    {
        instFrozen.store (true);
        steplessChanges.fetch_add (1);
    }

    return finished;
}

void QuorvaneProcessor::giveBackResultOfSentBackInstStart (int start)
{
    if (! droppedByInstStart.kept || droppedByInstStart.start != start)
        return;

    auto d = std::move (droppedByInstStart);
    droppedByInstStart = {};

    // Only while nothing came after the start that was sent back: no later
    // start or run, and the INST history stamp as the start left it (an
    // undo, a reset or a restored state renews it).
    const std::lock_guard<std::mutex> lock (analysisMutex);

    if (instStartCounter.load() != start || instMeasuring.load()
        || historyRevision[(size_t) numSectionSlots].load() != d.revision)
        return;

    instHistory = std::move (d.history);
    instAnalysisSeconds.store (d.analysisSeconds);
    instMeasuredLufs.store (d.lufs);
    instMatchGain.store (d.matchGain);
    instFrozen.store (d.frozen);
    renewHistoryRevision (numSectionSlots);
}

void QuorvaneProcessor::stopInstMeasurement() noexcept
{
    instMeasuring.store (false);
    instStopEndsStart.store (instStartCounter.load());
    instStopCounter.fetch_add (1);
}

void QuorvaneProcessor::startInstMeasurement()
{
    {
        // What this start drops is kept until the next start, so that a start
        // sent back to waiting before it measured anything gives it back.
        const std::lock_guard<std::mutex> lock (analysisMutex);
        auto& d = droppedByInstStart;
        d.kept = true;
        d.start = instStartCounter.load() + 1;
        d.frozen = instFrozen.load();
        d.lufs = instMeasuredLufs.load();
        d.matchGain = instMatchGain.load();
        d.analysisSeconds = instAnalysisSeconds.load();
        d.history = std::move (instHistory);
        instHistory.clear();

        instFrozen.store (false);
        instAnalysisSeconds.store (0.0f);
        renewHistoryRevision (numSectionSlots);
        d.revision = historyRevision[(size_t) numSectionSlots].load();
    }

    instStartCounter.fetch_add (1);
    instMeasuring.store (true);

    // The level and the Match Gain belong to the result just dropped; left in
    // place they would come back as the gain of a run that ends without a
    // result. Cleared after instMeasuring is set, so no block in between
    // applies a gain of neither the old nor the new state.
    instMeasuredLufs.store (-120.0f);
    instMatchGain.store (0.0f);
}

