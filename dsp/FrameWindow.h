#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qvn
{
// A block's place on the host's clock when the host gave none.
inline constexpr int64_t noClockPlace = std::numeric_limits<int64_t>::min();

// The length of the pieces a meter cuts the host's clock into while it
// follows it: 10 ms where the 100 ms frame divides into ten, else the
// shortest part of a tenth or more that divides it, so that whole pieces
// make frames.
inline int32_t clockPieceSamples (int32_t frameSamples)
{
    for (const int32_t parts : { 10, 5, 4, 2 })
        if (frameSamples % parts == 0)
            return frameSamples / parts;

    return frameSamples;
}

// Where a block at `position` lies within a grid of `step` whose lines lie
// at `phase` past the clock's multiples of `step`.
inline int32_t intoClockStep (int64_t position, int32_t step, int32_t phase = 0)
{
    const auto into = (position - phase) % step;
    return (int32_t) (into < 0 ? into + step : into);
}

struct FrameWindowSum
{
    double energy = 0.0;
    int64_t samples = 0;
};

// The newest `window` samples of a meter's analysis frames: the frame being
// filled, then the finished frames of the ring from the newest back, the
// oldest frame taken counted in proportion. `write` is the ring slot the next
// finished frame goes to and `count` how many slots hold frames.
template <typename Frame, typename Ring>
FrameWindowSum newestFrameSamples (const Frame& current, const Ring& ring, int32_t write, int32_t count, int64_t window)
{
    FrameWindowSum sum;

    auto take = [&] (const auto& f)
    {
        const auto n = (int64_t) f.numSamples;
        const auto part = std::min (window - sum.samples, n);
        sum.energy += f.energy * ((double) part / (double) n);
        sum.samples += part;
    };

    if (current.numSamples > 0)
        take (current);

    const auto size = (int32_t) ring.size();
    auto index = write;

    for (int32_t i = 0; size > 0 && i < count && sum.samples < window; ++i)
    {
        index = index <= 0 ? size - 1 : index - 1;
        const auto& f = ring[(size_t) index];

        if (f.numSamples > 0)
            take (f);
    }

    return sum;
}
} // namespace qvn
