#pragma once

// The session the MATCH-run tests drive: real processors fed block by block
// on the test's thread with one play head the test moves, the message
// thread's turn and the windows' ticks between blocks, libebur128 listening
// when a test asks it to.

#include "RunResultSupport.h"

#include <functional>
#include <optional>
#include <tuple>
#include <utility>

/** An Inst and a Vocal (and a second Vocal when a case opens one) fed 10 ms
    blocks of 997 Hz sines at the levels the test sets; the host may play no
    block on a track (suspended, or bypassed by a host that then stops calling
    it). */
class MatchRunSession : public EditorVocalActions
{
protected:
    /** A case of a table begins with no processor, window, playback or
        recording left from the case before, and the levels the session
        starts with. The windows' tick count goes on: a case that wants it
        from zero sets `blockCount`. */
    void startOver()
    {
        editors.clear();
        processors.clear();
        inst = vocal = other = nullptr;
        head = {};
        vocalDb = -40.0f;
        instDb = -10.0f;
        otherDb.reset();
        instSuspended = vocalSuspended = false;
        recorder.reset();
        useRate (48000.0);
    }

    /** The Inst and the Vocal on the test's play head, the window open on the Vocal. */
    QuorvaneEditor& openSession (bool linkToTransport = true)
    {
        auto& e = openVocal();
        for (auto* p : { inst, vocal })
        {
            p->setPlayHead (&head);
            p->linkMeasurementToTransport = linkToTransport;
        }
        return e;
    }

    /** A second Vocal (`other`) on the same play head, its window open; it
        plays in every block from now on. */
    QuorvaneEditor& openOtherVocal (bool linkToTransport = true)
    {
        other = &addProcessor (2);
        other->setPlayConfigDetails (2, 2, rate, blockSize);
        other->prepareToPlay (rate, blockSize);
        other->setPlayHead (&head);
        other->linkMeasurementToTransport = linkToTransport;
        auto& e = open (*other);
        e.setSize (1092, 612);
        e.timerCallback();
        return e;
    }

    /** The rate blocks are made at, 10 ms each; the Inst and the Vocal, when
        open, are prepared again for it. */
    void useRate (double newRate)
    {
        rate = newRate;
        blockSize = (int) std::lround (newRate / 100.0);
        for (auto* p : { inst, vocal })
            if (p != nullptr)
            {
                p->setPlayConfigDetails (2, 2, rate, blockSize);
                p->prepareToPlay (rate, blockSize);
            }
    }

    /** Blocks at the current levels, the Vocal's, the second Vocal's, then the
        Inst's; libebur128, while it records, hears the blocks both the Vocal
        and the Inst played. With `updates` the processors' asynchronous
        updates run after every block as the message loop would; without, as
        a busy message thread lets them wait. */
    void feed (int blocks, bool updates = true)
    {
        juce::AudioBuffer<float> vb (2, blockSize), ob (2, blockSize), ib (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            fillSine (vb, juce::Decibels::decibelsToGain (vocalDb), vocalPhase, rate);
            fillSine (ib, juce::Decibels::decibelsToGain (instDb), instPhase, rate);
            if (recorder != nullptr && ! vocalSuspended && ! instSuspended && inst != nullptr)
            {
                Recorder::add (recorder->vocal, vb);
                Recorder::add (recorder->inst, ib);
            }
            if (! vocalSuspended)
                lastVocalGainDb = playAndMeasureGain (*vocal, vb, midi);
            if (other != nullptr)
            {
                fillSine (ob, juce::Decibels::decibelsToGain (otherDb.value_or (vocalDb)), otherPhase, rate);
                lastOtherGainDb = playAndMeasureGain (*other, ob, midi);
            }
            if (! instSuspended && inst != nullptr)
                inst->processBlock (ib, midi);
            afterBlock (updates);
        }
    }

    /** Blocks on the Vocal alone, the Inst's track suspended or gone: its
        sine is not played on either. */
    void feedVocalOnly (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            fillSine (buffer, juce::Decibels::decibelsToGain (vocalDb), vocalPhase, rate);
            lastVocalGainDb = playAndMeasureGain (*vocal, buffer, midi);
            afterBlock (true);
        }
    }

    /** What follows each block: the host's position moves on while it
        plays, the message thread takes its turn, the windows tick every 50 ms. */
    void afterBlock (bool updates)
    {
        RecordListGrowth::growAllNow();
        if (head.playing)
            head.position += blockSize;
        if (updates)
            runUpdates();
        if (++blockCount % 5 == 0)
            for (auto& e : editors)
                e->timerCallback();
    }

    /** The message thread's turn: the processors' asynchronous updates. */
    void runUpdates()
    {
        for (auto* p : { vocal, other, inst })
            if (p != nullptr)
                p->handleUpdateNowIfNeeded();
    }

    static int blocksFor (double seconds) { return (int) std::lround (seconds * 100.0); }

    /** The window selects `section` with the host stopped, then the host
        plays for 0.3 s. */
    void selectAndPlay (QuorvaneEditor& e, int section)
    {
        feed (blocksFor (0.3));
        click (e.sectionRows[(size_t) section]);
        head.playing = true;
        feed (blocksFor (0.3));
    }

    /** Blocks until the run has moved onto `section`. */
    void feedUntilTheRunIsOn (int section)
    {
        for (int b = 0; b < 100 && vocal->measuringSectionIndex() != section; ++b)
            feed (1);
        ASSERT_EQ (vocal->measuringSectionIndex(), section);
    }

    /** The blocks of `seconds`, then blocks at a host's pace until a little
        over two seconds of the clock have passed since the call: a Vocal
        gives up on an Inst side after a second of its audio and two seconds
        of the clock (blocks fed faster than real time make the audio time
        only). */
    static void overTheInstWait (double seconds, const std::function<void (int)>& play)
    {
        const auto began = juce::Time::getMillisecondCounter();
        play (blocksFor (seconds));
        while (juce::Time::getMillisecondCounter() - began < 2100u)
        {
            juce::Thread::sleep (20);
            play (2);
        }
    }

    void feedOverTheInstWait (double seconds)
    {
        overTheInstWait (seconds, [this] (int blocks) { feed (blocks); });
    }

    /** The user deletes the Inst plug-in. */
    void removeInst()
    {
        for (auto& p : processors)
            if (p.get() == inst)
                p.reset();
        inst = nullptr;
    }

    /** The gain at the Vocal's output with `section` current. */
    float outputGainIn (int section)
    {
        setParameter (*vocal, ids::section, (float) section);
        feed (blocksFor (0.2));
        EXPECT_EQ (vocal->committedSection.load(), section);
        return lastVocalGainDb;
    }

    /** libebur128 begins to hear what both tracks play. */
    void startRecording() { recorder = std::make_unique<Recorder> ((unsigned long) rate); }

    /** The loudness of the Vocal's and the Inst's blocks since the recording
        began, as libebur128 measures it; the recording ends. */
    std::pair<double, double> endRecording()
    {
        const std::pair<double, double> out { Recorder::loudness (recorder->vocal), Recorder::loudness (recorder->inst) };
        recorder.reset();
        return out;
    }

    std::unique_ptr<Recorder> recorder;
    TestTransportHead head;
    float vocalDb = -40.0f, instDb = -10.0f;
    std::optional<float> otherDb;                  // the second Vocal's level; none: the Vocal's
    double vocalPhase = 0.0, instPhase = 0.0, otherPhase = 0.0;
    float lastVocalGainDb = 0.0f, lastOtherGainDb = 0.0f;
    int blockCount = 0;
    bool instSuspended = false, vocalSuspended = false;   // the host plays no block on that track
    QuorvaneProcessor* other = nullptr;
    int blockSize = 480;
    double rate = 48000.0;

private:
    /** Output against input RMS of one block, in dB. */
    static float playAndMeasureGain (QuorvaneProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        const auto in = buffer.getRMSLevel (0, 0, buffer.getNumSamples());
        p.processBlock (buffer, midi);
        return juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, buffer.getNumSamples()) / in);
    }
};
