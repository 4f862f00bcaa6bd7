#pragma once

#include "CustomWeightedRmsSettings.h"
#include "ClockFollower.h"
#include "FrameWindow.h"
#include "RecordList.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// One 100 ms frame of custom-weighted energy.
struct CustomRmsFrame
{
    double energy = 0.0;        // sum of the per-sample energies (squared weighted channels)
    int32_t numSamples = 0;     // samples summed
    uint64_t generation = 0;    // generation of the weighting the frame was measured with
};

// RMS meter of up to two channels through a user-designed weighting, in 100 ms
// frames stamped with the weighting's generation. New weightings arrive from
// one publishing thread through a lock-free three-entry mailbox; the audio
// thread takes them at the start of a block, lets the new cascade settle for
// 20 ms on the live input and then measures with it.
class CustomWeightedRmsMeter
{
public:
    struct ConfigMailbox
    {
        enum EntryState : uint8_t { stateFree = 0, stateWriting = 1, statePublished = 2, stateReading = 3 };

        struct Entry
        {
            DesignedCustomWeighting design;
            uint64_t generation = 1;
            std::atomic<uint8_t> state { stateFree };
        };

        ConfigMailbox();

        std::array<Entry, 3> entries;
        std::atomic<int32_t> latest { -1 };   // newest published entry, -1 when none
        int32_t cursor = 0;                   // entry the publisher tries first
    };

    // What the meter records: its 100 ms frames and, while it follows the
    // host's clock, the clock's pieces; in lists of its own or in lists its
    // owner hands it (recordInto), as LoudnessMeter records, and failed as
    // that one fails: they are paired with the K-weighted lists by index.
    struct Recording
    {
        explicit Recording (RecordGrowth growth = RecordGrowth::ownRounds,
                            size_t firstFrames = 1024, size_t firstPieces = 1024)
            : frames (firstFrames, growth), pieces (firstPieces, growth)
        {
        }

        RecordList<CustomRmsFrame> frames;
        RecordList<CustomRmsFrame> pieces;
        bool failed = false;   // an entry was dropped: the lists are out of step

        void growAhead()
        {
            frames.growAhead();
            pieces.growAhead();
        }
    };

    CustomWeightedRmsMeter();

    // numChannels is ignored: the meter always measures two channels.
    void prepare (double sampleRate, int numChannels, const CustomWeightedRmsSettings& settings, uint64_t generation);

    // Designs the settings and hands them to the audio thread. One publishing
    // thread at a time per meter.
    void publishSettings (const CustomWeightedRmsSettings& settings, uint64_t generation);

    void processBlock (const juce::AudioBuffer<float>& buffer);

    // From the next block on the meter records into `recording` (null: its
    // own lists).
    void recordInto (Recording* recording) noexcept { external = recording; }

    // Room in the meter's own lists for the first stretch of its frames and
    // pieces, when it records frames. Allocates.
    void reserveRecording();

    void resetMeasurement();

    // The next block begins at `position` on the host's clock
    // (qvn::noClockPlace: none). While frames are recorded and the clock is
    // followed, the clock is also recorded in pieces on the grid of
    // qvn::clockPieceSamples at `phase`, as LoudnessMeter::placeNextBlock
    // describes: fed the same blocks, the two meters' pieces match one for
    // one.
    void placeNextBlock (int64_t position, int32_t phase = 0, bool offTheRun = false) noexcept;
    bool piecesFollowClock() const noexcept                        { return clock.follows(); }
    const RecordList<CustomRmsFrame>& getRecordedPieces() const    { return recording().pieces; }
    CustomRmsFrame getCurrentPiece() const noexcept                { return clock.placesBlock() ? currentPiece : CustomRmsFrame {}; }
    void setRecordFrames (bool shouldRecord)                      { recordFrames = shouldRecord; }
    const RecordList<CustomRmsFrame>& getRecordedFrames() const   { return recording().frames; }
    CustomRmsFrame getCurrentFrame() const                        { return currentFrame; }
    float getLiveRmsDb (double rmsSeconds) const;

    // Generation of the weighting being measured; readable from any thread.
    uint64_t getActiveGeneration() const { return activeGeneration.load (std::memory_order_acquire); }

    // Weighted RMS in dB over rmsSeconds at every frame of the list.
    static std::vector<float> windowedRmsDbSeries (const std::vector<CustomRmsFrame>& frames, double rmsSeconds);

    // Mean windowed RMS in dB over the part [start, end] (fractions 0..1, in
    // either order) of the first `count` frames of the list.
    static float computeWindowedRmsDbFromFrames (const std::vector<CustomRmsFrame>& frames,
                                                 float start, float end, double rmsSeconds, uint64_t count);

private:
    friend struct CustomWeightedRmsMeterInspector;   // white-box checks in the tests

    static constexpr int frameRingSize = 128;

    struct StatePair { double s1 = 0.0, s2 = 0.0; };
    using SlotStates = std::array<StatePair, CustomSlotCoefficients::maxStages>;
    using ChannelStates = std::array<SlotStates, CustomWeightedRmsSettings::numSlots>;
    using StateSet = std::array<ChannelStates, 2>;

    Recording& recording() noexcept             { return external != nullptr ? *external : own; }
    const Recording& recording() const noexcept { return external != nullptr ? *external : own; }

    void takePublishedDesign();
    void finishPiece();
    void forgetClock() noexcept;

    double sampleRate = 48000.0;
    int32_t numChannels = 2;
    int32_t frameSamples = 4800;
    DesignedCustomWeighting activeDesign;
    DesignedCustomWeighting incomingDesign;
    std::atomic<uint64_t> activeGeneration { 1 };
    uint64_t incomingGeneration = 1;
    StateSet activeStates {};
    StateSet incomingStates {};
    ConfigMailbox mailbox;
    int32_t transitionSamples = 1;
    int32_t transitionRemaining = 0;
    std::array<CustomRmsFrame, frameRingSize> frameRing {};
    int32_t frameRingWrite = 0;
    int32_t frameRingCount = 0;
    CustomRmsFrame currentFrame;
    int32_t pieceSamples = 480;
    int32_t pieceEnd = 480;                 // samples at which the piece being filled is finished
    ClockFollower clock;
    CustomRmsFrame currentPiece;
    bool recordFrames = false;
    bool prepared = false;   // a meter records nothing before it is prepared
    Recording own;
    Recording* external = nullptr;
};
