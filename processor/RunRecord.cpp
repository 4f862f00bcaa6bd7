#include "processor/RunRecord.h"

namespace
{
constexpr auto byOwner = RecordGrowth::byOwner;

// 100 ms frames and 10 ms pieces: the first chunks hold about 25 s of
// frames and 10 s of pieces, and each next chunk as much as all before it.
constexpr std::size_t firstFrames = 256;
constexpr std::size_t firstPieces = 1024;
constexpr std::size_t firstMarks = 64;
} // namespace

RunRecord::RunRecord()
    : weighted (byOwner, firstFrames, firstPieces),
      custom (byOwner, firstFrames, firstPieces),
      marks (firstMarks, byOwner)
{
    // Every page of the first chunks written here, off the audio thread.
    weighted.frames.reserve (1);
    weighted.pieces.reserve (1);
    weighted.piecePlaces.reserve (1);
    custom.frames.reserve (1);
    custom.pieces.reserve (1);
    marks.reserve (1);
}

void RunRecord::growAhead()
{
    weighted.growAhead();
    custom.growAhead();
    marks.growAhead();
}
