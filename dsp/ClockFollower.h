#pragma once

#include "FrameWindow.h"

#include <cstdint>

// Where a meter's blocks lie on the host's clock while it cuts the clock into
// pieces on a grid: from the first block the host plays on, as long as every
// such block has a position and the clock only goes forward (gaps allowed).
// A block the host plays without a position, or one that goes back or stands
// still (a loop, a seek back), ends that for the rest of the recording: the
// clock cannot be followed. A block off the run (a stopped transport's that
// the run does not measure in place, after it ended there) whose position
// goes on from where the clock left off is placed as any; one whose position
// stands, goes back to the start or is missing lies on no place of the clock
// and ends nothing: the pieces before it keep their places, and a block
// played again at or after the place where the clock left off follows it
// on, as after a gap.
class ClockFollower
{
public:
    // The next block begins at `position` (qvn::noClockPlace: none), on the
    // run or off it (`offTheRun`). True when a new piece begins there
    // (the first block placed, or one after a gap or a stretch left off the
    // clock): it ends where the grid of `pieceSamples` at `phase` does,
    // after firstPieceSamples().
    bool place (int64_t position, int32_t phase, int32_t pieceSamples, bool offTheRun = false) noexcept;

    // A block of `numSamples` was fed.
    void fed (int numSamples) noexcept
    {
        if (placesBlock())
            next += numSamples;
    }

    // The clock can no longer be followed in this recording.
    void loseIt() noexcept { lost = true; }

    void forget() noexcept { *this = {}; }

    // The block being fed lies on the clock.
    bool placesBlock() const noexcept       { return followed && ! lost && ! leftOff; }
    // The recording followed the clock from its first block placed on, and
    // never lost it.
    bool follows() const noexcept           { return followed && ! lost; }
    int64_t firstPlace() const noexcept     { return followed ? first : qvn::noClockPlace; }
    // How often the following broke: the clock jumped forward (a gap), or
    // blocks off the run came (before the first block placed too).
    uint32_t gaps() const noexcept          { return jumps; }
    int32_t firstPieceSamples() const noexcept { return firstPiece; }

private:
    int64_t next = 0;       // where the next block follows on
    int64_t first = 0;
    uint32_t jumps = 0;
    int32_t firstPiece = 0;
    bool followed = false;
    bool lost = false;
    bool leftOff = false;   // the block being fed is left off the clock
};
