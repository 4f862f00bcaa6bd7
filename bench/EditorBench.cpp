// Cost of opening the plug-in window (construction plus the first full paint)
// and of repainting all of it at 100 % and 200 %, the latter also as a share
// of the 50 ms refresh interval ("of_refresh_pct").

#include <benchmark/benchmark.h>

#include "BenchMain.h"

#include "editor/PluginEditor.h"
#include "settings/AppSettings.h"

#include <cstdlib>

namespace
{
// Five processors made once per process on first use, the first with role 1 and the other four
// with role 2, so the Vocal editor has linked partners to show.
struct Session
{
    Session()
    {
        // HOME is pointed at a scratch directory before AppSettings is first used here, and zoom
        // is fixed at 1.0 so every case starts from the same editor size.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qvn_bench_editor_home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        AppSettings::get().setUpdateChecksEnabled (false);
        AppSettings::get().setEditorZoom (1.0);

        for (int role : { 1, 2, 2, 2, 2 })
        {
            auto p = std::make_unique<QuorvaneProcessor>();
            auto* param = p->parameters.getParameter (ids::role);
            param->setValueNotifyingHost (param->convertTo0to1 ((float) role));
            // handleUpdateNowIfNeeded runs the pending async update on this thread at once, so the
            // role change has taken effect before the next processor is made.
            p->handleUpdateNowIfNeeded();
            processors.push_back (std::move (p));
        }
    }

    // Index 1 is the first role-2 processor; index 0 is the role-1 one.
    QuorvaneProcessor& vocal() { return *processors[1]; }

    // Declared before `processors`, so members are destroyed in reverse order and the processors
    // go before the GUI initialiser shuts the framework down.
    juce::ScopedJuceInitialiser_GUI init;
    std::vector<std::unique_ptr<QuorvaneProcessor>> processors;
};

// A function-local static that main can reset in afterRuns; session() fills it lazily on first
// call.
std::unique_ptr<Session>& sessionHolder()
{
    static std::unique_ptr<Session> s;
    return s;
}

Session& session()
{
    auto& s = sessionHolder();
    if (s == nullptr)
        s = std::make_unique<Session>();
    return *s;
}

void paintAll (QuorvaneEditor& e, juce::Image& image, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    e.paintEntireComponent (g, true);
}

void BM_EditorOpenAndFirstPaint (benchmark::State& state)
{
    auto& s = session();
    juce::Image image (juce::Image::ARGB, 1132, 612, true);
    for (auto _ : state)
    {
        QuorvaneEditor e (s.vocal());
        // One tick before painting so the first frame shows the content the editor fills in on its
        // refresh.
        e.timerCallback();
        paintAll (e, image, 1.0f);
        benchmark::DoNotOptimize (image.getPixelAt (400, 300));
    }
}
BENCHMARK (BM_EditorOpenAndFirstPaint)->Unit (benchmark::kMillisecond);

void BM_EditorFullRepaint (benchmark::State& state)
{
    auto& s = session();
    // The argument is a percentage: 200 gives scale 2.0 and an image twice the editor's width and
    // height.
    const float scale = (float) state.range (0) / 100.0f;
    QuorvaneEditor e (s.vocal());
    e.timerCallback();
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) e.getWidth() * scale),
                       juce::roundToInt ((float) e.getHeight() * scale), true);

    for (auto _ : state)
    {
        paintAll (e, image, scale);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    // kIsRate divides by the elapsed seconds and kInvert takes the reciprocal, giving 2000 ×
    // seconds per iteration, i.e. (t / 0.05 s) × 100; a 5 ms repaint reports 10.
    state.counters["of_refresh_pct"] = benchmark::Counter ((double) state.iterations() / 2000.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_EditorFullRepaint)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);

// One refresh tick of the Vocal view with 16 finished sections: steady (nothing
// changed) and with every section's levels moving, so every cell gets a new text.
void BM_EditorTick (benchmark::State& state)
{
    auto& s = session();
    auto& p = s.vocal();
    // Sections 0 to 15 become frozen results with selfLufs from -20.0 up to -15.5 in 0.3 steps.
    for (int i = 0; i < 16; ++i)
    {
        auto& sec = p.sections[(size_t) i];
        sec.frozen = true;
        sec.selfLufs = -20.0f + (float) i * 0.3f;
        sec.partnerLufs = -16.0f;
        sec.seconds = 10.0f + (float) i;
    }
    QuorvaneEditor e (p);
    e.setSize (1092, 612);
    e.timerCallback();
    const bool moving = state.range (0) != 0;
    int n = 0;
    for (auto _ : state)
    {
        if (moving)
            for (int i = 0; i < 16; ++i)
                p.sections[(size_t) i].partnerLufs = -16.0f + (float) (++n % 50) * 0.1f;
        e.timerCallback();
    }
    state.counters["of_refresh_pct"] = benchmark::Counter ((double) state.iterations() / 2000.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The Session and its processor outlive this case, so the sixteen sections are reset for the
    // benchmarks that follow.
    for (int i = 0; i < 16; ++i)
        p.resetSectionMeasurementNoUndo (i);
}
BENCHMARK (BM_EditorTick)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    // The processors go before the process-wide registry they are linked in.
    return qvn::bench::runBenchmarks (argc, argv, [] { sessionHolder().reset(); });
}
