/*
 * Measures a level through a designed cascade of biquad stages. processBlock filters each block in
 * chunks and adds the squared samples of one or both channels into 100 ms frames, which go into a
 * ring and, when recording, into a frame list; pieces cut on the host clock's grid get the same
 * sums. New weightings come from publishSettings through a three-entry mailbox and are taken at
 * the start of the next processBlock. The incoming cascade then settles for 20 ms unmeasured
 * before it replaces the active one. prepare sets the sample rate and the frame and piece lengths
 * that later calls use, and the static functions turn recorded frames into windowed dB levels.
 */
#include "CustomWeightedRmsMeter.h"
#include "CustomWeightingDesigner.h"
#include "FrameWindow.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Returned wherever there is no measurable level; it also matches the 1e-12 mean-square floor
    // used below, since 10·log10(1e-12) is −120.
    constexpr float noLevel = -120.0f;
    // Samples filtered per pass; this sizes the stack buffers in processBlock and bounds how far a
    // settling cascade can overrun its end.
    constexpr int chunkSize = 256;

    inline bool notFinite (double x) noexcept
    {
        // x − x is 0 for every finite value but NaN for NaN and for ±infinity, so one subtraction
        // covers both cases.
        return ! (x - x == 0.0);
    }

    inline double flushTiny (double x) noexcept
    {
        // Zeroes magnitudes below 1e-30 so filter states decaying towards silence do not linger as
        // denormals.
        return std::abs (x) < 1e-30 ? 0.0 : x;
    }

    double clampRmsSeconds (double seconds)
    {
        // A non-finite window falls back to 3 s, and any window is kept within 0.5 to 10 s.
        return std::clamp (std::isfinite (seconds) ? seconds : 3.0, 0.5, 10.0);
    }

    int64_t windowLength (double samples)
    {
        // Rounds to whole samples and never returns less than 1, so later divisions and
        // comparisons against W always have a positive window.
        return std::max ((int64_t) 1, (int64_t) std::llround (samples));
    }
}

//==============================================================================
CustomWeightedRmsMeter::ConfigMailbox::ConfigMailbox()
{
    // Every slot starts free with a default design; a publisher claims a free slot before it
    // writes to it.
    for (auto& e : entries)
    {
        e.design = DesignedCustomWeighting();
        e.generation = 1;
        e.state.store (stateFree, std::memory_order_relaxed);
    }
}

CustomWeightedRmsMeter::CustomWeightedRmsMeter() = default;

//==============================================================================
void CustomWeightedRmsMeter::prepare (double newSampleRate, int, const CustomWeightedRmsSettings& settings, uint64_t generation)
{
    // A non-finite rate falls back to 48 kHz, and any rate is clamped to 8 kHz to 768 kHz.
    sampleRate = std::clamp (std::isfinite (newSampleRate) ? newSampleRate : 48000.0, 8000.0, 768000.0);
    numChannels = 2;
    prepared = true;
    // One frame is 0.1 s of samples, e.g. 4800 at 48 kHz; the windowing code relies on this when
    // it converts seconds to frames with a factor of 10.
    frameSamples = (int32_t) std::max (1L, std::lround (0.1 * sampleRate));

    activeDesign = CustomWeightingDesigner::design (settings, sampleRate);
    incomingDesign = activeDesign;
    activeGeneration.store (generation, std::memory_order_release);
    incomingGeneration = generation;

    // The settling stretch is 20 ms, e.g. 960 samples at 48 kHz.
    transitionSamples = (int32_t) std::max (1L, std::lround (0.02 * sampleRate));
    transitionRemaining = 0;

    // Any publication still waiting is dropped, because it was designed for the old sample rate.
    mailbox.latest.store (-1, std::memory_order_release);
    mailbox.cursor = 0;
    for (auto& e : mailbox.entries)
        e.state.store (ConfigMailbox::stateFree, std::memory_order_release);

    activeStates = {};
    incomingStates = {};
    frameRing = {};
    frameRingWrite = 0;
    frameRingCount = 0;
    currentFrame = { 0.0, 0, generation };
    recording().frames.clear();
    // Must follow the frameSamples line above, since the piece length is derived from the frame
    // length.
    pieceSamples = qvn::clockPieceSamples (frameSamples);
    forgetClock();
    recording().failed = false;   // every list begins anew
}

void CustomWeightedRmsMeter::reserveRecording()
{
    if (! recordFrames)
        return;

    own.frames.reserve (1);
    own.pieces.reserve (1);
}

void CustomWeightedRmsMeter::publishSettings (const CustomWeightedRmsSettings& settings, uint64_t generation)
{
    // Settings are normalised before they are designed, so the design never sees raw values.
    auto normalized = settings;
    normalized.normalize();
    const auto design = CustomWeightingDesigner::design (normalized, sampleRate);

    int index = -1;

    // At most three slots are tried, starting at the cursor. A slot is claimed only if it is free,
    // which means one the reader is copying (reading) or that is still published is never
    // overwritten.
    for (int k = 0; k < 3; ++k)
    {
        const auto candidate = (mailbox.cursor + k) % 3;
        auto expected = (uint8_t) ConfigMailbox::stateFree;

        if (mailbox.entries[(size_t) candidate].state.compare_exchange_strong (expected, (uint8_t) ConfigMailbox::stateWriting,
                                                                                std::memory_order_acq_rel))
        {
            index = candidate;
            break;
        }
    }

    // Only possible with concurrent publishers, which are not supported.
    if (index < 0)
        return;

    auto& entry = mailbox.entries[(size_t) index];
    entry.design = design;
    entry.generation = generation;
    // The design and generation are fully written before the state turns published, so the
    // reader's acquire sees them complete.
    entry.state.store (ConfigMailbox::statePublished, std::memory_order_release);

    // The new index replaces the previous one atomically. If the reader took the old slot first,
    // it is in the reading state and the compare below fails, leaving it to the reader to free.
    const auto old = mailbox.latest.exchange (index, std::memory_order_acq_rel);

    if (old >= 0)
    {
        // Free the superseded publication unless the reader already took it.
        auto expected = (uint8_t) ConfigMailbox::statePublished;
        mailbox.entries[(size_t) old].state.compare_exchange_strong (expected, (uint8_t) ConfigMailbox::stateFree,
                                                                      std::memory_order_acq_rel);
    }

    // The next publish starts its search just past this slot, so publications rotate through the
    // three entries.
    mailbox.cursor = (index + 1) % 3;
}

void CustomWeightedRmsMeter::takePublishedDesign()
{
    // Taking the index and leaving −1 means each publication is consumed at most once.
    const auto index = mailbox.latest.exchange (-1, std::memory_order_acq_rel);

    if (index < 0)
        return;

    auto& entry = mailbox.entries[(size_t) index];
    auto expected = (uint8_t) ConfigMailbox::statePublished;

    // If the publisher freed this slot in the meantime, the compare fails and nothing is taken.
    if (! entry.state.compare_exchange_strong (expected, (uint8_t) ConfigMailbox::stateReading, std::memory_order_acq_rel))
        return;

    incomingDesign = entry.design;
    incomingGeneration = entry.generation;
    entry.state.store (ConfigMailbox::stateFree, std::memory_order_release);

    // The incoming cascade starts from rest and gets transitionSamples of audio to settle before
    // it is measured.
    incomingStates = {};
    transitionRemaining = transitionSamples;
    frameRing = {};
    frameRingWrite = 0;
    frameRingCount = 0;
    // Generation 0 is only a placeholder: no energy is added while settling, and the frame is
    // restarted with incomingGeneration when settling ends.
    currentFrame = { 0.0, 0, 0 };
    recording().frames.clear();

    // A new weighting drops what was recorded, and the samples it settles
    // over are measured by neither: the pieces no longer match the clock
    // one for one until the next recording.
    recording().pieces.clear();
    clock.loseIt();
}

//==============================================================================
namespace
{
    using Stage = CustomSlotCoefficients::Stage;

    // Both channels side by side in one register; each lane does exactly the
    // scalar arithmetic.
    using StereoDouble = double __attribute__ ((vector_size (16)));
    using StereoMask = decltype (StereoDouble {} == StereoDouble {});

    // Bitwise AND with a comparison mask: all-ones lanes keep their value, zero lanes become +0.0.
    inline StereoDouble keepWhere (StereoDouble v, StereoMask mask) noexcept
    {
        return (StereoDouble) ((StereoMask) v & mask);
    }

    inline StereoDouble flushTiny (StereoDouble x) noexcept
    {
        const StereoDouble threshold = { 1e-30, 1e-30 };
        // Clearing the sign bit gives |x|.
        const StereoMask absBits = { 0x7fffffffffffffff, 0x7fffffffffffffff };
        const auto magnitude = (StereoDouble) ((StereoMask) x & absBits);
        // A NaN lane fails the comparison and is zeroed too, unlike the scalar flushTiny, which
        // passes NaN through.
        return keepWhere (x, magnitude >= threshold);
    }

    inline bool allZero (double x) noexcept        { return x == 0.0; }
    inline bool allZero (StereoDouble x) noexcept  { return x[0] == 0.0 && x[1] == 0.0; }

    inline double broadcast (double v, double)              { return v; }
    inline StereoDouble broadcast (double v, StereoDouble)  { return StereoDouble { v, v }; }

    // The careful step: a stage that stops being finite restarts from rest
    // and outputs 0; otherwise tiny states are flushed.
    inline double carefulStep (const Stage& c, double& s1, double& s2, double x) noexcept
    {
        // Transposed direct form II biquad: y from the input and s1, then both new states from x
        // and y.
        const auto y = c.b0 * x + s1;
        const auto n1 = (c.b1 * x - c.a1 * y) + s2;
        const auto n2 = c.b2 * x - c.a2 * y;

        // The states are only written after the check, so a blow-up never reaches the next sample.
        if (notFinite (y) || notFinite (n1) || notFinite (n2))
        {
            s1 = s2 = 0.0;
            return 0.0;
        }

        s1 = flushTiny (n1);
        s2 = flushTiny (n2);
        return y;
    }

    inline StereoDouble carefulStep (const Stage& c, StereoDouble& s1, StereoDouble& s2, StereoDouble x) noexcept
    {
        const auto b0 = broadcast (c.b0, x), b1 = broadcast (c.b1, x), b2 = broadcast (c.b2, x);
        const auto a1 = broadcast (c.a1, x), a2 = broadcast (c.a2, x);
        const auto y = b0 * x + s1;
        const auto n1 = (b1 * x - a1 * y) + s2;
        const auto n2 = b2 * x - a2 * y;
        const StereoDouble zero = { 0.0, 0.0 };
        // The mask is true only in lanes where y, n1 and n2 are all finite. Each lane is reset on
        // its own, so a bad right channel leaves the left one running.
        const auto ok = ((y - y) + (n1 - n1) + (n2 - n2)) == zero;
        s1 = keepWhere (flushTiny (n1), ok);
        s2 = keepWhere (flushTiny (n2), ok);
        return keepWhere (y, ok);
    }

    // Per channel, the state pairs of the stages in use, in cascade order.
    struct StageList
    {
        // These are parallel arrays: entry i points to a stage's coefficients inside the design,
        // and slot/stage give the index into the per-channel state arrays. The list must not
        // outlive the design it was built from.
        const Stage* coefficients[CustomWeightedRmsSettings::numSlots * CustomSlotCoefficients::maxStages];
        int slot[CustomWeightedRmsSettings::numSlots * CustomSlotCoefficients::maxStages];
        int stage[CustomWeightedRmsSettings::numSlots * CustomSlotCoefficients::maxStages];
        int size = 0;

        explicit StageList (const DesignedCustomWeighting& design) noexcept
        {
            for (size_t k = 0; k < design.slots.size(); ++k)
            {
                const auto& c = design.slots[k];

                // Disabled or empty slots contribute no stages; if every slot is skipped, size
                // stays 0 and the audio passes through unfiltered.
                if (! c.enabled || c.numStages <= 0)
                    continue;

                // Caps a slot's stage count to the state array's capacity, so a bad count cannot
                // index past the stages.
                const auto n = std::min (c.numStages, (int32_t) CustomSlotCoefficients::maxStages);

                for (int i = 0; i < n; ++i)
                {
                    coefficients[size] = &c.stages[(size_t) i];
                    slot[size] = (int) k;
                    stage[size] = i;
                    ++size;
                }
            }
        }
    };

    // Runs G consecutive stages over a run of samples, sample by sample, so
    // that the stages' recursions overlap. The finiteness test is kept off
    // the recursions: while everything stays finite one branch per sample
    // suffices, otherwise the sample is redone with the careful step.
    template <int G, typename V, typename LoadState, typename StoreState>
    void runGroup (const StageList& list, int first, V* data, int num, LoadState&& load, StoreState&& store) noexcept
    {
        // Coefficients and states live in local arrays for the whole run and are stored back only
        // once at the end.
        V b0[G], b1[G], b2[G], a1[G], a2[G], s1[G], s2[G];
        const V proto {};

        for (int j = 0; j < G; ++j)
        {
            const auto& c = *list.coefficients[first + j];
            b0[j] = broadcast (c.b0, proto);
            b1[j] = broadcast (c.b1, proto);
            b2[j] = broadcast (c.b2, proto);
            a1[j] = broadcast (c.a1, proto);
            a2[j] = broadcast (c.a2, proto);
            // The load and store callbacks map a flat stage index to channel states, so the same
            // template serves mono doubles and stereo vectors.
            load (first + j, s1[j], s2[j]);
        }

        for (int i = 0; i < num; ++i)
        {
            auto x = data[i];
            V n1[G], n2[G];
            V check {};

            for (int j = 0; j < G; ++j)
            {
                const auto y = b0[j] * x + s1[j];
                n1[j] = (b1[j] * x - a1[j] * y) + s2[j];
                n2[j] = b2[j] * x - a2[j] * y;
                // check stays zero only while every intermediate value of every stage in every
                // lane is finite.
                check += (y - y) + (n1[j] - n1[j]) + (n2[j] - n2[j]);
                x = y;
            }

            // The fast path commits the new states. s1/s2 were not touched during the pass, so the
            // else branch can redo the sample from the same starting states.
            if (allZero (check))
            {
                for (int j = 0; j < G; ++j)
                {
                    s1[j] = flushTiny (n1[j]);
                    s2[j] = flushTiny (n2[j]);
                }
            }
            else
            {
                // The sample is recomputed from its original input through the careful step, which
                // resets only the stages that overflow. For finite lanes the result is the same as
                // the fast path.
                x = data[i];

                for (int j = 0; j < G; ++j)
                    x = carefulStep (*list.coefficients[first + j], s1[j], s2[j], x);
            }

            data[i] = x;
        }

        for (int j = 0; j < G; ++j)
            store (first + j, s1[j], s2[j]);
    }

    template <typename V, typename LoadState, typename StoreState>
    void runCascade (const StageList& list, V* data, int num, LoadState&& load, StoreState&& store) noexcept
    {
        int first = 0;

        // Groups of four stages run first, then the remainder: e.g. 6 stages give one group of 4
        // and one of 2. Each group filters the whole run before the next one starts, so cascade
        // order is kept.
        for (; first + 4 <= list.size; first += 4)
            runGroup<4> (list, first, data, num, load, store);

        switch (list.size - first)
        {
            case 3: runGroup<3> (list, first, data, num, load, store); break;
            case 2: runGroup<2> (list, first, data, num, load, store); break;
            case 1: runGroup<1> (list, first, data, num, load, store); break;
            default: break;
        }
    }
}

void CustomWeightedRmsMeter::processBlock (const juce::AudioBuffer<float>& buffer)
{
    // Taken once per block, before any sample, so one block never mixes two weightings.
    takePublishedDesign();

    const auto nc = std::min (buffer.getNumChannels(), 2);
    const auto numSamples = buffer.getNumSamples();

    // Returns before clock.fed, so a block with no channel does not advance the clock.
    if (nc < 1 || numSamples <= 0)
        return;

    const float* in0 = buffer.getReadPointer (0);
    const float* in1 = nc > 1 ? buffer.getReadPointer (1) : nullptr;

    StereoDouble stereo[chunkSize];
    double mono[chunkSize];
    // Decided once per block: whether this block's samples count towards clock pieces.
    const bool pieces = recordFrames && clock.placesBlock();

    int pos = 0;

    while (pos < numSamples)
    {
        // While settling only the incoming cascade matters: the active one's
        // states are replaced when the incoming one takes over.
        const auto settling = transitionRemaining > 0;
        // The list is rebuilt for each chunk because activeDesign may change at the end of a
        // settling chunk.
        const auto& design = settling ? incomingDesign : activeDesign;
        auto& states = settling ? incomingStates : activeStates;
        const StageList list (design);

        auto num = std::min (chunkSize, numSamples - pos);

        // The chunk is cut so that settling ends exactly on a chunk boundary: e.g. 960 samples
        // settle as 256, 256, 256, 192.
        if (settling)
            num = std::min (num, (int) transitionRemaining);

        if (in1 != nullptr)
        {
            const StereoDouble zero = { 0.0, 0.0 };

            for (int i = 0; i < num; ++i)
            {
                StereoDouble x = { (double) in0[pos + i], (double) in1[pos + i] };
                // Non-finite input samples become 0 in their own lane before filtering.
                stereo[i] = keepWhere (x, (x - x) == zero);
            }

            runCascade (list, stereo, num,
                        [&] (int index, StereoDouble& s1, StereoDouble& s2)
                        {
                            const auto& l = states[0][(size_t) list.slot[index]][(size_t) list.stage[index]];
                            const auto& r = states[1][(size_t) list.slot[index]][(size_t) list.stage[index]];
                            s1 = StereoDouble { l.s1, r.s1 };
                            s2 = StereoDouble { l.s2, r.s2 };
                        },
                        [&] (int index, StereoDouble s1, StereoDouble s2)
                        {
                            auto& l = states[0][(size_t) list.slot[index]][(size_t) list.stage[index]];
                            auto& r = states[1][(size_t) list.slot[index]][(size_t) list.stage[index]];
                            l.s1 = s1[0]; l.s2 = s2[0];
                            r.s1 = s1[1]; r.s2 = s2[1];
                        });
        }
        else
        {
            for (int i = 0; i < num; ++i)
            {
                const auto x = (double) in0[pos + i];
                mono[i] = notFinite (x) ? 0.0 : x;
            }

            runCascade (list, mono, num,
                        [&] (int index, double& s1, double& s2)
                        {
                            const auto& st = states[0][(size_t) list.slot[index]][(size_t) list.stage[index]];
                            s1 = st.s1;
                            s2 = st.s2;
                        },
                        [&] (int index, double s1, double s2)
                        {
                            auto& st = states[0][(size_t) list.slot[index]][(size_t) list.stage[index]];
                            st.s1 = s1;
                            st.s2 = s2;
                        });
        }

        // Settling chunks are filtered but never added to frames or pieces.
        if (settling)
        {
            transitionRemaining -= num;

            if (transitionRemaining <= 0)
            {
                transitionRemaining = 0;
                activeDesign = incomingDesign;
                // The settled states move over with the design, so measuring continues without a
                // restart from rest.
                activeStates = incomingStates;
                activeGeneration.store (incomingGeneration, std::memory_order_release);
                currentFrame = { 0.0, 0, incomingGeneration };
            }
        }
        else
        {
            for (int i = 0; i < num; ++i)
            {
                double e;

                // Per-sample energy is the sum of both channels' squares, not their mean, so a
                // stereo signal reads higher than the same signal in mono.
                if (in1 != nullptr)
                    e = 0.0 + stereo[i][0] * stereo[i][0] + stereo[i][1] * stereo[i][1];
                else
                    e = 0.0 + mono[i] * mono[i];

                if (notFinite (e))
                    e = 0.0;

                currentFrame.energy += e;

                if (pieces)
                {
                    currentPiece.energy += e;

                    // A piece closes when it reaches pieceEnd, which is the shortened first length
                    // after a new start and the full pieceSamples after that.
                    if (++currentPiece.numSamples >= pieceEnd)
                        finishPiece();
                }

                if (++currentFrame.numSamples >= frameSamples)
                {
                    frameRing[(size_t) frameRingWrite] = currentFrame;
                    // Circular write; the count saturates at frameRingSize, so only the newest
                    // frames remain.
                    frameRingWrite = frameRingWrite >= frameRingSize - 1 ? 0 : frameRingWrite + 1;

                    if (frameRingCount < frameRingSize)
                        ++frameRingCount;

                    // A push_back that returns false marks the recording failed instead of
                    // dropping the frame silently.
                    if (recordFrames && prepared && ! recording().frames.push_back (currentFrame))
                        recording().failed = true;

                    // The next frame is stamped with the generation currently active.
                    currentFrame = { 0.0, 0, activeGeneration.load (std::memory_order_relaxed) };
                }
            }
        }

        pos += num;
    }

    clock.fed (numSamples);
}

void CustomWeightedRmsMeter::placeNextBlock (int64_t position, int32_t phase, bool offTheRun) noexcept
{
    // As the K-weighted meter does it: a piece ends where the following
    // breaks, the next one begins where the clock's grid does.
    const bool filling = clock.placesBlock() && currentPiece.numSamples > 0;
    const bool begins = clock.place (position, phase, pieceSamples, offTheRun);

    // A partial piece is flushed when a new piece begins or the next block falls off the clock, so
    // samples from before a break never join the samples after it.
    if (filling && (begins || ! clock.placesBlock()))
        finishPiece();

    if (begins)
    {
        currentPiece = { 0.0, 0, activeGeneration.load (std::memory_order_relaxed) };
        // The first piece is shortened so that it ends on the clock grid; later pieces run the
        // full pieceSamples.
        pieceEnd = clock.firstPieceSamples();
    }
}

void CustomWeightedRmsMeter::finishPiece()
{
    // A full piece list marks the recording failed.
    if (! recording().pieces.push_back (currentPiece))
        recording().failed = true;

    pieceEnd = pieceSamples;
    currentPiece = { 0.0, 0, activeGeneration.load (std::memory_order_relaxed) };
}

void CustomWeightedRmsMeter::forgetClock() noexcept
{
    pieceEnd = pieceSamples;
    clock.forget();
    currentPiece = { 0.0, 0, activeGeneration.load (std::memory_order_relaxed) };
    // Pieces only make sense against a followed clock, so forgetting the clock drops them too.
    recording().pieces.clear();
}

void CustomWeightedRmsMeter::resetMeasurement()
{
    // A weighting that is still settling takes over now: the states restart
    // from rest anyway, and dropping it would keep measuring with the old
    // weighting until yet another one is published.
    if (transitionRemaining > 0)
    {
        activeDesign = incomingDesign;
        activeGeneration.store (incomingGeneration, std::memory_order_release);
    }

    activeStates = {};
    incomingStates = {};
    frameRing = {};
    frameRingWrite = 0;
    frameRingCount = 0;
    currentFrame = { 0.0, 0, activeGeneration.load (std::memory_order_relaxed) };
    recording().frames.clear();
    transitionRemaining = 0;
    forgetClock();
    recording().failed = false;   // every list begins anew
}

//==============================================================================
float CustomWeightedRmsMeter::getLiveRmsDb (double rmsSeconds) const
{
    // The window is converted to samples, e.g. 3 s at 48 kHz gives 144000.
    const auto W = windowLength (clampRmsSeconds (rmsSeconds) * sampleRate);

    // qvn::newestFrameSamples returns the energy E and sample count S over the newest frames,
    // including the current one, for window W.
    const auto [E, S] = qvn::newestFrameSamples (currentFrame, frameRing, frameRingWrite, frameRingCount, W);

    if (S <= 0)
        return noLevel;

    const auto m = E / (double) S;

    // A mean square below 1e-12 (−120 dB) or a non-finite one is reported as noLevel.
    if (! std::isfinite (m) || m < 1e-12)
        return noLevel;

    return (float) (10.0 * std::log10 (m));
}

std::vector<float> CustomWeightedRmsMeter::windowedRmsDbSeries (const std::vector<CustomRmsFrame>& frames, double rmsSeconds)
{
    std::vector<float> result;

    // The longest frame is taken as the frame length, and the window is converted with 10 frames
    // per second.
    int64_t F = 0;
    for (const auto& f : frames)
        F = std::max (F, (int64_t) f.numSamples);

    if (frames.empty() || F <= 0)
        return result;

    // For example, F = 4800 and 3 s give W = 144000 samples, which is 30 frames.
    const auto W = windowLength ((double) F * clampRmsSeconds (rmsSeconds) * 10.0);
    result.reserve (frames.size());

    auto count = [] (const CustomRmsFrame& f) { return (int64_t) std::max (f.numSamples, (int32_t) 0); };

    size_t k = 0;
    int64_t S = 0;
    double E = 0.0;

    for (size_t i = 0; i < frames.size(); ++i)
    {
        E += frames[i].energy;
        S += count (frames[i]);

        // The oldest frame is dropped only while the remaining frames still cover W; k < i keeps
        // at least the newest frame.
        while (k < i && S - count (frames[k]) >= W)
        {
            S -= count (frames[k]);
            E -= frames[k].energy;
            ++k;
        }

        double energy = E;
        int64_t samples = S;

        // If the window overshoots, the oldest frame counts only in proportion. With 4800-sample
        // frames and W = 10000, three frames give S = 14400, so 4400/4800 of the oldest frame's
        // energy is removed.
        if (S > W && frames[k].numSamples > 0)
        {
            energy = E - ((double) (S - W) / (double) frames[k].numSamples) * frames[k].energy;
            samples = W;
        }

        if (samples <= 0)
        {
            result.push_back (noLevel);
            continue;
        }

        const auto m = std::max (energy, 0.0) / (double) samples;
        result.push_back ((! std::isfinite (m) || m < 1e-12) ? noLevel : (float) (10.0 * std::log10 (m)));
    }

    return result;
}

float CustomWeightedRmsMeter::computeWindowedRmsDbFromFrames (const std::vector<CustomRmsFrame>& frames,
                                                              float start, float end, double rmsSeconds, uint64_t count)
{
    // Only the first count frames are used, so a caller can limit the range to what has been
    // recorded so far.
    const auto n = (size_t) std::min ((uint64_t) frames.size(), count);

    if (n == 0)
        return noLevel;

    const auto s = std::clamp (std::isfinite (start) ? start : 0.0f, 0.0f, 1.0f);
    const auto e = std::clamp (std::isfinite (end) ? end : 1.0f, 0.0f, 1.0f);
    // start and end are fractions of n, clamped to [0, 1] and swapped if reversed.
    const auto lo = std::min (s, e);
    const auto hi = std::max (s, e);

    // For example, n = 100, start 0.1 and end 0.9 give i0 = 10 and i1 = 90.
    const auto i0 = std::min ((size_t) std::floor (lo * (float) n), n - 1);
    const auto i1 = std::min ((size_t) std::ceil (hi * (float) n), n);
    // The range always holds at least one frame, even when start equals end.
    const auto iEnd = std::max (i0 + 1, i1);

    int64_t F = 0;
    for (auto i = i0; i < iEnd; ++i)
        F = std::max (F, (int64_t) frames[i].numSamples);

    // This uses the same 10-frames-per-second conversion as windowedRmsDbSeries, but only over the
    // frames in the selected range.
    const auto W = windowLength (clampRmsSeconds (rmsSeconds) * (double) (F * 10));

    double sumDb = 0.0;
    int64_t counted = 0;

    for (auto p = i0; p < iEnd; ++p)
    {
        double E = 0.0;
        int64_t S = 0;

        // The window is summed backwards from frame p but never below i0, so frames near the start
        // of the range get a shorter window. The last frame taken counts in proportion.
        for (auto j = p + 1; j-- > i0 && S < W;)
        {
            const auto f = (int64_t) frames[j].numSamples;

            if (f <= 0)
                continue;

            const auto take = std::min (W - S, f);
            E += frames[j].energy * ((double) take / (double) f);
            S += take;
        }

        if (S <= 0)
            continue;

        const auto m = E / (double) S;

        // Windows quieter than 1e-7 (−70 dB) or infinite are left out of the average; NaN also
        // fails the first test.
        if (! (m >= 1e-7) || std::isinf (m))
            continue;

        sumDb += 10.0 * std::log10 (m);
        ++counted;
    }

    // The result is the mean of the per-frame dB values, not the dB of a mean energy.
    return counted > 0 ? (float) (sumDb / (double) counted) : noLevel;
}
