#pragma once

// White-box access to a LoudnessMeter's filters and gating state, shared by
// the tests of one program (a class has one definition per program).

#include "dsp/LoudnessMeter.h"

#include <cmath>

struct LoudnessMeterInspector
{
    static const LoudnessMeter::Biquad& shelf (const LoudnessMeter& m, int c)    { return m.shelfFilters[(size_t) c]; }
    static const LoudnessMeter::Biquad& highPass (const LoudnessMeter& m, int c) { return m.highPassFilters[(size_t) c]; }

    static void emitBlockWithLoudness (LoudnessMeter& m, double lufs)
    {
        m.blockSum = std::pow (10.0, (lufs + 0.691) / 10.0) * m.blockSamples;
        m.emitBlock();
    }

    static LoudnessMeter::Biquad& shelfMutable (LoudnessMeter& m, int c)    { return m.shelfFilters[(size_t) c]; }

    static int histogramCount (const LoudnessMeter& m, int bin) { return m.histogramCount[(size_t) bin]; }
    static int histogramTotal (const LoudnessMeter& m)
    {
        int n = 0;
        for (auto c : m.histogramCount) n += c;
        return n;
    }
};
