#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace qvn::bench
{
/** A playing host's position for one track, which the benchmark moves on
    block by block; a track of a host that gives no position leaves it out. */
struct BenchPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        if (givesPosition)
            info.setTimeInSamples (position);
        return info;
    }

    bool givesPosition = true;
    std::int64_t position = 0;
};
} // namespace qvn::bench
