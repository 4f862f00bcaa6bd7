#pragma once

#include "dsp/CustomWeightedRmsMeter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RecordList.h"

#include <cstdint>
#include <vector>

struct RunRecord;

/** A list of a side's record read where it lies, up to a count taken once,
    with the entry the meter was filling at the stop after it: the pieces of
    the clock, most of what a long run records, are read in place and never
    copied. The count is the list's own once the run has stopped, and what
    the growth thread saw of it while the run goes (entries below that are
    written and stay as they are while the meter appends). */
template <typename T>
struct RecordedEntries
{
    const RecordList<T>* list = nullptr;
    size_t listSize = 0;
    T last {};
    bool withLast = false;

    size_t size() const noexcept { return listSize + (withLast ? 1 : 0); }

    const T& operator[] (size_t i) const noexcept { return i < listSize ? (*list)[i] : last; }
};

/** The 100 ms frames of two sides of a run that both followed the host's
    clock, made from the pieces of the clock both measured whole: a piece
    goes with the other side's piece of the same place, a piece that either
    side did not measure whole is left out of both, and the pairs are taken
    in clock order as one stream, `parts` of them in a row making a frame on
    each side. So the two sides' frames hold the same samples of the clock,
    and step 100 ms from the first sample both measured (to within a piece),
    over gaps too, as an uninterrupted measurement of what both heard would.

    The walk along both sides' pieces is taken in steps: the record-growth
    thread pairs what both sides have recorded while the run goes, and the
    take-over only what was left at the stop, however long the run. A step
    compares two pieces and moves on from the one that ends first; it reads
    nothing beyond them, so a walk taken in steps makes the very frames a
    walk taken at once makes. */
class RunPairing
{
public:
    /** What one side recorded of the clock, as the walk reads it. */
    struct Side
    {
        RecordedEntries<AnalysisFrame> pieces;
        RecordedEntries<std::int64_t> places;       // where each piece begins on the clock
        RecordedEntries<CustomRmsFrame> custom;     // the custom-weighted pieces, entry for entry
    };

    /** A walk of pieces of `pieceSamples`, `parts` to a frame, of a side
        with the other side's record numbered `otherSerial`. */
    RunPairing (std::int32_t pieceSamples, int parts, std::uint64_t otherSerial) noexcept;

    /** Whether this walk is of those pieces with that record. */
    bool isOf (std::int32_t pieceSamples, int parts, std::uint64_t otherSerial) const noexcept;

    /** Walks on as far as both sides' pieces go. The custom frames are made
        too where `withCustom` (each side's custom pieces then go as far as
        its pieces). Allocates, on the growth thread ahead of need. */
    void pair (const Side& a, const Side& b, bool withCustom);

    /** The growth thread's step while a run goes: pairs what both records
        hold so far into `own`'s walk (made here, or made anew when the
        other side's record is another run's), unless the take-over has
        taken it. Drops the walk when no memory is left for it: the
        take-over then walks the whole run itself. */
    static void pairAhead (RunRecord& own, const RunRecord& other) noexcept;

    /** The walk so far, as the record holds it: drops the custom frames
        when the run had none to pair (see pair()). */
    void dropCustom() noexcept;

    std::vector<AnalysisFrame> framesA, framesB;
    std::vector<CustomRmsFrame> customFramesA, customFramesB;
    std::int64_t overlap = 0;   // samples of the clock both sides measured

private:
    std::int32_t pieceSamples;
    int parts;
    std::uint64_t otherSerial;
    size_t i = 0, j = 0;        // the next piece of each side
    AnalysisFrame frameA, frameB;
    CustomRmsFrame customFrameA, customFrameB;
    int inFrame = 0;
};
