#pragma once

// White-box seams of a QuorvaneProcessor, shared by the tests of one program
// (a class has one definition per program).

#include "processor/PluginProcessor.h"

struct PublicationProbeAccess
{
    using Probe = void (*) (void* context, bool instSide, int step);

    /** The steps of a publication the probe is called at: the stop taken,
        then the level, the block list, the frames, the custom frames and
        the done flag stored. */
    static constexpr int publicationSteps = 6;

    /** Set before any audio runs on the instance. */
    static void setPublicationProbe (QuorvaneProcessor& p, Probe probe, void* context)
    {
        p.publicationProbe = probe;
        p.publicationProbeContext = context;
    }

    /** Called by whoever makes a section start, between the section's
        measuring flag going up and the start count moving. Set before any
        audio runs on the instance. */
    static void setStartProbe (QuorvaneProcessor& p, void (*probe) (void* context), void* context)
    {
        p.startProbe = probe;
        p.startProbeContext = context;
    }

    /** Takes over the run both sides of `section` published, as the Vocal's
        audio thread does once both are in (with the analysis lock held, as
        it holds it), without clearing what they published: the same run
        can be taken over again. */
    static bool takeOverRun (QuorvaneProcessor& p, int section, float ownSeconds)
    {
        const std::lock_guard<std::mutex> lock (p.analysisMutex);
        auto& slot = *p.ownSlot;
        return p.takeOverRunLocked (section, slot.ownSections[(size_t) section], slot.instSections[(size_t) section],
                                    ownSeconds);
    }
};
