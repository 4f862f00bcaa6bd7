#pragma once

#include "dsp/FrameWindow.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** Where a side's run has measured on the host's clock so far, as RunBlock
    reads it: empty again when a run begins. */
struct RunTrail
{
    std::int64_t lastPlace = qvn::noClockPlace;   // where the last block the run measured while playing began
    std::int64_t sinceLast = 0;                    // samples measured from there, in blocks reported there
    int largestBlock = 0;
    bool measured = false;                         // the run has measured a block
    bool moved = false;                            // the position moved between two of its blocks
};

/** The part of a block that a run's side measures: all of it, but
    - for a side that has measured nothing of its run yet, whose block begins
      before the timeline's 0 with nothing but digital silence there, the
      block from 0 on. That silence is a host's pre-roll (Ardour plays 1264
      to 1776 samples of it, the cycle that reaches 0 split there, at every
      playback start and every export from the session's start): it holds no
      song, and measured it would move the 400 ms gating blocks against the
      song, so that the run would not read what an export writes. Sound
      before 0 (a count-in) is measured as any.
    - nothing of a block that the host plays at the place where the run's
      last block began, played too, once the run's position has moved: the
      host plays no new stretch of its timeline there. Ardour ends a realtime export so,
      with some seconds of blocks at the place where the export ended, which
      its file does not hold. A render whose position never moves is
      measured as it plays.
    - but a block at that place whose samples, with those of the blocks
      reported there before it, still fit in one host cycle (`cycleLimit`,
      or the largest block of the run) is the next part of a cycle the host
      split and reported at the cycle's start: it is measured, placed after
      those parts.
    The block joins the side's trail. Refers to the block's channels:
    nothing is allocated. */
class RunBlock
{
public:
    RunBlock (const juce::AudioBuffer<float>& view, std::int64_t position, bool playing, RunTrail& trail, int cycleLimit) noexcept;

    const juce::AudioBuffer<float>& audio() const noexcept { return left > 0 ? part : whole; }
    int samples() const noexcept                            { return audio().getNumSamples(); }
    std::int64_t placeOnClock() const noexcept              { return place; }

private:
    const juce::AudioBuffer<float>& whole;
    juce::AudioBuffer<float> part;
    std::int64_t place;
    int left = 0;   // samples left out at the block's start
};
