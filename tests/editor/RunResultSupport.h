#pragma once

// What the MATCH-run tests share: a play head the test moves, and a section's
// result as plain values, to tell a kept result from a lost or replaced one.

#include "VocalActionsSupport.h"

#include <ebur128.h>

#include <cstdint>
#include <mutex>
#include <vector>

/** A play head the test moves: stopped or playing, always with a position. */
struct TestTransportHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }

    bool playing = false;
    std::int64_t position = 0;
};

/** What a section holds as its result. */
struct SectionResult
{
    bool frozen;
    float selfLufs, partnerLufs, gainDb, seconds, analysisSeconds;
    std::vector<double> selfHistory, partnerHistory;
};

inline std::vector<SectionResult> resultsOf (QuorvaneProcessor& p)
{
    std::vector<SectionResult> out;
    const std::lock_guard<std::mutex> lock (p.analysisMutex);
    for (auto& s : p.sections)
        out.push_back ({ s.frozen.load(), s.selfLufs.load(), s.partnerLufs.load(), s.gainDb.load(), s.seconds.load(),
                         s.analysisSeconds.load(), s.selfHistory, s.partnerHistory });
    return out;
}

inline SectionResult resultOf (QuorvaneProcessor& p, int section)
{
    return resultsOf (p)[(size_t) section];
}

inline void expectSameResult (const SectionResult& now, const SectionResult& before)
{
    EXPECT_EQ (now.frozen, before.frozen);
    EXPECT_EQ (now.selfLufs, before.selfLufs);
    EXPECT_EQ (now.partnerLufs, before.partnerLufs);
    EXPECT_EQ (now.gainDb, before.gainDb);
    EXPECT_EQ (now.seconds, before.seconds);
    EXPECT_EQ (now.analysisSeconds, before.analysisSeconds);
    EXPECT_EQ (now.selfHistory, before.selfHistory);
    EXPECT_EQ (now.partnerHistory, before.partnerHistory);
}

/** "section A" .. "section P", for a failure's trace. */
inline juce::String sectionName (int section)
{
    return "section " + juce::String::charToString ((juce::juce_wchar) ('A' + section));
}

/** Every section holds what it held before, field by field; `when` leads
    each section's trace. */
inline void expectSameResults (const std::vector<SectionResult>& now, const std::vector<SectionResult>& before,
                               const juce::String& when = {})
{
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE (when + sectionName (i));
        expectSameResult (now[(size_t) i], before[(size_t) i]);
    }
}

/** libebur128 fed exactly the blocks both tracks played while it lives. */
struct Recorder
{
    explicit Recorder (unsigned long rate = 48000)
        : vocal (ebur128_init (2, rate, EBUR128_MODE_I)), inst (ebur128_init (2, rate, EBUR128_MODE_I)) {}
    ~Recorder()
    {
        ebur128_destroy (&vocal);
        ebur128_destroy (&inst);
    }

    static void add (ebur128_state* st, const juce::AudioBuffer<float>& b)
    {
        std::vector<float> frames ((size_t) (2 * b.getNumSamples()));
        for (int n = 0; n < b.getNumSamples(); ++n)
            for (int ch = 0; ch < 2; ++ch)
                frames[(size_t) (2 * n + ch)] = b.getSample (ch, n);
        ebur128_add_frames_float (st, frames.data(), (size_t) b.getNumSamples());
    }

    static double loudness (ebur128_state* st)
    {
        double out = 0.0;
        ebur128_loudness_global (st, &out);
        return out;
    }

    ebur128_state* vocal;
    ebur128_state* inst;
};
