/*
 * Tests how a section's result is rebuilt from its stored block histories or frames and its trim,
 * and how related state behaves. Helpers turn loudness values into per-block energies with E =
 * 10^((L + 0.691) / 10), so the code can recompute them back into the same loudness. Recompute
 * calls always run under analysisMutex. The cases cover trim ordering, clamping and widening,
 * gated levels and gain with an offset, kept length, the two RMS frame modes and their staleness,
 * bounds checks, link groups with undo steps, locking, slot change detection and the INST finish.
 */
#include "ProcessorTestUtils.h"

#include <cmath>

using namespace qvn::test;

namespace
{
using ResultTest = ProcessorTest;

// Inverts the loudness formula: -20 LUFS gives 10^(-1.9309), about 0.01172.
double energyOf (float lufs) { return std::pow (10.0, ((double) lufs + 0.691) / 10.0); }

/** A history of block energies from the loudness of each block. */
std::vector<double> levels (std::initializer_list<float> lufs)
{
    std::vector<double> out;
    for (auto l : lufs)
        out.push_back (energyOf (l));
    return out;
}

std::vector<double> levels (size_t blocks, float lufs) { return std::vector<double> (blocks, energyOf (lufs)); }

/** Stores a finished result's histories and recomputes it, as the pickup does. */
bool recompute (QuorvaneProcessor& p, int i)
{
    // The lock is held across the whole recompute, as the result pickup does.
    const std::lock_guard<std::mutex> lock (p.analysisMutex);
    return p.recomputeSectionFromTrim (i);
}

std::shared_ptr<const std::vector<CustomRmsFrame>> customFrames (size_t n, double energy, std::uint64_t generation)
{
    // Each frame stands for 4800 samples, 100 ms at 48 kHz. The generation is compared with the
    // processor's custom settings generation to detect stale frames.
    return std::make_shared<const std::vector<CustomRmsFrame>> (n, CustomRmsFrame { energy, 4800, generation });
}

std::shared_ptr<const std::vector<AnalysisFrame>> kFrames (size_t n, double energy)
{
    return std::make_shared<const std::vector<AnalysisFrame>> (n, AnalysisFrame { energy, 4800 });
}
} // namespace

TEST_F (ResultTest, TrimIsOrderedClampedAndWidenedToOneBlock)
{
    struct Case { float start, end, lo, hi; };
    // With 10 blocks, one block is 0.1 of the range. An empty range at 0.95 widens to 0.9..1.0,
    // reversed ends swap, out-of-range ends clamp to 0..1, and 0..0 becomes 0..0.1.
    const Case cases[] = {
        { 0.95f, 0.95f, 0.9f, 1.0f },
        { 0.7f, 0.3f, 0.3f, 0.7f },
        { -0.5f, 1.5f, 0.0f, 1.0f },
        { 0.0f, 0.0f, 0.0f, 0.1f },
    };

    for (const auto& c : cases)
    {
        QuorvaneProcessor p;
        auto& s = p.sections[0];
        s.selfHistory = levels (10, -20.0f);
        s.partnerHistory = levels (10, -14.0f);
        s.trimStart = c.start;
        s.trimEnd = c.end;
        ASSERT_TRUE (recompute (p, 0));
        EXPECT_NEAR (s.trimStart.load(), c.lo, 1.0e-6f) << c.start << ".." << c.end;
        EXPECT_NEAR (s.trimEnd.load(), c.hi, 1.0e-6f) << c.start << ".." << c.end;
    }
}

TEST_F (ResultTest, LevelsAndGainComeFromTheHistories)
{
    struct Case
    {
        const char* what;
        int section;
        float offsetDb;
        std::vector<double> self, partner;
        size_t kept;
        float selfLufs, partnerLufs, gainDb, tolerance;
    };

    const Case cases[] = {
        { "histories are cut to the shorter one", 3, -2.0f, levels (12, -20.0f), levels (10, -14.0f), 10, -20.0f, -14.0f, 4.0f, 1.0e-3f },
        // Vocal: 4 loud blocks, 2 blocks 15 LU lower (fail the relative gate)
        // and 2 silent blocks (fail the absolute gate). The instrumental is
        // much louder in the blocks the vocal does not pass: they must not count.
        { "the Inst level counts only blocks where the Vocal passes the gates", 0, 0.0f,
          levels ({ -20, -20, -35, -20, -80, -35, -20, -80 }), levels ({ -14, -14, -3, -14, -3, -3, -14, -3 }), 8, -20.0f, -14.0f, 6.0f, 1.0e-3f },
        { "a silent Vocal gives no levels and no gain but a result", 0, 0.0f, levels (6, -75.0f), levels (6, -14.0f), 6, -120.0f, -120.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuorvaneProcessor p;
        auto& s = p.sections[(size_t) c.section];
        s.selfHistory = c.self;
        s.partnerHistory = c.partner;
        // Builds the section's offset parameter ID from its index: section 3 gives "offset_D".
        setParam (p, "offset_" + juce::String::charToString ((juce::juce_wchar) ('A' + c.section)), c.offsetDb);
        ASSERT_TRUE (recompute (p, c.section));
        EXPECT_TRUE (s.frozen.load());
        EXPECT_EQ (s.selfHistory.size(), c.kept);
        EXPECT_EQ (s.partnerHistory.size(), c.kept);
        EXPECT_NEAR (s.selfLufs.load(), c.selfLufs, c.tolerance);
        EXPECT_NEAR (s.partnerLufs.load(), c.partnerLufs, c.tolerance);
        EXPECT_NEAR (s.gainDb.load(), c.gainDb, c.tolerance);
    }
}

TEST_F (ResultTest, LengthOfTheKeptRange)
{
    struct Case { float analysis; float expected; };
    // With 8 blocks and no usable stored length, the length comes from the blocks: 7 hops of 100
    // ms plus one 400 ms gating block make 1.1 s.
    const Case cases[] = { { 0.0f, 1.1f }, { 0.9f, 0.9f }, { 0.04f, 1.1f } };

    for (const auto& c : cases)
    {
        QuorvaneProcessor p;
        auto& s = p.sections[0];
        s.selfHistory = levels (8, -20.0f);
        s.partnerHistory = levels (8, -14.0f);
        s.analysisSeconds = c.analysis;
        ASSERT_TRUE (recompute (p, 0));
        EXPECT_NEAR (s.seconds.load(), c.expected, 1.0e-5f) << c.analysis;
    }
}

TEST_F (ResultTest, CustomModeLengthCountsFrames)
{
    QuorvaneProcessor p;
    p.measMode = 2;
    auto& s = p.sections[0];
    s.customSelfFrames = customFrames (100, 4800 * 1.0e-3, 1);
    // Mean squares are 1e-3 and 4e-3 per frame, so the gain is 10·log10(4), about 6.02 dB.
    s.customPartnerFrames = customFrames (100, 4800 * 4.0e-3, 1);
    s.analysisSeconds = 10.0f;
    s.trimStart = 0.0f;
    s.trimEnd = 0.5f;
    ASSERT_TRUE (recompute (p, 0));
    // 50 frames of 100 ms each are 5 s of audio.
    EXPECT_NEAR (s.seconds.load(), 5.0f, 1.0e-4f);
    EXPECT_NEAR (s.gainDb.load(), 10.0f * std::log10 (4.0f), 1.0e-3f);

    s.trimEnd = 1.0f;
    ASSERT_TRUE (recompute (p, 0));
    EXPECT_NEAR (s.seconds.load(), 10.0f, 1.0e-4f);
}

TEST_F (ResultTest, StaleCustomFramesNeedARemeasure)
{
    QuorvaneProcessor p;
    p.measMode = 2;
    auto& s = p.sections[0];
    // Frames of generation 1 against settings generation 2 are stale. The levels drop to -120 and
    // the gain to 0, but the section stays frozen and the chart snapshot becomes invalid.
    s.frozen = true;
    s.gainDb = 3.0f;
    s.selfLufs = -20.0f;
    s.customSelfFrames = customFrames (20, 1.0, 1);
    s.customPartnerFrames = customFrames (20, 2.0, 1);
    p.customSettingsGeneration = 2;

    EXPECT_TRUE (recompute (p, 0));
    EXPECT_TRUE (s.needsRemeasure.load());
    EXPECT_EQ (s.selfLufs.load(), -120.0f);
    EXPECT_EQ (s.gainDb.load(), 0.0f);
    EXPECT_TRUE (s.frozen.load());
    EXPECT_FALSE (p.getLearnHistorySnapshot (0).valid);
}

TEST_F (ResultTest, KRmsModeWithoutFramesKeepsTheResult)
{
    QuorvaneProcessor p;
    p.measMode = 1;
    auto& s = p.sections[0];
    s.frozen = true;
    s.gainDb = 3.0f;
    s.selfLufs = -20.0f;
    s.partnerLufs = -17.0f;
    s.seconds = 4.0f;
    s.selfHistory = levels (10, -20.0f);
    s.partnerHistory = levels (10, -17.0f);

    // In K-weighted RMS mode without frames, a remeasure is flagged while the gain and length are
    // kept.
    EXPECT_TRUE (recompute (p, 0));
    EXPECT_TRUE (s.needsRemeasure.load());
    EXPECT_EQ (s.gainDb.load(), 3.0f);
    EXPECT_EQ (s.seconds.load(), 4.0f);

    // With frames the K-weighted RMS levels are used.
    s.selfFrames = kFrames (40, 4800 * 1.0e-3);
    s.partnerFrames = kFrames (40, 4800 * 2.0e-3);
    EXPECT_TRUE (recompute (p, 0));
    EXPECT_FALSE (s.needsRemeasure.load());
    // A mean square of 1e-3 reads as -30, with no 0.691 term in this mode, and a 2:1 energy ratio
    // gives about 3.01 dB.
    EXPECT_NEAR (s.selfLufs.load(), -30.0f, 1.0e-3f);
    EXPECT_NEAR (s.gainDb.load(), 10.0f * std::log10 (2.0f), 1.0e-3f);
    const auto snap = p.getLearnHistorySnapshot (0);
    EXPECT_TRUE (snap.valid);
    EXPECT_EQ (snap.selfSeries.size(), 40u);
}

TEST_F (ResultTest, OutOfRangeSectionsAndEmptyData)
{
    QuorvaneProcessor p;
    EXPECT_FALSE (recompute (p, -1));
    EXPECT_FALSE (recompute (p, 16));
    // Valid index but empty histories: nothing to compute, so it returns false and leaves the
    // section unfrozen.
    EXPECT_FALSE (recompute (p, 0)); // no blocks
    EXPECT_FALSE (p.sections[0].frozen.load());
    EXPECT_FALSE (p.getLearnHistorySnapshot (16).valid);
    EXPECT_FALSE (p.getLearnHistorySnapshot (0).valid);
    EXPECT_FALSE (p.getInstLearnHistorySnapshot().valid);
    // These resets run with out-of-range indices and are followed by no checks.
    p.resetSectionAnalysis (-1, true);
    p.resetSectionMeasurementNoUndo (99);
}

TEST_F (ResultTest, LinkGroupOfAllSections)
{
    QuorvaneProcessor p;
    p.sections[2].locked = true;
    p.sections[2].linkGroup = 1;

    // 7 comes out as 3 and -1 as 0, so requests are held to 0..3. The locked section keeps its
    // group.
    p.setAllSectionLinkGroup (7);
    EXPECT_EQ (p.sections[0].linkGroup.load(), 3);
    EXPECT_EQ (p.sections[15].linkGroup.load(), 3);
    EXPECT_EQ (p.sections[2].linkGroup.load(), 1);
    EXPECT_EQ (p.undoStack.size(), 1u);

    p.setAllSectionLinkGroup (3);
    // An undo step is pushed only when at least one section changes.
    EXPECT_EQ (p.undoStack.size(), 1u); // nothing changes, no step

    p.setAllSectionLinkGroup (-1);
    EXPECT_EQ (p.sections[5].linkGroup.load(), 0);
    EXPECT_EQ (p.undoStack.size(), 2u);
    EXPECT_EQ (p.undoStack.back().sections[5].linkGroup.load(), 3); // the state before
}

TEST_F (ResultTest, LockedSectionIsNotReset)
{
    QuorvaneProcessor p;
    p.sections[1].locked = true;
    p.sections[1].frozen = true;
    p.sections[1].gainDb = 2.0f;
    // The lock keeps the frozen result and gain through a reset.
    p.resetSectionMeasurementNoUndo (1);
    EXPECT_TRUE (p.sections[1].frozen.load());
    EXPECT_EQ (p.sections[1].gainDb.load(), 2.0f);
}

TEST_F (ResultTest, SlotChangeTest)
{
    SectionSlot slot;
    // Elapsed time, a stored record or a running measurement each count as a change.
    // clearSlotMeasurement clears the first two.
    EXPECT_FALSE (slotMeasurementWouldChange (slot));
    slot.elapsedSeconds = 0.5f;
    EXPECT_TRUE (slotMeasurementWouldChange (slot));
    clearSlotMeasurement (slot);
    EXPECT_FALSE (slotMeasurementWouldChange (slot));
    slot.record.store (RunRecordPtr (new RunRecord()));
    EXPECT_TRUE (slotMeasurementWouldChange (slot));
    clearSlotMeasurement (slot);
    slot.measuring = true;
    EXPECT_TRUE (slotMeasurementWouldChange (slot));
}

TEST_F (ResultTest, InstFinalizeKeepsTheTrimAndGuardsAgainstAnEmptyRun)
{
    QuorvaneProcessor p;
    p.prepareToPlay (48000.0, 480);

    // A stop without any recorded block finishes nothing but is handled.
    p.instStopCounter = 1;
    // Without recorded blocks, the stop is still marked finalized, so the same stop counter is not
    // handled again.
    p.finalizeInst();
    EXPECT_FALSE (p.instFrozen.load());
    EXPECT_EQ (p.instFinalizedStop.load(), 1);

    // An earlier history is measured again with the trim carried over.
    {
        const std::lock_guard<std::mutex> lock (p.analysisMutex);
        p.instHistory.assign (10, energyOf (-20.0f));
    }
    p.instTrimStart = 0.95f;
    p.instTrimEnd = 0.95f;
    p.instMatchGain = 5.0f;
    p.instStopCounter = 2;
    // The trim gets the same widening as a section trim. The match gain is recomputed from the new
    // -20 LUFS level instead of keeping 5.
    p.finalizeInst();
    EXPECT_TRUE (p.instFrozen.load());
    EXPECT_NEAR (p.instTrimStart.load(), 0.9f, 1.0e-6f);
    EXPECT_NEAR (p.instTrimEnd.load(), 1.0f, 1.0e-6f);
    EXPECT_NEAR (p.instMeasuredLufs.load(), -20.0f, 1.0e-3f);
    EXPECT_NEAR (p.instMatchGain.load(), 2.0f, 1.0e-3f);
}
