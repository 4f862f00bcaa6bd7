// Runs linked to the transport that a render plays through, and the host's
// reactivation of every plug-in after its last block (Ardour flushes its
// inserts at an export's end: each instance is deactivated and activated
// again on its own audio thread, in any order, before the first block that
// finds the transport stopped). MATCH is armed on two Vocals while the host
// stands; the render plays a song whose Vocal phrases and instrumental level
// change as it goes, and each section's gain is checked against libebur128
// over the two tracks' streams from the render's first playing block.

#include "MeasurementHarness.h"
#include "../support/PairedLoudnessReference.h"

#include <cmath>
#include <string>
#include <vector>

using namespace qvn::test;

namespace
{
using ExportEnd = ProcessorTest;

/** Phrases of 1.3 s at -22 dB (Vocal 1) or -27 dB (Vocal 2) with 0.7 s of
    silence between, the instrumental at -14 dB under them and -30 dB
    between; a level step of the instrumental at 6 s, so that a run that
    lost its start or its end reads another level. */
float vocalDbAt (int vocal, double t)
{
    return std::fmod (t + 0.31, 2.0) < 1.3 ? (vocal == 0 ? -22.0f : -27.0f) : -1000.0f;
}

float instDbAt (double t)
{
    return (std::fmod (t + 0.31, 2.0) < 1.3 ? -14.0f : -30.0f) + (t >= 6.0 ? 5.0f : 0.0f);
}

float sampleOf (float db, std::int64_t t, double rate, double hz)
{
    if (db <= -999.0f)
        return 0.0f;

    return juce::Decibels::decibelsToGain (db) * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) t / rate);
}

/** libebur128's gain for a Vocal over the two tracks' streams. */
double referenceGain (const std::vector<float>& vocal, const std::vector<float>& inst, double rate)
{
    const auto [v, i] = pairedLoudnessOf (vocal, inst, rate);
    return i - v;
}

enum class After
{
    stops,         // the first block after the reactivation finds the transport stopped
    stopsAtStart,  // the same, the position back where the render began
    playsOn,       // the host keeps playing; the transport stops 2 s later
};

struct Case
{
    std::string name;
    bool offline;
    bool instFirst;        // the Inst is reactivated before the Vocals
    After after;
    double newRate = 48000.0;
    int block = 1024;
};

/** A song played by a host through three instances, block by block, with
    the streams each track played since the render began. */
struct Render
{
    explicit Render (const Case& c)
        : s (2, 48000.0, c.block), rate (48000.0), block (c.block)
    {
        for (auto* p : s.all())
        {
            p->linkMeasurementToTransport.store (true);
            p->setNonRealtime (c.offline);
        }
    }

    /** One host cycle: both Vocals' blocks, then the Inst's. */
    void cycle (bool record)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        for (auto& h : s.heads)
        {
            h.playing = playing;
            h.position = position;
        }

        for (size_t k = 0; k <= s.vocals.size(); ++k)
        {
            const bool isInst = k == s.vocals.size();
            auto& p = isInst ? *s.inst : s.vocal (k);

            for (int i = 0; i < block; ++i)
            {
                const auto t = (double) (position + i) / rate;
                const auto v = isInst ? sampleOf (playing ? instDbAt (t) : -1000.0f, position + i, rate, 997.0)
                                      : sampleOf (playing ? vocalDbAt ((int) k, t) : -1000.0f, position + i, rate, 1499.0);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);

                if (record)
                    (isInst ? inst : vocals[k]).push_back (v);
            }

            p.processBlock (buffer, midi);
        }

        if (playing)
            position += block;

        RecordListGrowth::growAllNow();
    }

    Session s;
    double rate;
    int block;
    bool playing = false;
    std::int64_t position = 0;
    std::vector<float> inst, vocals[2];
};

void playExport (const Case& c)
{
    Render r (c);
    auto& s = r.s;
    const int sections[] = { 0, 2 };

    // Each Vocal on its own section, the host standing.
    for (size_t k = 0; k < 2; ++k)
        setParam (s.vocal (k), ids::section, (float) sections[k]);

    for (int b = 0; b < 30; ++b)
        r.cycle (false);

    for (size_t k = 0; k < 2; ++k)
    {
        ASSERT_EQ (s.vocal (k).committedSection.load(), sections[k]);
        armMatch (s.vocal (k), sections[k]);
    }

    // The render: 9 s, the message thread busy elsewhere (offline) or
    // making the starts after the first cycle (real time).
    r.playing = true;
    const int renderBlocks = (int) std::ceil (9.0 * r.rate / r.block);
    std::int64_t vocalFrom = 0;

    for (int b = 0; b < renderBlocks; ++b)
    {
        r.cycle (true);

        if (b == 0 && ! c.offline)
        {
            for (size_t k = 0; k < 2; ++k)
                s.vocal (k).handleUpdateNowIfNeeded();

            vocalFrom = r.block;   // the starts are made before the second block
        }
    }

    if (c.offline)
        for (size_t k = 0; k < 2; ++k)
            ASSERT_GE (s.vocal (k).measuringSectionIndex(), 0) << "the start is made without the message thread";

    // The host's flush: every instance prepared again, in either order.
    std::vector<QuorvaneProcessor*> order;

    if (c.instFirst)
        order.push_back (s.inst.get());

    for (auto& v : s.vocals)
        order.push_back (v.get());

    if (! c.instFirst)
        order.push_back (s.inst.get());

    for (auto* p : order)
    {
        p->releaseResources();
        p->setPlayConfigDetails (2, 2, c.newRate, r.block);
        p->prepareToPlay (c.newRate, r.block);
    }

    if (c.after == After::playsOn)
    {
        for (int b = 0; b < (int) std::ceil (2.0 * r.rate / r.block); ++b)
            r.cycle (true);
    }

    r.playing = false;

    if (c.after == After::stopsAtStart)
        r.position = 0;

    for (int b = 0; b < 6; ++b)
        r.cycle (false);

    for (int round = 0; round < 3; ++round)
    {
        for (auto* p : s.all())
            p->handleUpdateNowIfNeeded();

        for (int b = 0; b < 3; ++b)
            r.cycle (false);
    }

    for (size_t k = 0; k < 2; ++k)
    {
        SCOPED_TRACE ("Vocal " + std::to_string (k + 1));
        auto& v = s.vocal (k);
        const auto& sec = v.sections[(size_t) sections[k]];
        EXPECT_EQ (v.measuringSectionIndex(), -1);

        if (c.newRate != r.rate)
        {
            // Another rate: the meters were prepared again, and the run is
            // cancelled; the section has no result, as before the run.
            EXPECT_FALSE (sec.frozen.load());
            continue;
        }

        const std::vector<float> vocal (r.vocals[k].begin() + vocalFrom, r.vocals[k].end());
        const std::vector<float> inst (r.inst.begin() + vocalFrom, r.inst.end());
        const auto expected = referenceGain (vocal, inst, r.rate);
        const auto seconds = (double) vocal.size() / r.rate;
        ASSERT_TRUE (sec.frozen.load()) << "the run has its result";
        EXPECT_NEAR (sec.gainDb.load(), expected, 0.02);
        EXPECT_NEAR (sec.analysisSeconds.load(), seconds, 0.11);
        std::printf ("  [ info ] %s, Vocal %zu: %.4f dB over %.2f s, libebur128 %.4f dB over %.2f s\n", c.name.c_str(),
                     k + 1, sec.gainDb.load(), sec.analysisSeconds.load(), expected, seconds);
    }

    // A second render carries the gains: the Vocals' output is their input
    // times each section's gain.
    if (c.newRate != r.rate)
        return;

    r.playing = true;
    r.position = 0;

    for (int b = 0; b < 20; ++b)
        r.cycle (false);

    juce::AudioBuffer<float> buffer (2, r.block);
    juce::MidiBuffer midi;

    for (size_t k = 0; k < 2; ++k)
    {
        auto& v = s.vocal (k);
        buffer.clear();

        for (int i = 0; i < r.block; ++i)
            buffer.setSample (0, i, 0.01f);

        buffer.copyFrom (1, 0, buffer, 0, 0, r.block);
        v.processBlock (buffer, midi);
        const auto gain = juce::Decibels::decibelsToGain (v.sections[(size_t) sections[k]].gainDb.load());
        EXPECT_NEAR (buffer.getSample (0, r.block - 1), 0.01f * gain, 1.0e-5f) << "Vocal " << k + 1;
    }
}

// The order Ardour's export ends with (traced in Ardour 7.3): the last
// playing block, then each instance deactivated and activated again at the
// same rate, the Inst first or a Vocal first, then the first block with the
// transport stopped. Before, the reactivation cancelled the runs on both
// sides and every section got back what it held. In an offline render the
// start is made in the render's first playing block, wherever the message
// thread is; before, it waited for the message thread, and the run lost the
// render's start. At another rate the run is still cancelled.
TEST_F (ExportEnd, AReactivationAfterTheLastBlockKeepsWhatTheRenderMeasured)
{
    const Case cases[] = {
        { "offline, Inst reactivated first, then stopped", true, true, After::stops },
        { "offline, a Vocal reactivated first, then stopped", true, false, After::stops },
        { "offline, Inst first, stopped back at the start", true, true, After::stopsAtStart },
        { "offline, 4097-sample blocks, Vocal first", true, false, After::stops, 48000.0, 4097 },
        { "real time, Inst first, then stopped", false, true, After::stops },
        { "real time, Vocal first, the host plays on", false, false, After::playsOn },
        { "offline, Inst first, the host plays on", true, true, After::playsOn },
        { "offline, reactivated at 44.1 kHz", true, true, After::stops, 44100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        playExport (c);
    }
}
} // namespace
