#include "ClockFollower.h"

bool ClockFollower::place (int64_t position, int32_t phase, int32_t pieceSamples, bool offTheRun) noexcept
{
    if (lost)
        return false;

    // A block off the run whose position does not go on from where the
    // clock left off (it stands, goes back to the start, is missing, or no
    // block was placed yet) says nothing of where its audio lies: it is left
    // off the clock, and takes nothing from what came before it. It breaks
    // the following (before the first block placed too: the recording's
    // audio does not begin on the clock there).
    if (offTheRun && ! (followed && position != qvn::noClockPlace && position >= next))
    {
        if (! leftOff)
            ++jumps;

        leftOff = true;
        return false;
    }

    if (position == qvn::noClockPlace || (followed && position < next))
    {
        lost = true;
        return false;
    }

    const bool resumes = leftOff;
    leftOff = false;

    if (followed && position == next && ! resumes)
        return false;

    if (followed)
    {
        if (! resumes)
            ++jumps;
    }
    else
    {
        first = position;
    }

    followed = true;
    next = position;
    firstPiece = pieceSamples - qvn::intoClockStep (position, pieceSamples, phase);
    return true;
}
