#include "ClockFollower.h"

bool ClockFollower::place (int64_t position, int32_t phase, int32_t pieceSamples) noexcept
{
    if (lost)
        return false;

    if (position == qvn::noClockPlace || (followed && position < next))
    {
        lost = true;
        return false;
    }

    if (followed && position == next)
        return false;

    if (followed)
        ++jumps;
    else
        first = position;

    followed = true;
    next = position;
    firstPiece = pieceSamples - qvn::intoClockStep (position, pieceSamples, phase);
    return true;
}
