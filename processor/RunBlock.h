#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** The part of a block that a run's side measures: all of it, but for a
    side that has measured nothing of its run yet, whose block begins before
    the timeline's 0 with nothing but digital silence there. That is a
    host's pre-roll (Ardour plays 1264 to 1776 samples of it, the cycle that
    reaches 0 split there, at every playback start and every export from the
    session's start), which holds no song: measured, it would move the 400 ms
    gating blocks against the song and the run would not read what an export
    writes. The side then begins at 0, or with a later block. Audio before 0
    (a count-in) is measured as any. Refers to the block's channels:
    nothing is allocated. */
class RunBlock
{
public:
    RunBlock (const juce::AudioBuffer<float>& view, std::int64_t position, bool runBegins) noexcept;

    const juce::AudioBuffer<float>& audio() const noexcept { return left > 0 ? part : whole; }
    int samples() const noexcept                            { return audio().getNumSamples(); }
    std::int64_t placeOnClock() const noexcept              { return place; }

private:
    const juce::AudioBuffer<float>& whole;
    juce::AudioBuffer<float> part;
    std::int64_t place;
    int left = 0;   // samples left out at the block's start
};
