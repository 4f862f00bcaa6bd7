#include "processor/RunPairing.h"

#include "processor/RunRecord.h"

#include <algorithm>
#include <new>

namespace
{
/** Appends, making room an eighth and a minute of frames ahead when the
    list is full: the lists go to the section as they are, and keep little
    unused room there. */
template <typename T>
void append (std::vector<T>& list, const T& item)
{
    if (list.size() == list.capacity())
        list.reserve (list.size() + list.size() / 8 + 600);

    list.push_back (item);
}

void addCustom (CustomRmsFrame& frame, const CustomRmsFrame& piece, bool first) noexcept
{
    // A frame measured with two weightings is current with neither.
    frame.generation = first || frame.generation == piece.generation ? piece.generation : 0;
    frame.energy += piece.energy;
    frame.numSamples += piece.numSamples;
}

/** What a record holds of the clock so far, while its meters append: as
    far as its pieces, their places and its custom pieces all go. */
RunPairing::Side recordedSoFar (const RunRecord& r) noexcept
{
    const auto count = std::min ({ r.weighted.pieces.sizeSeenByGrowth(), r.weighted.piecePlaces.sizeSeenByGrowth(),
                                   r.custom.pieces.sizeSeenByGrowth() });
    RunPairing::Side side;
    side.pieces = { &r.weighted.pieces, count };
    side.places = { &r.weighted.piecePlaces, count };
    side.custom = { &r.custom.pieces, count };
    return side;
}
} // namespace

RunPairing::RunPairing (std::int32_t samples, int partsOfFrame, std::uint64_t serial) noexcept
    : pieceSamples (samples), parts (partsOfFrame), otherSerial (serial)
{
}

bool RunPairing::isOf (std::int32_t samples, int partsOfFrame, std::uint64_t serial) const noexcept
{
    return pieceSamples == samples && parts == partsOfFrame && otherSerial == serial;
}

void RunPairing::pair (const Side& a, const Side& b, bool withCustom)
{
    const auto na = std::min (a.pieces.size(), a.places.size());
    const auto nb = std::min (b.pieces.size(), b.places.size());

    // One walk along both sides' pieces in clock order, each step moving on
    // from the piece that ends first: it meets every two pieces that share
    // samples, and two pieces of one place, whole on both sides, are a pair.
    while (i < na && j < nb)
    {
        const auto& pieceA = a.pieces[i];
        const auto& pieceB = b.pieces[j];
        const auto atA = a.places[i];
        const auto atB = b.places[j];
        const auto endA = atA + pieceA.numSamples;
        const auto endB = atB + pieceB.numSamples;
        overlap += std::max<std::int64_t> (0, std::min (endA, endB) - std::max (atA, atB));

        if (atA != atB || pieceA.numSamples != pieceSamples || pieceB.numSamples != pieceSamples)
        {
            i += endA <= endB ? 1 : 0;
            j += endB <= endA ? 1 : 0;
            continue;
        }

        frameA.energy += pieceA.energy;
        frameA.numSamples += pieceA.numSamples;
        frameB.energy += pieceB.energy;
        frameB.numSamples += pieceB.numSamples;

        if (withCustom)
        {
            addCustom (customFrameA, a.custom[i], inFrame == 0);
            addCustom (customFrameB, b.custom[j], inFrame == 0);
        }

        if (++inFrame == parts)
        {
            append (framesA, frameA);
            append (framesB, frameB);
            frameA = frameB = {};

            if (withCustom)
            {
                append (customFramesA, customFrameA);
                append (customFramesB, customFrameB);
                customFrameA = customFrameB = {};
            }

            inFrame = 0;
        }

        ++i;
        ++j;
    }
}

void RunPairing::dropCustom() noexcept
{
    customFramesA.clear();
    customFramesB.clear();
}

void RunPairing::pairAhead (RunRecord& own, const RunRecord& other) noexcept
{
    if (own.pieceSamples <= 0 || own.pieceSamples != other.pieceSamples || own.frameSamples != other.frameSamples)
        return;

    if (! own.beginPairing())
        return;

    try
    {
        const auto parts = (int) (own.frameSamples / own.pieceSamples);

        // The other side's record of an earlier run may still be shown when
        // this side has begun the next: the walk begins again with the one
        // of this run.
        if (own.pairing == nullptr || ! own.pairing->isOf (own.pieceSamples, parts, other.serial))
            own.pairing = std::make_unique<RunPairing> (own.pieceSamples, parts, other.serial);

        own.pairing->pair (recordedSoFar (own), recordedSoFar (other), true);
    }
    catch (const std::bad_alloc&)
    {
        own.pairing.reset();
    }

    own.endPairing();
}
