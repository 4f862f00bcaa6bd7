// The Inst instance's measurement of its own track.

#include "processor/PluginProcessor.h"
#include "processor/RunBlock.h"

#include <thread>

void QuorvaneProcessor::runInstMeasurement (const juce::AudioBuffer<float>& view, bool playing, std::int64_t position)
{
    // The INST meter belongs to whichever thread holds the finishing guard.
    // While another thread finishes a stop from the meter's blocks, this block
    // leaves the INST measurement alone; its counters wait for the next block.
    bool expected = false;

    if (! instFinalizeBusy.compare_exchange_strong (expected, true))
        return;

    takeInstStop();

    const auto start = instStartCounter.load();

    if (start != seenInstStartCounter && ! (transportHoldsRuns (playing) && returnInstStartToWaiting (start)))
        startInstRun (start);

    if (const RunBlock block (view, position, playing, instRunTrail, preparedBlockSize); instMeterActive && block.samples() > 0)
    {
        instMeter.processBlock (block.audio());
        const auto sr = preparedSampleRate;
        instAnalysisSeconds.store (sr > 0.0 ? (float) ((double) instMeter.getSamplesProcessed() / sr) : 0.0f);
        instLiveMomentary.store (instMeter.getMomentaryLUFS());
    }

    instFinalizeBusy.store (false);
}

bool QuorvaneProcessor::returnInstStartToWaiting (int start)
{
    // A start seen while the host is stopped, with the transport link on (the
    // armed start was made during a short play that ended before this block):
    // a linked run never measures while the host is stopped, so the start is
    // taken back before it measured anything and armed again. The message
    // thread gives back the level, Match Gain and history it dropped. A stop
    // made meanwhile (the window's button) ends the start as before.
    if (! instMeasuring.exchange (false))
        return false;

    seenInstStartCounter = start;
    armedInstStart.store (true);
    instStartSentBack.store (start);
    instStartWasSentBack.store (true);
    triggerAsyncUpdate();
    return true;
}

void QuorvaneProcessor::takeInstStop()
{
    const auto stop = instStopCounter.load();

    if (stop == seenInstStopCounter)
        return;

    seenInstStopCounter = stop;

    // A start made before this stop that no block has seen yet: that run
    // begins and ends here, in the order the two were made, so the stop is
    // never lost behind it.
    const auto ends = instStopEndsStart.load();

    if (counterIsAfter (ends, seenInstStartCounter) && ends == instStartCounter.load())
        startInstRun (ends);

    if (instMeterActive || instResultTakenEarly)
        finishInstStop();

    instMeterActive = false;
}

void QuorvaneProcessor::holdInstFinishGuard() noexcept
{
    bool expected = false;

    while (! instFinalizeBusy.compare_exchange_weak (expected, true))
    {
        expected = false;
        std::this_thread::yield();
    }
}

void QuorvaneProcessor::restartInstMeter (double sampleRate)
{
    // Preparing the meter throws its blocks away, so whatever a run gathered
    // is turned into its result first. The guard keeps the window's fallback
    // finish off the meter meanwhile.
    holdInstFinishGuard();

    // A stop made before the reactivation: finished as the next block would
    // have finished it.
    takeInstStop();

    if (instMeterActive)
    {
        // A run still going ends here, with the result of what it measured:
        // it is this instance's alone, and nothing it measured is lost. (A
        // section run, whose two sides the host reactivates one at a time,
        // goes on across a reactivation at the same rate instead: a side
        // that ended alone would leave the other's measurement unpaired.)
        if (instMeasuring.exchange (false))
            stopInstMeasurement();

        if (instStopCounter.load() != seenInstStopCounter)
        {
            takeInstStop();
        }
        else
        {
            // Stopped on another thread that has not moved the counter yet:
            // the result is taken now, from the blocks about to go. The stop
            // that thread is about to count is then only marked finished,
            // whoever takes it: finishing it again would read the freshly
            // prepared meter and rewrite the run's length.
            takeInstRunResult();
            renewHistoryRevision (numSectionSlots);
            instMeterActive = false;
            instResultTakenEarly = true;
            instResultTakenForStop = seenInstStopCounter + 1;
        }
    }

    // The INST meter shows its momentary value and records its gating
    // blocks; its list has room for the first minutes of a run, and grows
    // ahead off the audio thread.
    instMeter.prepare (sampleRate, 2, 0.4, { false, true, false });
    instMeter.setFramesEnabled (false);
    instMeter.resetGating();
    instMeter.reserveRecording();
    instMeterActive = false;

    instFinalizeBusy.store (false);
}

void QuorvaneProcessor::startInstRun (int start)
{
    seenInstStartCounter = start;
    instMeter.reset(); // no filter state left over from an earlier run
    instRunTrail = {};
    instMeterStart.store (start);
    instMeterActive = true;
    instAnalysisSeconds.store (0.0f);

    // The gain stage of this thread writes the Match Gain back every block;
    // dropping the earlier result here, on the same thread, means no block
    // can restore it after the start cleared it.
    instMeasuredLufs.store (-120.0f);
    instMatchGain.store (0.0f);
}
