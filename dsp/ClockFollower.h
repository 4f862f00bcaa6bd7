#pragma once

#include "FrameWindow.h"

#include <cstdint>

// Where a meter's blocks lie on the host's clock while it cuts the clock into
// pieces on a grid: from the first block on, as long as every block has a
// position and the clock only goes forward (gaps allowed). A block without a
// position, or one that goes back or stands still (a loop, a seek back, a
// stopped transport), ends that for the rest of the recording.
class ClockFollower
{
public:
    // The next block begins at `position` (qvn::noClockPlace: none). True
    // when a new piece begins there (the first block, or one after a gap):
    // it ends where the grid of `pieceSamples` at `phase` does, after
    // firstPieceSamples().
    bool place (int64_t position, int32_t phase, int32_t pieceSamples) noexcept;

    // A block of `numSamples` was fed.
    void fed (int numSamples) noexcept
    {
        if (follows())
            next += numSamples;
    }

    // The clock can no longer be followed in this recording.
    void loseIt() noexcept { lost = true; }

    void forget() noexcept { *this = {}; }

    bool follows() const noexcept           { return followed && ! lost; }
    int64_t firstPlace() const noexcept     { return followed ? first : qvn::noClockPlace; }
    uint32_t gaps() const noexcept          { return jumps; }
    int32_t firstPieceSamples() const noexcept { return firstPiece; }

private:
    int64_t next = 0;       // where the next block follows on
    int64_t first = 0;
    uint32_t jumps = 0;
    int32_t firstPiece = 0;
    bool followed = false;
    bool lost = false;
};
