#pragma once

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace qvn::test
{
/** libebur128's reading of a section over what both tracks measured, fed
    100 ms at a time as one stream per track (interleaved stereo): VOCAL is
    the Vocal's integrated loudness; INST the Inst's energy over the 400 ms
    gating blocks in which the Vocal passes both gates. */
class PairedLoudnessReference
{
public:
    explicit PairedLoudnessReference (double rate)
        : vocal (ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I)),
          inst (ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M))
    {
    }

    ~PairedLoudnessReference()
    {
        ebur128_destroy (&vocal);
        ebur128_destroy (&inst);
    }

    PairedLoudnessReference (const PairedLoudnessReference&) = delete;
    PairedLoudnessReference& operator= (const PairedLoudnessReference&) = delete;

    /** One 100 ms hop of both tracks, `frames` stereo frames each. */
    void addHop (const float* vocalFrames, const float* instFrames, size_t frames)
    {
        ebur128_add_frames_float (vocal, vocalFrames, frames);
        ebur128_add_frames_float (inst, instFrames, frames);

        if (++hops < 4)
            return;

        double vl = 0.0, il = 0.0;
        ebur128_loudness_momentary (vocal, &vl);
        ebur128_loudness_momentary (inst, &il);
        vocalBlocks.push_back (energy (vl));
        instBlocks.push_back (energy (il));
    }

    /** VOCAL and INST in LUFS. */
    std::pair<double, double> result() const
    {
        double vocalLufs = 0.0;
        ebur128_loudness_global (vocal, &vocalLufs);

        const auto absoluteGate = energy (-70.0);
        double sum = 0.0;
        int n = 0;
        for (auto e : vocalBlocks)
            if (e >= absoluteGate)
            {
                sum += e;
                ++n;
            }
        const auto relativeGate = std::max (absoluteGate, n > 0 ? sum / n / 10.0 : absoluteGate);
        double instSum = 0.0;
        int passing = 0;
        for (size_t k = 0; k < vocalBlocks.size(); ++k)
            if (vocalBlocks[k] >= relativeGate)
            {
                instSum += instBlocks[k];
                ++passing;
            }
        return { vocalLufs, passing > 0 ? 10.0 * std::log10 (instSum / passing) - 0.691 : -120.0 };
    }

private:
    static double energy (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); }

    ebur128_state* vocal;
    ebur128_state* inst;
    std::vector<double> vocalBlocks, instBlocks;
    int hops = 0;
};

/** libebur128's VOCAL and INST over two tracks' streams of one channel each
    (played on both channels of a stereo bus), as a section reads them. */
inline std::pair<double, double> pairedLoudnessOf (const std::vector<float>& vocal, const std::vector<float>& inst, double rate)
{
    PairedLoudnessReference reference (rate);
    const auto hop = (size_t) std::llround (0.1 * rate);
    std::vector<float> vb (2 * hop), ib (2 * hop);

    for (size_t at = 0; at + hop <= std::min (vocal.size(), inst.size()); at += hop)
    {
        for (size_t n = 0; n < hop; ++n)
        {
            vb[2 * n] = vb[2 * n + 1] = vocal[at + n];
            ib[2 * n] = ib[2 * n + 1] = inst[at + n];
        }

        reference.addHop (vb.data(), ib.data(), hop);
    }

    return reference.result();
}
} // namespace qvn::test
