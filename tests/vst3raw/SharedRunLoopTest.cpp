// Several views of the built bundle on one host run loop, as Ardour gives
// every plug-in view the same Linux IRunLoop object. The host here is ours:
// an X server of the program's own, one host window per view, a run loop that
// polls the descriptors the plug-in registers and fires its timers, and an
// audio thread that processes every instance. A view and its instance go
// while the others stay open; the others must keep their event handlers on
// the run loop, and their meters must keep following the audio on screen.

#include "BundleFactory.h"
#include "X11HostSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qvntest;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;
constexpr int windowWidth = 1400, windowHeight = 700;

// The screen holds five host windows side by side.
const auto* const environment
    = ::testing::AddGlobalTestEnvironment (new XServerAndSettings ("qvn_shared_run_loop", 5 * windowWidth, windowHeight));

//==============================================================================
/** A host audio thread: every block of every live instance, paced in real
    time, either silence or a 997 Hz sine at -12 dBFS. */
class AudioThread
{
public:
    AudioThread()
    {
        thread = std::thread ([this]
        {
            std::vector<std::vector<float>> audio (2, std::vector<float> ((size_t) blockSize));
            std::int64_t position = 0;
            auto next = std::chrono::steady_clock::now();

            while (! stopping.load())
            {
                const bool loud = signal.load();
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto s = loud ? 0.25f * (float) std::sin (2.0 * M_PI * 997.0 * (double) (position + i) / sampleRate) : 0.0f;
                    audio[0][(size_t) i] = audio[1][(size_t) i] = s;
                }

                {
                    const std::lock_guard<std::mutex> lock (pluginsLock);
                    const auto context = makeProcessContext (sampleRate, position, true);
                    for (auto& entry : plugins)
                    {
                        auto& p = *entry;
                        // The role the host sets reaches the instance in its first block.
                        p.changes.clear();
                        if (p.firstBlock)
                            p.changes.queue (p.roleId).point (0, p.roleValue);
                        p.firstBlock = false;
                        p.plugin->process (audio, blockSize, &p.changes, &context);
                    }
                }

                position += blockSize;
                next += std::chrono::microseconds ((long long) (1.0e6 * blockSize / sampleRate));
                std::this_thread::sleep_until (next);
            }
        });
    }

    ~AudioThread()
    {
        stopping = true;
        thread.join();
    }

    void add (RawVst3Plugin* p, Steinberg::Vst::ParamID roleId, double roleValue)
    {
        const std::lock_guard<std::mutex> lock (pluginsLock);
        plugins.push_back (std::make_unique<Processed> (p, roleId, roleValue));
    }

    void remove (RawVst3Plugin* p)
    {
        const std::lock_guard<std::mutex> lock (pluginsLock);
        plugins.erase (std::remove_if (plugins.begin(), plugins.end(), [p] (auto& e) { return e->plugin == p; }), plugins.end());
    }

    std::atomic<bool> signal { false };

private:
    struct Processed
    {
        Processed (RawVst3Plugin* p, Steinberg::Vst::ParamID id, double value) : plugin (p), roleId (id), roleValue (value) {}

        RawVst3Plugin* plugin;
        Steinberg::Vst::ParamID roleId;
        double roleValue;
        bool firstBlock = true;
        ParameterChanges changes;
    };

    std::mutex pluginsLock;
    std::vector<std::unique_ptr<Processed>> plugins;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

//==============================================================================
/** The pixels of a host window as the X server shows them (the plug-in's
    window is embedded in it). */
struct Pixels
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;

    std::uint32_t at (int x, int y) const { return rgb[(size_t) (y * width + x)]; }
};

Pixels grab (Display* display, Window window, int width, int height)
{
    Pixels result;
    XSync (display, False);
    auto* image = XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return result;

    result.width = width;
    result.height = height;
    result.rgb.resize ((size_t) (width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            result.rgb[(size_t) (y * width + x)] = (std::uint32_t) XGetPixel (image, x, y) & 0xffffffu;
    XDestroyImage (image);
    return result;
}

/** Pixels of the rectangle that differ between two grabs of one window. */
int countDifferences (const Pixels& a, const Pixels& b, int x0, int y0, int x1, int y1)
{
    if (a.width != b.width || a.height != b.height || a.rgb.empty())
        return 0;

    int n = 0;
    for (int y = std::max (0, y0); y < std::min (a.height, y1); ++y)
        for (int x = std::max (0, x0); x < std::min (a.width, x1); ++x)
            n += a.at (x, y) != b.at (x, y) ? 1 : 0;
    return n;
}

//==============================================================================
/** The order in which a host gives a view its frame, attaches it, and tells it
    of its removal. The usual one sets the frame, attaches, and removes before
    clearing the frame; hosts differ. */
enum class HostOrder
{
    usual,
    attachedBeforeTheFrame,            // attached() with no frame, setFrame() after
    attachedInAFrameWithoutRunLoop,    // the first frame has no run loop, the next one has
    frameClearedBeforeRemoval,         // setFrame (nullptr), then removed()
    frameChangedBeforeRemoval          // moved to a frame of another run loop, then removed()
};

struct RemovalCase
{
    const char* name;
    int views;                   // the first is the Inst, the others Vocals
    std::vector<int> removals;   // by the order the views were opened
    int removedCalls = 1;        // a host may tell a closing view more than once
    // The Vocals' order (the Inst keeps the usual one, so that the plug-in
    // is on the run loop at all when a Vocal's order registers nothing).
    HostOrder order = HostOrder::usual;
};

void PrintTo (const RemovalCase& c, std::ostream* os) { *os << c.name; }

class SharedRunLoopViews : public X11HostTest<RemovalCase>
{
protected:
    struct OpenView : HostedView
    {
        std::unique_ptr<HostFrame> frame;
        Window window = 0;
        int opened = 0;
        bool inst = false;
        HostOrder order = HostOrder::usual;
    };

    void TearDown() override
    {
        while (! views.empty())
            closeView (0);

        audio.reset();
        X11HostTest::TearDown();
    }

    /** An instance processing on the audio thread, its view attached to a
        host window of its own, beside the others. */
    void openView (HostOrder order = HostOrder::usual)
    {
        if (audio == nullptr)
            audio = std::make_unique<AudioThread>();

        // The first instance is the Inst, every other one a Vocal.
        OpenView v;
        Steinberg::Vst::ParamID role = 0;
        const double roleValue = nextSlot == 0 ? 0.5 : 1.0;
        ASSERT_NO_FATAL_FAILURE (makeInstance (v, role, roleValue, sampleRate, blockSize));

        const int slot = nextSlot++;
        v.opened = slot;
        v.inst = slot == 0;
        v.window = XCreateSimpleWindow (display, DefaultRootWindow (display), slot * windowWidth, 0,
                                        windowWidth, windowHeight, 0, 0, 0);
        XMapWindow (display, v.window);
        XSync (display, False);
        v.frame = std::make_unique<HostFrame> (&runLoop);
        v.order = order;

        // Kept from here on, so that the teardown closes it whatever fails next.
        views.push_back (std::move (v));
        auto& open = views.back();
        audio->add (open.plugin.get(), role, roleValue);

        open.view = open.plugin->getController()->createView (Steinberg::Vst::ViewType::kEditor);
        ASSERT_NE (open.view, nullptr);
        const auto attach = [&] { return open.view->attached ((void*) open.window, Steinberg::kPlatformTypeX11EmbedWindowID); };

        if (order == HostOrder::attachedBeforeTheFrame)
        {
            ASSERT_EQ (attach(), Steinberg::kResultOk);
            ASSERT_EQ (open.view->setFrame (open.frame.get()), Steinberg::kResultOk);
        }
        else if (order == HostOrder::attachedInAFrameWithoutRunLoop)
        {
            ASSERT_EQ (open.view->setFrame (&frameWithoutRunLoop), Steinberg::kResultOk);
            ASSERT_EQ (attach(), Steinberg::kResultOk);
            ASSERT_EQ (open.view->setFrame (open.frame.get()), Steinberg::kResultOk);
        }
        else
        {
            ASSERT_EQ (open.view->setFrame (open.frame.get()), Steinberg::kResultOk);
            ASSERT_EQ (attach(), Steinberg::kResultOk);
        }
        runLoop.service (100);
    }

    /** The host closes a view, then deletes its instance, as when a track goes. */
    void closeView (size_t index, int removedCalls = 1)
    {
        auto v = std::move (views[index]);
        views.erase (views.begin() + (std::ptrdiff_t) index);

        if (v.view != nullptr)
        {
            if (v.order == HostOrder::frameClearedBeforeRemoval)
                v.view->setFrame (nullptr);
            else if (v.order == HostOrder::frameChangedBeforeRemoval)
                v.view->setFrame (&frameOfOtherRunLoop);

            for (int i = 0; i < removedCalls; ++i)
                v.view->removed();

            // While the view object still lives (the plug-in's handler with
            // it), the removal of the last view must have left nothing on
            // either run loop.
            if (views.empty())
                leftAfterLastRemoval = runLoop.eventHandlers().size() + otherRunLoop.eventHandlers().size()
                                     + runLoop.timerHandlers().size() + otherRunLoop.timerHandlers().size();

            v.view->setFrame (nullptr);
            v.view->release();
            runLoop.service (20);
        }

        audio->remove (v.plugin.get());
        v.plugin.reset();
        XDestroyWindow (display, v.window);
        XSync (display, False);
    }

    Pixels grabView (size_t index) { return grab (display, views[index].window, windowWidth, windowHeight); }

    size_t indexOf (int opened) const
    {
        for (size_t i = 0; i < views.size(); ++i)
            if (views[i].opened == opened)
                return i;
        return views.size();
    }

    /** Services the run loop until every given view's rectangle differs from
        its pixels in `before` (or the time is up); true when all did. */
    bool serviceUntilChanged (const std::vector<size_t>& which, const std::vector<Pixels>& before,
                              int x0, int y0, int x1, int y1, int timeoutMs, int change = minimumChange)
    {
        const auto end = nowMs() + (std::uint32_t) timeoutMs;
        for (;;)
        {
            runLoop.service (50);
            bool all = true;
            for (size_t i = 0; i < which.size(); ++i)
                all = all && countDifferences (before[i], grabView (which[i]), x0, y0, x1, y1) >= change;
            if (all)
                return true;
            if ((std::int32_t) (nowMs() - end) >= 0)
                return false;
        }
    }

    // The meter rail at the right of a Vocal's window (its columns show the
    // level of the audio), and the status line at the foot of the window.
    static constexpr int railX0 = 790, railY0 = 90, railX1 = windowWidth, railY1 = 580;
    static constexpr int footX0 = 0, footY0 = 586, footX1 = 400, footY1 = 612;
    static constexpr int minimumChange = 200;
    // One digit of the status line ("4 Vocals" to "3 Vocals") changes far
    // fewer pixels than the meters do.
    static constexpr int minimumTextChange = 20;

    HostRunLoop runLoop;
    // The frame a host first gives a view without a run loop, and the frame
    // of another run loop (another host window's) a view is moved to.
    HostFrame frameWithoutRunLoop { nullptr };
    HostRunLoop otherRunLoop;
    HostFrame frameOfOtherRunLoop { &otherRunLoop };
    size_t leftAfterLastRemoval = 0;
    std::unique_ptr<AudioThread> audio;
    std::vector<OpenView> views;
    int nextSlot = 0;
};
} // namespace


// Every view left open keeps the run loop's event handlers the plug-in had
// registered, and its window keeps refreshing: a Vocal's meters rise when the
// audio starts and fall when it stops, and the Inst's status line tells of the
// Vocal that went. When the last view goes, nothing is left registered.
TEST_P (SharedRunLoopViews, RemovingOneViewLeavesTheOthersServiced)
{
    const auto& param = GetParam();

    for (int i = 0; i < param.views; ++i)
        ASSERT_NO_FATAL_FAILURE (openView (i == 0 ? HostOrder::usual : param.order));

    runLoop.service (1000);
    ASSERT_FALSE (runLoop.eventHandlers().empty()) << "the plug-in attached to the host's run loop";

    for (size_t step = 0; step < param.removals.size(); ++step)
    {
        const int gone = param.removals[step];
        SCOPED_TRACE ("removing view " + std::to_string (gone) + " (step " + std::to_string (step) + ")");

        const auto handlersBefore = runLoop.eventHandlers();
        const auto timersBefore = runLoop.timerHandlers();
        const auto instBefore = indexOf (0) < views.size() && gone != 0 ? grabView (indexOf (0)) : Pixels {};

        const auto index = indexOf (gone);
        ASSERT_LT (index, views.size());
        closeView (index, param.removedCalls);

        if (views.empty())
        {
            EXPECT_EQ (leftAfterLastRemoval, 0u) << "the last view's removal leaves nothing registered";
            runLoop.service (100);
            EXPECT_TRUE (runLoop.eventHandlers().empty()) << "nothing is registered once the last view is gone";
            EXPECT_TRUE (runLoop.timerHandlers().empty());
            EXPECT_TRUE (otherRunLoop.eventHandlers().empty());
            break;
        }

        EXPECT_EQ (runLoop.eventHandlers(), handlersBefore);
        EXPECT_EQ (runLoop.timerHandlers(), timersBefore);

        // The Inst's window shows the Vocal count it now has.
        if (! instBefore.rgb.empty())
        {
            EXPECT_TRUE (serviceUntilChanged ({ indexOf (0) }, { instBefore }, footX0, footY0, footX1, footY1, 8000, minimumTextChange))
                << "the Inst's status line did not change";
        }

        std::vector<size_t> vocals;
        for (size_t i = 0; i < views.size(); ++i)
            if (! views[i].inst)
                vocals.push_back (i);

        if (vocals.empty())
            continue;

        // Silence first, until the meters (and a window resized by the
        // removal) are still: what changes next is the audio's doing.
        std::vector<Pixels> quiet;
        for (int attempt = 0; attempt < 40; ++attempt)
        {
            std::vector<Pixels> now;
            for (auto i : vocals)
                now.push_back (grabView (i));

            bool still = ! quiet.empty();
            for (size_t i = 0; i < now.size() && still; ++i)
                still = countDifferences (quiet[i], now[i], railX0, railY0, railX1, railY1) == 0;

            quiet = std::move (now);
            if (still)
                break;
            runLoop.service (250);
        }

        audio->signal = true;
        EXPECT_TRUE (serviceUntilChanged (vocals, quiet, railX0, railY0, railX1, railY1, 8000))
            << "the meters did not rise with the audio";

        std::vector<Pixels> loud;
        for (auto i : vocals)
            loud.push_back (grabView (i));

        audio->signal = false;
        EXPECT_TRUE (serviceUntilChanged (vocals, loud, railX0, railY0, railX1, railY1, 8000))
            << "the meters did not fall when the audio stopped";
    }
}

INSTANTIATE_TEST_SUITE_P (OneRunLoop, SharedRunLoopViews,
    ::testing::Values (RemovalCase { "TwoViewsInstGoesFirst", 2, { 0, 1 } },
                       RemovalCase { "TwoViewsVocalGoesFirst", 2, { 1, 0 } },
                       RemovalCase { "ThreeViewsMiddleFirst", 3, { 1, 0, 2 } },
                       RemovalCase { "ThreeViewsLastFirst", 3, { 2, 1, 0 } },
                       RemovalCase { "FiveViewsLastOpenedFirst", 5, { 4, 3, 2, 1, 0 } },
                       RemovalCase { "TwoViewsEachToldTwice", 2, { 1, 0 }, 2 },
                       RemovalCase { "ThreeViewsEachToldTwice", 3, { 0, 2, 1 }, 2 },
                       // A view that registered nothing takes nothing away
                       // (the Inst's entry keeps every window serviced).
                       RemovalCase { "VocalsAttachedBeforeTheirFrame", 3, { 1, 2, 0 }, 1, HostOrder::attachedBeforeTheFrame },
                       RemovalCase { "VocalsAttachedInAFrameWithoutRunLoop", 3, { 2, 1, 0 }, 1, HostOrder::attachedInAFrameWithoutRunLoop },
                       // A view takes away the entry it added, whatever frame
                       // it holds when it goes.
                       RemovalCase { "FrameClearedBeforeRemoval", 3, { 1, 0, 2 }, 1, HostOrder::frameClearedBeforeRemoval },
                       RemovalCase { "FrameChangedBeforeRemoval", 3, { 2, 0, 1 }, 1, HostOrder::frameChangedBeforeRemoval }),
    [] (const ::testing::TestParamInfo<RemovalCase>& info) { return std::string (info.param.name); });
