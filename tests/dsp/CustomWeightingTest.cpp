/*
 * Checks the custom weighting path from settings to response. It covers the settings' defaults,
 * the clamping done by normalize() and exact equality, then CustomWeightingDesigner::design, which
 * turns settings and a sample rate into per-slot biquad stages whose combined response magnitudeDb
 * reports. The helpers enable slot 2 alone, so each design test sees one filter type at a time.
 * Designed stages are also compared with the LoudnessMeter's own K-weighting stages, read through
 * LoudnessMeterInspector.
 */
#include <gtest/gtest.h>
#include "dsp/CustomWeightedRmsSettings.h"
#include "dsp/CustomWeightingDesigner.h"
#include "LoudnessMeterWhiteBox.h"

#include <cmath>
#include <limits>

namespace
{
    // Non-finite inputs fed to normalize, design and magnitudeDb, which must replace them or
    // answer with a fixed value rather than pass them on.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();

    // Settings with every slot off except one.
    CustomWeightedRmsSettings single (CustomSlotType type, double hz, double gainDb = 0.0,
                                      double q = 0.7071067811865476, double slope = 12.0)
    {
        // Starts from the defaults so unset fields keep their normal values, then switches every
        // slot off so only slot 2 shapes the response.
        CustomWeightedRmsSettings s;
        for (auto& slot : s.slots)
            slot.enabled = false;

        // Brace order is enabled, type, frequencyHz, gainDb, q, slopeDbPerOct, as in the defaults
        // table below; the type is cast because slots hold it as int32_t.
        s.slots[2] = { true, (int32_t) type, hz, gainDb, q, slope };
        return s;
    }

    double magnitude (const CustomWeightedRmsSettings& s, double hz, double fs = 48000.0)
    {
        // Sums every enabled slot, which with single() means slot 2 alone; fs defaults to 48 kHz.
        return CustomWeightingDesigner::magnitudeDb (CustomWeightingDesigner::design (s, fs), hz);
    }

    int stagesOf (const CustomWeightedRmsSettings& s)
    {
        // Reads slot 2 because that is the slot single() fills.
        return CustomWeightingDesigner::design (s, 48000.0).slots[2].numStages;
    }

    template <typename A, typename B>
    void expectSameStage (const A& a, const B& b)
    {
        // 1e-14 asks for agreement to near double precision; only the five coefficients are
        // compared, not any filter state.
        EXPECT_NEAR (a.b0, b.b0, 1e-14);
        EXPECT_NEAR (a.b1, b.b1, 1e-14);
        EXPECT_NEAR (a.b2, b.b2, 1e-14);
        EXPECT_NEAR (a.a1, b.a1, 1e-14);
        EXPECT_NEAR (a.a2, b.a2, 1e-14);
    }
}

//==============================================================================
TEST (CustomWeightingSettings, DefaultsAreTheKWeightingBands)
{
    // Default settings reproduce K-weighting: slot 0 as high-pass and slot 4 as high shelf are on,
    // and the other four slots are off with neutral parameters.
    const CustomWeightedRmsSettings s;
    EXPECT_EQ (s.schemaVersion, 1);
    ASSERT_EQ (s.slots.size(), 6u);

    struct Row { bool enabled; CustomSlotType type; double hz, gain, q, slope; };
    const Row rows[] = {
        { true,  CustomSlotType::HighPass,  38.13547087602444, 0.0, 0.5003270373238773, 12.0 },
        { false, CustomSlotType::LowShelf,  120.0, 0.0, 0.7071067811865476, 12.0 },
        { false, CustomSlotType::FlatTilt,  500.0, 0.0, 0.7071067811865476, 12.0 },
        { false, CustomSlotType::Bell,      1000.0, 0.0, 1.0, 12.0 },
        { true,  CustomSlotType::HighShelf, 1681.974450955533, 3.999843853973347, 0.7071752369554196, 12.0 },
        { false, CustomSlotType::LowPass,   18000.0, 0.0, 0.7071067811865476, 12.0 },
    };

    // EXPECT_EQ on doubles: the defaults must be these exact literals, not just close values.
    for (size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (s.slots[i].enabled, rows[i].enabled);
        EXPECT_EQ (s.slots[i].type, (int32_t) rows[i].type);
        EXPECT_EQ (s.slots[i].frequencyHz, rows[i].hz);
        EXPECT_EQ (s.slots[i].gainDb, rows[i].gain);
        EXPECT_EQ (s.slots[i].q, rows[i].q);
        EXPECT_EQ (s.slots[i].slopeDbPerOct, rows[i].slope);
    }

    // A slot keeps its type as a plain int32_t, so these numbers are what the field holds;
    // FlatTilt is 5 although it sits in slot 2 by default.
    EXPECT_EQ ((int) CustomSlotType::HighPass, 0);
    EXPECT_EQ ((int) CustomSlotType::FlatTilt, 5);
}

TEST (CustomWeightingSettings, NormalizeBringsFieldsIntoRange)
{
    CustomWeightedRmsSettings s;
    s.schemaVersion = 7;
    s.slots[0].slopeDbPerOct = 12.34;
    s.slots[1].slopeDbPerOct = 12.35;
    s.slots[2].slopeDbPerOct = -5.0;
    s.slots[3].slopeDbPerOct = kNaN;
    s.slots[4].slopeDbPerOct = 200.0;
    s.slots[0].frequencyHz = 5.0;
    s.slots[1].frequencyHz = kInf;
    s.slots[2].frequencyHz = 1.0e6;
    s.slots[0].type = 9;
    s.slots[1].type = -3;
    s.slots[0].gainDb = kNaN;
    s.slots[1].gainDb = -100.0;
    s.slots[0].q = kNaN;
    s.slots[1].q = 0.0;
    s.slots[2].q = 50.0;
    s.slots[5].enabled = true;

    // Expected outcomes: slope rounds to 0.1 (12.34 → 12.3; the halfway 12.35 → 12.4) within
    // 0..96, NaN → 12; frequency within 20..20000, infinite → 1000; type within 0..5 (9 → 5, -3 →
    // 0); gain NaN → 0 with -24 as floor; q within 0.1..10, NaN → 0.7071; schemaVersion back to 1.
    s.normalize();

    EXPECT_EQ (s.schemaVersion, 1);
    EXPECT_DOUBLE_EQ (s.slots[0].slopeDbPerOct, 12.3);
    EXPECT_DOUBLE_EQ (s.slots[1].slopeDbPerOct, 12.4);
    EXPECT_EQ (s.slots[2].slopeDbPerOct, 0.0);
    EXPECT_EQ (s.slots[3].slopeDbPerOct, 12.0);
    EXPECT_EQ (s.slots[4].slopeDbPerOct, 96.0);
    EXPECT_EQ (s.slots[0].frequencyHz, 20.0);
    EXPECT_EQ (s.slots[1].frequencyHz, 1000.0);
    EXPECT_EQ (s.slots[2].frequencyHz, 20000.0);
    EXPECT_EQ (s.slots[0].type, 5);
    EXPECT_EQ (s.slots[1].type, 0);
    EXPECT_EQ (s.slots[0].gainDb, 0.0);
    EXPECT_EQ (s.slots[1].gainDb, -24.0);
    EXPECT_EQ (s.slots[0].q, 0.7071067811865476);
    EXPECT_EQ (s.slots[1].q, 0.1);
    EXPECT_EQ (s.slots[2].q, 10.0);
    // normalize leaves the enabled flags as they are, whether set by the test or by default.
    EXPECT_TRUE (s.slots[5].enabled);
    EXPECT_FALSE (s.slots[1].enabled);
}

TEST (CustomWeightingSettings, EqualityIsExactAndNaNNeverEqual)
{
    CustomWeightedRmsSettings a, b;
    EXPECT_TRUE (a == b);

    // A change of one ulp is enough to make the settings unequal.
    b.slots[3].q = std::nextafter (b.slots[3].q, 2.0);
    EXPECT_FALSE (a == b);

    b = a;
    b.slots[5].enabled = true;
    EXPECT_FALSE (a == b);

    b = a;
    b.schemaVersion = 2;
    EXPECT_FALSE (a == b);

    b = a;
    b.slots[1].gainDb = kNaN;
    // A NaN field makes the settings unequal even to themselves and to their copy, as IEEE
    // comparison does.
    EXPECT_FALSE (b == b);
    auto c = b;
    EXPECT_FALSE (b == c);
}

//==============================================================================
TEST (CustomWeightingDesign, DefaultIsTheKWeightingPreFilter)
{
    LoudnessMeter meter;
    // Prepared at 48 kHz with 2 channels so that its K-weighting coefficients exist to compare
    // against.
    meter.prepare (48000.0, 2, 0.4);

    const auto d = CustomWeightingDesigner::design (CustomWeightedRmsSettings(), 48000.0);
    EXPECT_EQ (d.sampleRate, 48000.0);
    // Each enabled default slot needs a single biquad; disabled slots get zero stages.
    ASSERT_EQ (d.slots[0].numStages, 1);
    ASSERT_EQ (d.slots[4].numStages, 1);
    EXPECT_TRUE (d.slots[0].enabled);
    EXPECT_FALSE (d.slots[1].enabled);
    EXPECT_EQ (d.slots[1].numStages, 0);

    // The designer's stages match the meter's coefficients, so the default custom weighting is the
    // meter's own pre-filter.
    expectSameStage (d.slots[0].stages[0], LoudnessMeterInspector::highPass (meter, 0));
    expectSameStage (d.slots[4].stages[0], LoudnessMeterInspector::shelf (meter, 0));

    // -3.010 dB RMS of a full-scale sine plus this 0.648 dB gives the -2.363 dB K-weighted RMS
    // that the meter test expects.
    EXPECT_NEAR (CustomWeightingDesigner::magnitudeDb (d, 997.0), 0.648, 0.0005);

    // Unused stages stay identity stages.
    EXPECT_EQ (d.slots[0].stages[1].b0, 1.0);
    // Checked by b0 = 1 and a1 = 0 on the first stage past numStages.
    EXPECT_EQ (d.slots[0].stages[1].a1, 0.0);
}

TEST (CustomWeightingDesign, PassFilterStageCounts)
{
    struct Case { double slope; int stages; };
    // Multiples of 12 dB/oct need slope/12 stages (24 → 2, 96 → 8), and 0 needs none. Slopes
    // between the multiples need more: 6, 18, 30 and 90 take 6, 7, 8 and 13.
    const Case cases[] = { { 12.0, 1 }, { 18.0, 7 }, { 24.0, 2 }, { 30.0, 8 }, { 96.0, 8 }, { 0.0, 0 }, { 6.0, 6 }, { 90.0, 13 } };

    for (auto type : { CustomSlotType::HighPass, CustomSlotType::LowPass })
    {
        for (auto c : cases)
        {
            SCOPED_TRACE (testing::Message() << "type " << (int) type << " slope " << c.slope);
            // Corner and Q are held fixed, and high-pass and low-pass must give identical counts.
            EXPECT_EQ (stagesOf (single (type, 1000.0, 0.0, 0.7071067811865476, c.slope)), c.stages);
        }
    }
}

TEST (CustomWeightingDesign, PassFilterResponses)
{
    const auto hp = single (CustomSlotType::HighPass, 100.0);
    // 25 Hz is two octaves below the 100 Hz corner, so 12 dB/oct predicts -24; -24.1 is expected.
    // At the corner, Q = 1/√2 gives -3.01.
    EXPECT_NEAR (magnitude (hp, 100.0), -3.01, 0.005);
    EXPECT_NEAR (magnitude (hp, 25.0), -24.1, 0.05);
    EXPECT_NEAR (magnitude (hp, 10000.0), 0.0, 0.001);

    const auto lp = single (CustomSlotType::LowPass, 1000.0);
    EXPECT_NEAR (magnitude (lp, 1000.0), -3.01, 0.01);
    EXPECT_NEAR (magnitude (lp, 20.0), 0.0, 0.001);

    // Every slope falls at roughly its nominal rate one to two octaves into
    // the stop band, fractional slopes included.
    for (double slope : { 12.0, 18.0, 24.0, 30.0, 48.0, 96.0 })
    {
        SCOPED_TRACE (slope);
        const auto s = single (CustomSlotType::HighPass, 1000.0, 0.0, 0.7071067811865476, slope);
        // 500 and 250 Hz are one and two octaves below the 1 kHz corner, so their difference is
        // the fall per octave. The tolerance widens with slope; for 96 dB/oct it is ±15.4.
        const auto perOctave = magnitude (s, 500.0) - magnitude (s, 250.0);
        EXPECT_NEAR (perOctave, slope, 0.15 * slope + 1.0);
        // Four octaves above the corner the pass band must be flat within 0.05 dB.
        EXPECT_NEAR (magnitude (s, 16000.0), 0.0, 0.05);
    }
}

TEST (CustomWeightingDesign, ShelvesAndBell)
{
    // A +6 dB shelf gives half the gain in dB (3) at its corner, the full 6 below and none far
    // above.
    const auto lowShelf = single (CustomSlotType::LowShelf, 200.0, 6.0);
    EXPECT_EQ (stagesOf (lowShelf), 1);
    EXPECT_NEAR (magnitude (lowShelf, 10.0), 6.0, 0.05);
    EXPECT_NEAR (magnitude (lowShelf, -1.0), 6.0, 1e-9);   // DC
    EXPECT_NEAR (magnitude (lowShelf, 200.0), 3.0, 0.05);
    EXPECT_NEAR (magnitude (lowShelf, 10000.0), 0.0, 0.01);

    const auto bell = single (CustomSlotType::Bell, 1000.0, -9.0, 2.0);
    // The centre must read the set gain almost exactly; with Q 2, 50 Hz lies far enough away to be
    // flat.
    EXPECT_NEAR (magnitude (bell, 1000.0), -9.0, 1e-6);
    EXPECT_NEAR (magnitude (bell, 50.0), 0.0, 0.05);

    // The same parameters as the default slot 4 shelf, so this is the K-weighting high shelf
    // alone.
    const auto highShelf = single (CustomSlotType::HighShelf, 1681.974450955533, 3.999843853973347, 0.7071752369554196);
    EXPECT_NEAR (magnitude (highShelf, 20000.0), 4.0, 0.1);
    EXPECT_NEAR (magnitude (highShelf, 20.0), 0.0, 0.01);
}

TEST (CustomWeightingDesign, FlatTilt)
{
    // Zero gain, or one as small as 5e-7 dB, builds no stages, so the response is exactly 0 dB.
    EXPECT_EQ (stagesOf (single (CustomSlotType::FlatTilt, 1000.0, 0.0)), 0);
    EXPECT_EQ (stagesOf (single (CustomSlotType::FlatTilt, 1000.0, 5e-7)), 0);
    EXPECT_EQ (magnitude (single (CustomSlotType::FlatTilt, 1000.0, 0.0), 20.0), 0.0);

    const auto up = single (CustomSlotType::FlatTilt, 1000.0, 6.0);
    // A nonzero tilt takes 13 stages and passes through 0 dB at its pivot frequency.
    EXPECT_EQ (stagesOf (up), 13);
    EXPECT_NEAR (magnitude (up, 1000.0), 0.0, 1e-9);
    EXPECT_NEAR (magnitude (up, 20.0), -3.40, 0.005);
    // 20 Hz lies about 5.6 octaves below the pivot and 20 kHz about 4.3 above, hence the unequal
    // -3.40 and +2.66.
    EXPECT_NEAR (magnitude (up, 20000.0), 2.66, 0.005);

    const auto down = single (CustomSlotType::FlatTilt, 1000.0, -6.0);
    // Negating the gain negates both edge readings.
    EXPECT_EQ (stagesOf (down), 13);
    EXPECT_NEAR (magnitude (down, 1000.0), 0.0, 1e-9);
    EXPECT_NEAR (magnitude (down, 20.0), 3.40, 0.005);
    EXPECT_NEAR (magnitude (down, 20000.0), -2.66, 0.005);

    // Another pivot still passes through 0 dB there.
    EXPECT_NEAR (magnitude (single (CustomSlotType::FlatTilt, 150.0, -18.0), 150.0), 0.0, 1e-9);
    // The pivot holds at an 8 kHz sample rate too.
    EXPECT_NEAR (magnitude (single (CustomSlotType::FlatTilt, 150.0, 12.0), 150.0, 8000.0), 0.0, 1e-9);
}

TEST (CustomWeightingDesign, SampleRateIsKeptInRange)
{
    struct Case { double in, out; };
    // Non-finite rates fall back to 48 kHz, others are clamped to 8000..768000, and the response
    // equals that of a design made at the clamped rate.
    for (auto c : { Case { kNaN, 48000.0 }, Case { kInf, 48000.0 }, Case { 0.0, 8000.0 }, Case { 4000.0, 8000.0 },
                    Case { 1.0e6, 768000.0 }, Case { 96000.0, 96000.0 } })
    {
        SCOPED_TRACE (c.in);
        const auto d = CustomWeightingDesigner::design (CustomWeightedRmsSettings(), c.in);
        EXPECT_EQ (d.sampleRate, c.out);
        EXPECT_EQ (CustomWeightingDesigner::magnitudeDb (d, 997.0),
                   CustomWeightingDesigner::magnitudeDb (CustomWeightingDesigner::design (CustomWeightedRmsSettings(), c.out), 997.0));
    }

    // A corner far above Nyquist is pulled below it and stays a usable filter.
    const auto lp = CustomWeightingDesigner::design (single (CustomSlotType::LowPass, 20000.0, 0.0, 0.7071067811865476, 24.0), 8000.0);
    // At 8 kHz the 20 kHz corner is above Nyquist (4 kHz); the result must stay finite and pass
    // 100 Hz flat.
    EXPECT_TRUE (std::isfinite (CustomWeightingDesigner::magnitudeDb (lp, 1000.0)));
    EXPECT_NEAR (CustomWeightingDesigner::magnitudeDb (lp, 100.0), 0.0, 0.01);
}

TEST (CustomWeightingDesign, MagnitudeOfEmptyAndBrokenDesigns)
{
    const DesignedCustomWeighting empty;
    // An empty design has no enabled stages, so any frequency reads 0 dB, even negative values,
    // values above Nyquist and NaN.
    EXPECT_EQ (empty.sampleRate, 48000.0);
    for (double hz : { -5.0, 0.0, 20.0, 1000.0, 23999.0, 1.0e6, kNaN })
        EXPECT_EQ (CustomWeightingDesigner::magnitudeDb (empty, hz), 0.0);

    // A high-pass has no DC response at all: the floor, not a number near 0.
    const auto d = CustomWeightingDesigner::design (CustomWeightedRmsSettings(), 48000.0);
    // -240 dB is the floor magnitudeDb gives when the level is zero or not finite; -1 Hz reads the
    // response at DC.
    EXPECT_EQ (CustomWeightingDesigner::magnitudeDb (d, -1.0), -240.0);

    // A stage without a finite response gives no usable level: it reads as
    // the floor instead of a flat 0 dB that hides the broken band.
    auto broken = d;
    // One NaN coefficient in slot 4 turns the whole sum into the floor.
    broken.slots[4].stages[0].b1 = kNaN;
    EXPECT_EQ (CustomWeightingDesigner::magnitudeDb (broken, 1000.0), -240.0);

    auto pole = d;   // a pole exactly on the unit circle at DC
    pole.slots[3].enabled = true;
    pole.slots[3].numStages = 1;
    // Coefficients in the order b0, b1, b2, a1, a2; read at DC (-1 Hz), this stage has no finite
    // gain.
    pole.slots[3].stages[0] = { 1.0, 0.0, 0.0, -2.0, 1.0 };
    EXPECT_EQ (CustomWeightingDesigner::magnitudeDb (pole, -1.0), -240.0);

    // A stage count beyond the array is limited to the stages that exist.
    auto tooMany = d;
    tooMany.slots[0].numStages = 1000;
    // The reading still matches the default 0.648 dB because the extra stages that exist are
    // identity stages.
    EXPECT_NEAR (CustomWeightingDesigner::magnitudeDb (tooMany, 997.0), 0.648, 0.0005);
}
