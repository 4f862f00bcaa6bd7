#include "processor/RunBlock.h"

#include <algorithm>

namespace
{
/** How many of the block's first samples lie before the timeline's 0 and
    are digital silence on every channel: all of those before 0, or none. */
int silenceBeforeZero (const juce::AudioBuffer<float>& view, std::int64_t position) noexcept
{
    if (position == qvn::noClockPlace || position >= 0)
        return 0;

    const auto beforeZero = (int) std::min<std::int64_t> (view.getNumSamples(), -position);

    for (int ch = 0; ch < view.getNumChannels(); ++ch)
    {
        const auto* data = view.getReadPointer (ch);

        for (int i = 0; i < beforeZero; ++i)
            if (data[i] != 0.0f)
                return 0;
    }

    return beforeZero;
}
} // namespace

RunBlock::RunBlock (const juce::AudioBuffer<float>& view, std::int64_t position, bool playing, RunTrail& trail,
                    int cycleLimit) noexcept
    : whole (view), place (position)
{
    const auto n = view.getNumSamples();
    const bool again = playing && position != qvn::noClockPlace && position == trail.lastPlace;
    const bool laterPart = again && trail.sinceLast + n <= std::max (cycleLimit, trail.largestBlock);
    const bool stands = again && trail.moved && ! laterPart;

    if (laterPart)
        place = position + trail.sinceLast;
    else
        left = stands ? n : trail.measured ? 0 : silenceBeforeZero (view, position);

    if (left > 0)
    {
        place = position + left;
        // The meters only read the channels.
        part.setDataToReferTo (const_cast<float* const*> (view.getArrayOfReadPointers()), view.getNumChannels(),
                               std::min (left, n), n - left);
    }

    if (n - left <= 0)
        return;

    trail.largestBlock = std::max (trail.largestBlock, n - left);

    if (laterPart)
    {
        trail.sinceLast += n;
        return;
    }

    trail.moved = trail.moved || (trail.measured && place != trail.lastPlace);
    trail.measured = true;
    // A block of a stopped transport (measured with the link off) holds
    // the place for none: playback goes on from there.
    trail.lastPlace = playing ? place : qvn::noClockPlace;
    trail.sinceLast = n - left;
}
