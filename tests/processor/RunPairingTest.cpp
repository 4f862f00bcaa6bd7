// The pairing of two sides' pieces of the clock into frames, taken in steps
// while the run goes (as the growth thread does) and finished at the stop,
// against one walk over the whole run: the same frames to the bit, the
// same custom frames and the same span, whatever the two sides' gaps,
// starts and partial pieces, and wherever the steps stop. Also the record
// the other side measured into changing under the walk (a new run), a
// take-over that finds a step under way, and an appending thread against
// the steps (under the sanitizers).

#include "dsp/RecordListGrowth.h"
#include "processor/RunPairing.h"
#include "processor/RunRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr std::int32_t pieceSamples = 480;
constexpr std::int32_t frameSamples = 4800;
constexpr int parts = frameSamples / pieceSamples;

/** One piece a side recorded: its place on the clock, its length, its
    energies. */
struct Piece
{
    std::int64_t at = 0;
    std::int32_t samples = 0;
    double energy = 0.0, customEnergy = 0.0;
    std::uint64_t generation = 0;
};

/** The pieces a side cuts the clock from `from` to `to` into, away in
    `gaps` (from, to): whole pieces on the grid, and a part of one where a
    stretch begins or ends off it. */
std::vector<Piece> piecesOf (std::int64_t from, std::int64_t to, const std::vector<std::pair<std::int64_t, std::int64_t>>& gaps,
                             std::mt19937& random)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
    auto at = from;

    for (const auto& [gapFrom, gapTo] : gaps)
    {
        if (gapFrom > at)
            stretches.emplace_back (at, std::min (gapFrom, to));

        at = std::max (at, gapTo);
    }

    if (at < to)
        stretches.emplace_back (at, to);

    std::uniform_real_distribution<double> energy (0.0, 3.0);
    std::vector<Piece> pieces;

    for (const auto& [a, b] : stretches)
    {
        for (auto x = a; x < b;)
        {
            const auto gridEnd = (x / pieceSamples + 1) * pieceSamples;
            const auto end = std::min (gridEnd, b);
            // Now and then a generation changes (a weighting handed over mid-run).
            pieces.push_back ({ x, (std::int32_t) (end - x), energy (random), energy (random), (std::uint64_t) (1 + x / 700000) });
            x = end;
        }
    }

    return pieces;
}

void appendWeighted (RunRecord& r, const Piece& p)
{
    ASSERT_TRUE (r.weighted.pieces.push_back ({ p.energy, p.samples }));
    ASSERT_TRUE (r.weighted.piecePlaces.push_back (p.at));
}

void appendCustom (RunRecord& r, const Piece& p)
{
    ASSERT_TRUE (r.custom.pieces.push_back ({ p.customEnergy, p.samples, p.generation }));
}

void append (RunRecord& r, const Piece& p)
{
    appendWeighted (r, p);
    appendCustom (r, p);
}

/** A side's pieces appended up to `upTo`, its custom pieces up to `lag`
    fewer (the custom meter measures a block after the K-weighted one). */
void appendUpTo (RunRecord& r, const std::vector<Piece>& pieces, size_t upTo, size_t lag, size_t& weighted, size_t& custom)
{
    for (; weighted < upTo; ++weighted)
        appendWeighted (r, pieces[weighted]);

    for (; custom + lag < upTo; ++custom)
        appendCustom (r, pieces[custom]);
}

RunPairing::Side wholeSide (const RunRecord& r, const Piece& last)
{
    RunPairing::Side side;
    side.pieces = { &r.weighted.pieces, r.weighted.pieces.size(), { last.energy, last.samples }, last.samples > 0 };
    side.places = { &r.weighted.piecePlaces, r.weighted.piecePlaces.size(), last.at, last.samples > 0 };
    side.custom = { &r.custom.pieces, r.custom.pieces.size(), { last.customEnergy, last.samples, last.generation }, last.samples > 0 };
    return side;
}

std::unique_ptr<RunRecord> recordFor()
{
    auto r = std::make_unique<RunRecord>();
    r->pieceSamples = pieceSamples;
    r->frameSamples = frameSamples;
    return r;
}

/** The same frame to the bit (its energy summed in the same order). */
bool same (const AnalysisFrame& a, const AnalysisFrame& b)
{
    return std::memcmp (&a.energy, &b.energy, sizeof (double)) == 0 && a.numSamples == b.numSamples;
}

bool same (const CustomRmsFrame& a, const CustomRmsFrame& b)
{
    return std::memcmp (&a.energy, &b.energy, sizeof (double)) == 0 && a.numSamples == b.numSamples
           && a.generation == b.generation;
}

template <typename Frame>
void expectSameFrames (const std::vector<Frame>& walked, const std::vector<Frame>& atOnce, const char* what)
{
    ASSERT_EQ (walked.size(), atOnce.size()) << what;

    for (size_t k = 0; k < walked.size(); ++k)
        ASSERT_TRUE (same (walked[k], atOnce[k])) << what << " frame " << k;
}

struct Case
{
    const char* name;
    std::int64_t ownFrom, ownTo, instFrom, instTo;
    int ownGaps, instGaps;       // gaps of 1 to 300 ms, spread at random
    int steps;                   // steps taken while the run goes
    bool lastPieces;             // the meters were filling a piece at the stop
};

/** Gaps a side was away in, at random over [from, to). */
std::vector<std::pair<std::int64_t, std::int64_t>> gapsIn (std::int64_t from, std::int64_t to, int count, std::mt19937& random)
{
    std::uniform_int_distribution<std::int64_t> where (from, to);
    std::uniform_int_distribution<std::int64_t> length (48, 14400);
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;

    for (int k = 0; k < count; ++k)
    {
        const auto at = where (random);
        gaps.emplace_back (at, at + length (random));
    }

    std::sort (gaps.begin(), gaps.end());
    return gaps;
}
} // namespace

TEST (RunPairing, AWalkInStepsMakesTheFramesOfOneWalkOverTheWholeRun)
{
    const Case cases[] = {
        { "the same stretch, no gap", 0, 48000 * 60, 0, 48000 * 60, 0, 0, 40, true },
        { "the Inst away every 2 s", 0, 48000 * 120, 0, 48000 * 120, 0, 60, 200, true },
        { "both away, off the grid", 1234, 48000 * 90 + 77, 5, 48000 * 90 + 400, 45, 45, 97, true },
        { "the Vocal began later, off the grid", 48000 * 3 + 133, 48000 * 40, 0, 48000 * 41, 5, 0, 13, false },
        { "one step at the end only", 0, 48000 * 30, 300, 48000 * 30, 10, 10, 1, true },
        { "steps finer than a piece", 0, 48000 * 5, 0, 48000 * 5, 3, 3, 2000, true },
        { "sides that never meet", 0, 48000 * 5, 48000 * 6, 48000 * 9, 0, 0, 20, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::mt19937 random (7);
        auto own = piecesOf (c.ownFrom, c.ownTo, gapsIn (c.ownFrom, c.ownTo, c.ownGaps, random), random);
        auto inst = piecesOf (c.instFrom, c.instTo, gapsIn (c.instFrom, c.instTo, c.instGaps, random), random);
        Piece ownLast, instLast;

        if (c.lastPieces)
        {
            ownLast = own.back();
            instLast = inst.back();
            own.pop_back();
            inst.pop_back();
        }

        auto ownRecord = recordFor();
        auto instRecord = recordFor();

        // Each side records at its own pace (one side's thread ahead of the
        // other's by up to a few hundred pieces), and a step is taken now and then.
        std::uniform_int_distribution<size_t> ahead (0, 300), lag (0, 4);
        size_t o = 0, oc = 0, i = 0, ic = 0;

        for (int step = 1; step <= c.steps; ++step)
        {
            const auto ownUpTo = std::min (own.size(), own.size() * (size_t) step / (size_t) c.steps + ahead (random));
            const auto instUpTo = std::min (inst.size(), inst.size() * (size_t) step / (size_t) c.steps);
            appendUpTo (*ownRecord, own, ownUpTo, lag (random), o, oc);
            appendUpTo (*instRecord, inst, instUpTo, lag (random), i, ic);
            RunPairing::pairAhead (*ownRecord, *instRecord);
        }

        appendUpTo (*ownRecord, own, own.size(), 0, o, oc);
        appendUpTo (*instRecord, inst, inst.size(), 0, i, ic);

        auto walked = ownRecord->takePairing();
        ASSERT_NE (walked, nullptr);
        walked->pair (wholeSide (*ownRecord, ownLast), wholeSide (*instRecord, instLast), true);

        RunPairing atOnce (pieceSamples, parts, instRecord->serial);
        atOnce.pair (wholeSide (*ownRecord, ownLast), wholeSide (*instRecord, instLast), true);

        ASSERT_TRUE (walked->isOf (pieceSamples, parts, instRecord->serial));
        expectSameFrames (walked->framesA, atOnce.framesA, "own");
        expectSameFrames (walked->framesB, atOnce.framesB, "inst");
        expectSameFrames (walked->customFramesA, atOnce.customFramesA, "own custom");
        expectSameFrames (walked->customFramesB, atOnce.customFramesB, "inst custom");
        EXPECT_EQ (walked->overlap, atOnce.overlap);

        if (c.ownFrom == 0 && c.instFrom == 0 && c.ownGaps == 0 && c.instGaps == 0)
            EXPECT_EQ (atOnce.framesA.size(), (size_t) (c.ownTo / frameSamples));

        // A section keeps little room it does not use.
        EXPECT_LE (walked->framesA.capacity(), walked->framesA.size() + walked->framesA.size() / 8 + 600);
    }
}

TEST (RunPairing, AWalkBeginsAgainWithTheOtherSidesRecordOfThisRun)
{
    // The Vocal has begun run 2 while the Inst's record of run 1 was still
    // shown: the steps taken with it are dropped once the Inst's record of
    // run 2 is shown, and a walk with a record it was not of is not taken on.
    std::mt19937 random (3);
    const auto own = piecesOf (0, 48000 * 20, {}, random);
    const auto earlier = piecesOf (0, 48000 * 20, {}, random);
    const auto later = piecesOf (0, 48000 * 20, gapsIn (0, 48000 * 20, 8, random), random);
    auto ownRecord = recordFor();
    auto earlierRecord = recordFor();
    auto laterRecord = recordFor();

    for (const auto& p : own)
        append (*ownRecord, p);

    for (const auto& p : earlier)
        append (*earlierRecord, p);

    for (const auto& p : later)
        append (*laterRecord, p);

    RunPairing::pairAhead (*ownRecord, *earlierRecord);
    RunPairing::pairAhead (*ownRecord, *laterRecord);
    auto walked = ownRecord->takePairing();
    ASSERT_NE (walked, nullptr);
    EXPECT_TRUE (walked->isOf (pieceSamples, parts, laterRecord->serial));
    EXPECT_FALSE (walked->isOf (pieceSamples, parts, earlierRecord->serial));

    RunPairing atOnce (pieceSamples, parts, laterRecord->serial);
    atOnce.pair (wholeSide (*ownRecord, {}), wholeSide (*laterRecord, {}), true);
    expectSameFrames (walked->framesB, atOnce.framesB, "inst");

    // Records whose meters cut the clock differently are not paired.
    auto otherRate = recordFor();
    otherRate->pieceSamples = 441;
    otherRate->frameSamples = 4410;
    auto fresh = recordFor();
    RunPairing::pairAhead (*fresh, *otherRate);
    EXPECT_EQ (fresh->takePairing(), nullptr);
}

TEST (RunPairing, ATakeOverThatFindsAStepUnderWayWalksTheRunItself)
{
    auto ownRecord = recordFor();
    auto instRecord = recordFor();
    std::mt19937 random (5);

    for (const auto& p : piecesOf (0, 48000 * 3, {}, random))
    {
        append (*ownRecord, p);
        append (*instRecord, p);
    }

    RunPairing::pairAhead (*ownRecord, *instRecord);
    ASSERT_TRUE (ownRecord->beginPairing());   // the growth thread is at a step
    EXPECT_EQ (ownRecord->takePairing(), nullptr);
    ownRecord->endPairing();

    // Taken for good: no later step begins.
    EXPECT_NE (ownRecord->takePairing(), nullptr);
    EXPECT_FALSE (ownRecord->beginPairing());
    EXPECT_EQ (ownRecord->takePairing(), nullptr);
}

// Two audio threads append while the growth thread steps the walk: every
// frame it made before the stop is the whole run's.
TEST (RunPairing, StepsWhileBothSidesAppend)
{
    std::mt19937 random (11);
    const auto gapsOwn = gapsIn (0, 48000 * 240, 20, random);
    const auto gapsInst = gapsIn (0, 48000 * 240, 120, random);
    const auto own = piecesOf (0, 48000 * 240, gapsOwn, random);
    const auto inst = piecesOf (0, 48000 * 240, gapsInst, random);
    auto ownRecord = recordFor();
    auto instRecord = recordFor();
    std::atomic<int> writing { 2 };
    std::atomic<bool> stepTaken { false };

    // The records' lists grow ahead as the run's do, on this thread (the
    // growth thread's part), between steps. The sides begin to append once
    // a step was taken, so that at least one meets them appending.
    const auto feed = [&writing, &stepTaken] (RunRecord& r, const std::vector<Piece>& pieces)
    {
        while (! stepTaken.load())
            std::this_thread::yield();

        for (size_t k = 0; k < pieces.size(); ++k)
        {
            append (r, pieces[k]);

            if (k % 64 == 0)
                std::this_thread::yield();
        }

        writing.fetch_sub (1);
    };

    std::thread ownThread ([&] { feed (*ownRecord, own); });
    std::thread instThread ([&] { feed (*instRecord, inst); });
    while (writing.load() > 0)
    {
        ownRecord->growAhead();
        instRecord->growAhead();
        RunPairing::pairAhead (*ownRecord, *instRecord);
        stepTaken.store (true);
    }

    ownThread.join();
    instThread.join();
    RunPairing::pairAhead (*ownRecord, *instRecord);

    auto walked = ownRecord->takePairing();
    ASSERT_NE (walked, nullptr);
    walked->pair (wholeSide (*ownRecord, {}), wholeSide (*instRecord, {}), true);
    RunPairing atOnce (pieceSamples, parts, instRecord->serial);
    atOnce.pair (wholeSide (*ownRecord, {}), wholeSide (*instRecord, {}), true);
    expectSameFrames (walked->framesA, atOnce.framesA, "own");
    expectSameFrames (walked->customFramesB, atOnce.customFramesB, "inst custom");
    EXPECT_EQ (walked->overlap, atOnce.overlap);
}
