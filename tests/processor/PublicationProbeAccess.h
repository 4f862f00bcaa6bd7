#pragma once

// White-box seams of a QuorvaneProcessor, shared by the tests of one program
// (a class has one definition per program).

#include "processor/PluginProcessor.h"

struct PublicationProbeAccess
{
    using Probe = void (*) (void* context, bool instSide, int step);

    /** The steps of a publication the probe is called at: the stop taken,
        then the run's record stored, then the done flag. */
    static constexpr int publicationSteps = 3;

    /** Set before any audio runs on the instance. */
    static void setPublicationProbe (QuorvaneProcessor& p, Probe probe, void* context)
    {
        p.publicationProbe = probe;
        p.publicationProbeContext = context;
    }

    /** Called on the thread that takes a run over, before (step 0) and after
        (step 1) its result is put in place. Set before any audio runs on the
        instance. */
    static void setTakeOverProbe (QuorvaneProcessor& p, void (*probe) (void* context, int section, int step), void* context)
    {
        p.takeOverProbe = probe;
        p.takeOverProbeContext = context;
    }

    /** Called with the section on the thread that hands a stopped run
        over, between taking its records out of the slots and queuing it
        (step 0), and on a thread that settles, once it has found no run of
        the section queued and before it looks in the slots (step 1). Set
        before any audio runs on the instance. */
    static void setHandOverProbe (QuorvaneProcessor& p, void (*probe) (void* context, int section, int step), void* context)
    {
        p.handOverProbe = probe;
        p.handOverProbeContext = context;
    }

    /** Takes the instance's take-overs out of the growth thread's rounds
        (false) or puts them back (true): while out, a stopped run is taken
        over only by a thread that settles. */
    static void setTakeOverRounds (QuorvaneProcessor& p, bool on)
    {
        if (on)
            RecordListGrowth::add (p.takeOvers.get());
        else
            p.takeOvers->stopRounds();
    }

    /** Whether a stopped run of the section waits for its take-over or is
        being taken over. */
    static bool takeOverPending (const QuorvaneProcessor& p, int section) { return p.takeOvers->pending (section); }

    /** The recorder of the instance's own side of its runs. */
    static RunRecorder& ownRecorder (QuorvaneProcessor& p) { return p.ownRecorder; }

    /** Called by whoever makes a section start, between the section's
        measuring flag going up and the start count moving. Set before any
        audio runs on the instance. */
    static void setStartProbe (QuorvaneProcessor& p, void (*probe) (void* context), void* context)
    {
        p.startProbe = probe;
        p.startProbeContext = context;
    }
};
