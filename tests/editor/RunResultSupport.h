#pragma once

// What the MATCH-run tests share: a play head the test moves, and a section's
// result as plain values, to tell a kept result from a lost or replaced one.

#include "VocalActionsSupport.h"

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
