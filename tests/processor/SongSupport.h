#pragma once

// The song the sessions that try to break the runs' ends play: Vocal phrases
// of 1.3 s with silence between, the instrumental louder under them and 5 dB
// louder from 3 s on, so that a run that lost a stretch, took one it should
// not have, or was placed off by a block reads another level; and the two
// tracks' streams of the blocks a run measured, read by libebur128.

#include "MeasurementHarness.h"
#include "../support/PairedLoudnessReference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qvn::test::song
{
constexpr double rate = 48000.0;

inline float vocalDbAt (int vocal, double t)
{
    return std::fmod (t + 0.31, 2.0) < 1.3 ? -22.0f - 1.5f * (float) (vocal % 4) : -1000.0f;
}

inline float instDbAt (double t)
{
    return (std::fmod (t + 0.31, 2.0) < 1.3 ? -14.0f : -30.0f) + (t >= 3.0 ? 5.0f : 0.0f);
}

inline float sampleOf (float db, std::int64_t t, double hz)
{
    if (db <= -999.0f)
        return 0.0f;

    return juce::Decibels::decibelsToGain (db) * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) t / rate);
}

/** The two tracks' streams of the blocks both measured one section in. */
struct Streams
{
    std::vector<float> vocal, inst;

    double seconds() const { return (double) vocal.size() / rate; }

    /** libebur128's INST - VOCAL over them. */
    double gain() const
    {
        const auto [v, i] = pairedLoudnessOf (vocal, inst, rate);
        return i - v;
    }
};

/** Each Vocal's section: its own, A..P, from C on. */
inline int sectionOf (size_t k)
{
    return (int) ((2 + k) % 16);
}

/** The section has its run's result: libebur128's gain over the blocks both
    tracks measured it in, over that span (to `spanSeconds`). With `levels`,
    VOCAL and INST too: the run meters' K-weighting reads both tracks' sines
    0.04 dB below libebur128's (the gain cancels it), and a run whose frames
    lie a block off reads its levels a quarter of a dB off even where the
    gain is near. `instShiftDb` moves the reference's INST (a mono track
    reads its one channel 3 dB below the reference's two). */
inline void expectTheRunOf (QuorvaneProcessor& v, int section, const Streams& played, double spanSeconds, bool levels,
                            double instShiftDb = 0.0)
{
    const auto& sec = v.sections[(size_t) section];
    ASSERT_GT (played.seconds(), 0.5) << "the song reached the section";
    EXPECT_TRUE (sec.frozen.load()) << "the run has its result";
    const auto [vocal, inst] = pairedLoudnessOf (played.vocal, played.inst, rate);
    EXPECT_NEAR (sec.gainDb.load(), inst + instShiftDb - vocal, 0.02) << "over " << played.seconds() << " s";
    EXPECT_NEAR (sec.analysisSeconds.load(), played.seconds(), spanSeconds);

    if (levels)
    {
        EXPECT_NEAR (sec.selfLufs.load(), vocal, 0.08);
        EXPECT_NEAR (sec.partnerLufs.load(), inst + instShiftDb, 0.08);
    }
}

/** What a host playing the song through one Inst and some Vocals keeps,
    whatever order it plays them in (`Host::cycle()` plays one cycle): the
    session, the block size, whether the host plays and where, and the two
    tracks' streams of each Vocal's sections. */
template <typename Host>
struct SongHost
{
    SongHost (int numVocals, int blockSize) : s (numVocals, rate, blockSize), block (blockSize), streams ((size_t) numVocals) {}

    QuorvaneProcessor& vocal (size_t k = 0) { return s.vocal (k); }

    void linkToTransport (bool on)
    {
        for (auto* p : s.all())
            p->linkMeasurementToTransport.store (on);
    }

    void offline (bool on)
    {
        for (auto* p : s.all())
            p->setNonRealtime (on);
    }

    void cycles (double seconds)
    {
        for (int b = 0; b < (int) std::ceil (seconds * rate / block); ++b)
            static_cast<Host&> (*this).cycle();
    }

    /** The host stops, and the windows' updates run between a few cycles:
        what the runs brought, or gave back, is in place. */
    void stopAndLand()
    {
        playing = false;

        for (int round = 0; round < 3; ++round)
        {
            cycles (0.05);

            for (auto* p : s.all())
                p->handleUpdateNowIfNeeded();
        }
    }

    /** Adds the cycle's audio of the Inst and of Vocal `k` to the streams of
        section `m` (none when -1). */
    void record (size_t k, int m, const std::vector<float>& vocalAudio, const std::vector<float>& instAudio)
    {
        if (m < 0)
            return;

        auto& into = streams[k][(size_t) m];
        into.vocal.insert (into.vocal.end(), vocalAudio.begin(), vocalAudio.end());
        into.inst.insert (into.inst.end(), instAudio.begin(), instAudio.end());
    }

    Session s;
    int block;
    bool playing = false;
    std::int64_t position = 0;
    std::vector<std::array<Streams, 16>> streams;
};

/** A host rendering the song, one cycle after another. In each cycle the
    first `vocalsBeforeInst` Vocals play before the Inst, the others after it
    (`betweenInstAndVocals` runs once between the Inst's block and theirs); a
    track may get its block of the cycle in two halves. After each Vocal's
    block, the cycle's audio of both tracks goes into the streams of the
    section that Vocal measures then. */
struct Render : SongHost<Render>
{
    Render (int numVocals, int preparedBlock) : SongHost (numVocals, preparedBlock) { linkToTransport (true); }

    /** The Inst's track is mono from here on, as the host lays its bus out. */
    void monoInst()
    {
        auto layout = s.inst->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        ASSERT_TRUE (s.inst->setBusesLayout (layout));
        s.inst->prepareToPlay (rate, block);
        instChannels = 1;
    }

    /** A track holds nothing before the timeline's 0, as in Ardour, unless
        the Vocals or the Inst are given a level there (a count-in). */
    float levelOf (int k, std::int64_t at) const
    {
        if (! playing)
            return -1000.0f;

        if (at < 0)
            return k < 0 ? instBeforeZeroDb : vocalBeforeZeroDb;

        const auto t = (double) at / rate;
        return k < 0 ? instDbAt (t) : vocalDbAt (k, t);
    }

    /** One block of a track (-1: the Inst), `length` samples from `from`. */
    void play (int k, std::int64_t from, int length, std::vector<float>& into)
    {
        auto& p = k < 0 ? *s.inst : vocal ((size_t) k);
        auto& head = s.heads[(size_t) (k + 1)];
        head.playing = playing;
        head.position = from;

        juce::AudioBuffer<float> buffer (k < 0 ? instChannels : 2, length);
        juce::MidiBuffer midi;

        for (int i = 0; i < length; ++i)
        {
            const auto x = sampleOf (levelOf (k, from + i), from + i, k < 0 ? 997.0 : 1499.0);
            into.push_back (x);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, x);
        }

        p.processBlock (buffer, midi);
    }

    /** A track's block of the cycle, whole or in two halves. */
    void playCycleOf (int k, bool halves, std::vector<float>& into)
    {
        if (! halves)
        {
            play (k, position, block, into);
            return;
        }

        const auto first = block / 2;
        play (k, position, first, into);
        play (k, position + first, block - first, into);
    }

    void cycle()
    {
        std::vector<float> inst;
        std::vector<std::vector<float>> vocals (s.vocals.size());
        std::vector<int> measured (s.vocals.size(), -1);

        const auto playVocal = [&] (size_t k)
        {
            playCycleOf ((int) k, vocalHalves, vocals[k]);
            measured[k] = vocal (k).measuringSectionIndex();
        };

        for (size_t k = 0; k < s.vocals.size() && (int) k < vocalsBeforeInst; ++k)
            playVocal (k);

        playCycleOf (-1, instHalves, inst);

        if (betweenInstAndVocals)
            std::exchange (betweenInstAndVocals, {}) ();

        for (size_t k = (size_t) std::max (vocalsBeforeInst, 0); k < s.vocals.size(); ++k)
            playVocal (k);

        // The streams hold what an export writes, the timeline from 0: the
        // silence a host plays before 0 (a pre-roll) is no run's. A cycle
        // played with the position standing is measured as any.
        if (playing)
        {
            const auto beforeZero = (std::ptrdiff_t) std::clamp<std::int64_t> (-position, 0, block);
            const auto fromZero = [beforeZero] (std::vector<float>& audio)
            {
                audio.erase (audio.begin(), audio.begin() + std::min (beforeZero, (std::ptrdiff_t) audio.size()));
            };

            fromZero (inst);

            for (size_t k = 0; k < s.vocals.size(); ++k)
            {
                fromZero (vocals[k]);
                record (k, measured[k], vocals[k], inst);
            }

            if (! positionStands)
                position += block;

            if (loopLength > 0 && position >= loopStart + loopLength)
                position = loopStart;
        }

        RecordListGrowth::growAllNow();
    }

    int instChannels = 2;
    int vocalsBeforeInst = 0;
    bool instHalves = false, vocalHalves = false, positionStands = false;
    float vocalBeforeZeroDb = -1000.0f, instBeforeZeroDb = -1000.0f;
    std::int64_t loopStart = 0, loopLength = 0;
    std::function<void()> betweenInstAndVocals;
};

/** A result of each Vocal's section from a real-time run of a second and a
    half 20 s into the song, which later runs replace; then the host stands
    at the song's start. Gives each section's gain. */
template <typename Host>
std::vector<float> earlierResults (SongHost<Host>& h)
{
    for (size_t k = 0; k < h.s.vocals.size(); ++k)
        setParam (h.vocal (k), ids::section, (float) sectionOf (k));

    h.playing = true;
    h.position = (std::int64_t) (20 * rate);
    h.cycles (0.3);

    for (size_t k = 0; k < h.s.vocals.size(); ++k)
        startMeasuring (h.vocal (k), sectionOf (k));

    h.cycles (1.5);

    for (size_t k = 0; k < h.s.vocals.size(); ++k)
        stopMeasuring (h.vocal (k));

    h.stopAndLand();
    std::vector<float> gains;

    for (size_t k = 0; k < h.s.vocals.size(); ++k)
    {
        const auto& sec = h.vocal (k).sections[(size_t) sectionOf (k)];
        EXPECT_TRUE (sec.frozen.load());
        gains.push_back (sec.gainDb.load());
    }

    h.streams.assign (h.s.vocals.size(), {});
    h.position = 0;
    h.cycles (0.1);
    return gains;
}
} // namespace qvn::test::song
