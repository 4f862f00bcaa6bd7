#include "processor/RunBlock.h"

#include "dsp/FrameWindow.h"

#include <algorithm>

RunBlock::RunBlock (const juce::AudioBuffer<float>& view, std::int64_t position, bool runBegins) noexcept
    : whole (view), place (position)
{
    if (! runBegins || position == qvn::noClockPlace || position >= 0)
        return;

    const auto beforeZero = (int) std::min<std::int64_t> (view.getNumSamples(), -position);

    for (int ch = 0; ch < view.getNumChannels(); ++ch)
    {
        const auto* data = view.getReadPointer (ch);

        for (int i = 0; i < beforeZero; ++i)
            if (data[i] != 0.0f)
                return;
    }

    left = beforeZero;
    place = position + beforeZero;
    // The meters only read the channels.
    part.setDataToReferTo (const_cast<float* const*> (view.getArrayOfReadPointers()), view.getNumChannels(), left,
                           view.getNumSamples() - left);
}
