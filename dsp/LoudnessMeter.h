#pragma once

#include "ClockFollower.h"
#include "FrameWindow.h"
#include "RecordList.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// One 100 ms frame of K-weighted energy.
struct AnalysisFrame
{
    double energy = 0.0;       // sum of the per-sample energies (squared K-weighted channels)
    int32_t numSamples = 0;    // samples summed
};

// The parts of a LoudnessMeter that keep audio of a rate-sized length: the
// sliding window of getWindowLUFS, and the 400 ms ring that the momentary
// value and the gating blocks come from; and the coarse histogram of
// getHistogramIntegratedLUFS. A meter prepared without them holds only its
// filters and its frames (getWindowLUFS, getMomentaryLUFS and the block
// values then read "no value", and no gating block is made).
struct LoudnessMeterParts
{
    bool slidingWindow = true;
    bool gatingBlocks = true;
    bool coarseHistogram = true;
};

// BS.1770 K-weighted loudness meter of up to two channels: a sliding window,
// 400 ms gating blocks every 100 ms with their history and gated integrated
// loudness, a histogram for a cheap integrated value and 100 ms analysis
// frames. All levels are float dB, -120 meaning "no value".
class LoudnessMeter
{
public:
    // One second-order section, transposed direct form II.
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;
    };

    // What a meter records: its gating blocks, its 100 ms frames and, while
    // it follows the host's clock, the clock's pieces with their places. A
    // meter records into lists of its own, or into lists its owner hands it
    // (recordInto), which can then go whole wherever the recording is taken.
    // The lists are read side by side, entry for entry (a piece with its
    // place, the frames with the custom meter's): an entry that one of them
    // could not store marks the whole recording as failed, since from there
    // every later entry would be read against the wrong one.
    struct Recording
    {
        explicit Recording (RecordGrowth growth = RecordGrowth::ownRounds,
                            size_t firstFrames = 1024, size_t firstPieces = 1024)
            : blocks (firstFrames, growth), frames (firstFrames, growth), pieces (firstPieces, growth),
              piecePlaces (firstPieces, growth)
        {
        }

        RecordList<double> blocks;
        RecordList<AnalysisFrame> frames;
        RecordList<AnalysisFrame> pieces;
        RecordList<int64_t> piecePlaces;
        bool failed = false;   // an entry was dropped: the lists are out of step

        void growAhead()
        {
            blocks.growAhead();
            frames.growAhead();
            pieces.growAhead();
            piecePlaces.growAhead();
        }
    };

    using Parts = LoudnessMeterParts;

    LoudnessMeter() = default;
    ~LoudnessMeter();

    // numChannels is ignored: the meter always measures two channels.
    void prepare (double sampleRate, int numChannels, double windowSeconds, Parts parts = {});
    void processBlock (const juce::AudioBuffer<float>& buffer);

    float getIntegratedLUFS() const;
    float getHistogramIntegratedLUFS();
    float getWindowLUFS() const;
    float getMomentaryLUFS() const;
    float getLiveKRmsDb (double rmsSeconds) const;

    // From the next block on the meter records into `recording` (null: its
    // own lists). The lists are not cleared: a recording begins empty.
    void recordInto (Recording* recording) noexcept { external = recording; }

    // Room in the meter's own lists for the first stretch of what it is set
    // to record, so that its first blocks allocate nothing. Allocates.
    void reserveRecording();

    // The next block begins at `position` on the host's clock
    // (qvn::noClockPlace: the host gave none), on the recording's run or off
    // it (a stopped transport's block after the run ended there). While
    // every block of the run was placed and the clock only went forward (gaps
    // allowed), the meter also records the clock in pieces of
    // qvn::clockPieceSamples that begin on a grid of that step, `phase` past
    // the clock's multiples of it, each with its place: two meters given
    // one phase and fed the same stretch of the clock from different first
    // samples, or with different gaps, cut it into the same pieces. A block
    // played without a position, or one that goes back or stands still (a
    // loop, a seek back), ends that for the rest of the recording; a block
    // off the run is left out of the pieces and ends nothing (see
    // ClockFollower).
    static constexpr int64_t noPlace = qvn::noClockPlace;
    void placeNextBlock (int64_t position, int32_t phase = 0, bool offTheRun = false) noexcept;

    bool piecesFollowClock() const noexcept                    { return clock.follows(); }
    const RecordList<AnalysisFrame>& getRecordedPieces() const { return recording().pieces; }
    const RecordList<int64_t>& getRecordedPiecePlaces() const  { return recording().piecePlaces; }
    AnalysisFrame getCurrentPiece() const noexcept             { return clock.placesBlock() ? currentPiece : AnalysisFrame {}; }
    int64_t getCurrentPiecePlace() const noexcept              { return currentPieceAt; }
    int32_t getPieceSamples() const noexcept                   { return pieceSamples; }
    int32_t getFrameSamples() const noexcept                   { return frameSamples; }
    // Where the recording's first block lay on the clock, and how often the
    // clock jumped forward since (gaps).
    int64_t getFirstPlace() const noexcept                     { return clock.firstPlace(); }
    uint32_t getClockJumps() const noexcept                    { return clock.gaps(); }

    int64_t getSamplesProcessed() const                        { return samplesProcessed; }
    const RecordList<double>& getBlockEnergies() const         { return recording().blocks; }
    const RecordList<AnalysisFrame>& getRecordedFrames() const { return recording().frames; }
    AnalysisFrame getCurrentFrame() const                      { return currentFrame; }

    // True when a recorded gating block since the last resetGating holds any
    // energy: false for a measurement of nothing but digital silence.
    bool hasRecordedSignal() const                             { return recordedSignalBlocks > 0; }

    void setFramesEnabled (bool shouldBeEnabled) { framesEnabled = shouldBeEnabled ? 1 : 0; }
    void setRecordFrames (bool shouldRecord)     { recordFrames = shouldRecord; }
    void setRecordBlocks (bool shouldRecord)     { recordBlocks = shouldRecord; }

    // Keeps the gating blocks since the last resetGating in a fine histogram
    // (0.01 LU bins) from which getIntegratedLUFS is computed in a bounded
    // time, however long the meter runs; meant for a meter that does not
    // record its blocks. Allocates: call it off the audio thread.
    void setGatingHistogram (bool enabled);

    void resetGating();
    void resetHistogram();
    void reset();

    // Gated integrated loudness over the part [start, end] (fractions 0..1 of
    // the list, in either order) of a block history.
    static float computeLUFSFromRange (const std::vector<double>& blocks, float start, float end);

    // Mean K-weighted RMS in dB over a trimmed part of a frame list, each
    // position averaged over rmsSeconds.
    static float computeWindowedKRmsDbFromFrames (const std::vector<AnalysisFrame>& frames,
                                                  float start, float end, double rmsSeconds);

    // K-weighted RMS in dB over rmsSeconds at every frame of the list.
    static std::vector<float> windowedKRmsDbSeries (const std::vector<AnalysisFrame>& frames, double seconds);

private:
    friend struct LoudnessMeterInspector;   // white-box checks in the tests

    static constexpr int frameRingSize = 128;
    static constexpr int histogramBins = 800;
    static constexpr int chunkSize = 256;

    // 0.01 LU bins from -70 LUFS up to +390 LUFS: above every level a block
    // can have (its per-sample energies are float32), so no block is ever
    // clamped into the top bin, however hot the input.
    static constexpr int gatingBins = 46000;
    static constexpr double gatingBinWidth = 0.01;

    Recording& recording() noexcept             { return external != nullptr ? *external : own; }
    const Recording& recording() const noexcept { return external != nullptr ? *external : own; }

    void emitBlock();
    void addToGatingHistogram (double energy);
    void clearGatingHistogram();
    float gatingHistogramLUFS() const;
    void finishFrame();
    void finishPiece();
    void forgetClock() noexcept;

    double sampleRate = 44100.0;
    int32_t numChannels = 2;
    int32_t windowSamples = 0;
    int32_t framesEnabled = 1;
    std::vector<Biquad> shelfFilters;
    std::vector<Biquad> highPassFilters;
    std::vector<float> windowRing;
    int32_t windowPos = 0;
    double windowSum = 0.0;
    int64_t samplesProcessed = 0;
    std::vector<float> blockRing;
    int32_t blockPos = 0;
    double blockSum = 0.0;
    int32_t blockFill = 0;
    int32_t blockSamples = 0;
    int32_t hopSamples = 0;
    int32_t hopCountdown = 0;
    uint64_t recordedSignalBlocks = 0;
    mutable float cachedIntegratedLUFS = -120.0f;
    mutable uint64_t cachedIntegratedKey = 0;
    uint64_t blockCount = 0;
    std::vector<double> histogramEnergy;
    std::vector<int32_t> histogramCount;
    uint64_t histogramBlockCount = 0;
    uint64_t cachedHistogramKey = 0;
    float cachedHistogramLUFS = -120.0f;
    std::vector<AnalysisFrame> frameRing;
    int32_t frameRingWrite = 0;
    int32_t frameRingCount = 0;
    int32_t frameSamples = 0;
    int32_t pieceSamples = 0;
    int32_t pieceEnd = 0;                   // samples at which the piece being filled is finished
    int64_t currentPieceAt = 0;             // clock position of the piece being filled
    ClockFollower clock;
    AnalysisFrame currentPiece;
    AnalysisFrame currentFrame;
    bool recordFrames = true;
    bool recordBlocks = true;
    Recording own;
    Recording* external = nullptr;
    std::vector<double> gatingEnergy;       // empty unless the gating histogram is on
    std::vector<uint32_t> gatingCount;
    double gatingTotalEnergy = 0.0;         // over the blocks at or above the absolute gate
    uint64_t gatingTotalCount = 0;
    int32_t gatingLowBin = gatingBins;      // bins in use, so that a reset clears only those
    int32_t gatingHighBin = -1;
};
