// The popup menus of several plug-in views, each embedded in a host window of
// its own, as Ardour shows them: every view sits in a child window of a
// top-level host window (below the host's own bar), the views are at clearly
// different places on the screen, and the host moves a top-level window after
// its view is shown. Real pointer clicks (XTest) on a view's controls must
// open each menu at that control, on an X server of the program's own.
// Host windows that answer a view's new size in the orders hosts use (always
// calling onSize, or only when the view reports another size, as the VST3
// SDK gives it) must show the whole editor at every size it takes, whether it
// widens for another Vocal or the user zooms it (with its grip, or in its
// gear's menu). A host that gives a view another size than it asked for (its
// window has a largest size) or refuses it has the last word: the plug-in's
// window and the size the view reports are the host window's.

#include "BundleFactory.h"
#include "X11HostSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qvntest;
using Steinberg::tresult;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;
constexpr int screenWidth = 4000, screenHeight = 2200;
// The host's own bar above the view in its top-level window.
constexpr int hostBarHeight = 36;

double nowSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

const auto* const environment
    = ::testing::AddGlobalTestEnvironment (new XServerAndSettings ("qvn_embedded_popup", screenWidth, screenHeight));

//==============================================================================
struct Box
{
    int x = 0, y = 0, w = 0, h = 0;

    int right() const  { return x + w; }
    int bottom() const { return y + h; }
    int centreX() const { return x + w / 2; }
    int centreY() const { return y + h / 2; }
};

std::ostream& operator<< (std::ostream& os, const Box& b)
{
    return os << "(" << b.x << ", " << b.y << ", " << b.w << " x " << b.h << ")";
}

/** How far apart two rectangles are (0 when they touch or overlap). */
int gapBetween (const Box& a, const Box& b)
{
    const int dx = std::max ({ 0, a.x - b.right(), b.x - a.right() });
    const int dy = std::max ({ 0, a.y - b.bottom(), b.y - a.bottom() });
    return std::max (dx, dy);
}

/** How a host window answers a view that asks for a new size. */
enum class SizingOrder
{
    // The host resizes its windows and always tells the view (Ardour does).
    alwaysOnSize,
    // The order the VST3 SDK gives: the host resizes its windows, then asks
    // the view its size and calls onSize only when that differs from the
    // size asked for (Qtractor does).
    onSizeWhenGetSizeDiffers,
    // As the SDK's own example host: as above, and nothing at all is done
    // when the view already reports the size asked for.
    onSizeWhenGetSizeDiffersAskedFirst,
    // The host resizes its windows and never tells the view.
    neverOnSize,
    // The host's window has a largest size (as wide as a lone Vocal's): the
    // host resizes its windows to the size asked for, at most that, calls
    // onSize with the size they have and accepts.
    clampsToItsLargestSize,
    // The host keeps its windows as they are and refuses the size.
    refuses,
};

// The width of a clamping host's largest window: a lone Vocal's or an Inst's
// at 100%, which a Vocal outgrows when another Vocal links.
constexpr int clampingHostLargestWidth = 972;

/** A rectangle of the editor's layout as the editor shows it at a zoom. */
Box zoomed (const Box& b, double zoom)
{
    const auto at = [zoom] (int v) { return (int) std::lround (v * zoom); };
    return { at (b.x), at (b.y), at (b.right()) - at (b.x), at (b.bottom()) - at (b.y) };
}

const char* toString (SizingOrder o)
{
    switch (o)
    {
        case SizingOrder::alwaysOnSize:                        return "always onSize";
        case SizingOrder::onSizeWhenGetSizeDiffers:            return "onSize when getSize differs";
        case SizingOrder::onSizeWhenGetSizeDiffersAskedFirst:  return "getSize first, onSize when it differs";
        case SizingOrder::neverOnSize:                         return "never onSize";
        case SizingOrder::clampsToItsLargestSize:              return "clamps to its largest size, onSize";
        case SizingOrder::refuses:                             return "refuses";
    }
    return "?";
}

/** A call of the view on the host window's frame. */
struct FrameCall
{
    std::thread::id thread;
    bool afterAttached;
    int width, height;
};

/** One host window: a top-level window with the host's bar, and the child
    window below it in which the view is embedded. It resizes both when the
    view asks, in the given order, on the thread that made it (the host's UI
    thread, which owns its windows). A call from another thread, or before the
    view is attached, is recorded and refused: such a host cannot serve it.
    A host window with a largest size opens at most that large too. */
class HostWindow final : public HostFrame
{
public:
    HostWindow (Display* d, HostRunLoop& loop, int x, int y, int viewWidth, int viewHeight,
                SizingOrder sizingOrder = SizingOrder::alwaysOnSize)
        : HostFrame (&loop), display (d), order (sizingOrder), hostThread (std::this_thread::get_id())
    {
        viewWidth = std::min (viewWidth, largestWidth());
        topLevel = XCreateSimpleWindow (display, DefaultRootWindow (display), x, y, (unsigned) viewWidth,
                                        (unsigned) (viewHeight + hostBarHeight), 0, 0, 0x303030);
        embedding = XCreateSimpleWindow (display, topLevel, 0, hostBarHeight, (unsigned) viewWidth, (unsigned) viewHeight, 0, 0, 0);
        XStoreName (display, topLevel, "host window");
        XMapWindow (display, embedding);
        XMapWindow (display, topLevel);
        XSync (display, False);
    }

    ~HostWindow() override
    {
        XDestroyWindow (display, topLevel);
        XSync (display, False);
    }

    tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* size) override
    {
        if (view == nullptr || size == nullptr)
            return Steinberg::kInvalidArgument;

        {
            const std::lock_guard<std::mutex> lock (callsLock);
            calls.push_back ({ std::this_thread::get_id(), attached.load(), size->getWidth(), size->getHeight() });
        }

        if (std::this_thread::get_id() != hostThread || ! attached.load())
            return Steinberg::kResultFalse;

        const auto reportsAskedSize = [&]
        {
            Steinberg::ViewRect now;
            return view->getSize (&now) == Steinberg::kResultOk && now.getWidth() == size->getWidth()
                && now.getHeight() == size->getHeight();
        };

        if (order == SizingOrder::onSizeWhenGetSizeDiffersAskedFirst && reportsAskedSize())
            return Steinberg::kResultOk;

        if (order == SizingOrder::refuses)
            return Steinberg::kResultFalse;

        // The size the host's windows take.
        Steinberg::ViewRect given (0, 0, std::min (size->getWidth(), largestWidth()), size->getHeight());
        const auto w = (unsigned) std::max (1, given.getWidth()), h = (unsigned) std::max (1, given.getHeight());
        XResizeWindow (display, topLevel, w, h + hostBarHeight);
        XResizeWindow (display, embedding, w, h);
        XSync (display, False);

        switch (order)
        {
            case SizingOrder::alwaysOnSize:
                return view->onSize (size);

            case SizingOrder::clampsToItsLargestSize:
                view->onSize (&given);
                return Steinberg::kResultTrue;

            case SizingOrder::refuses:
                return Steinberg::kResultFalse;

            case SizingOrder::onSizeWhenGetSizeDiffers:
            case SizingOrder::onSizeWhenGetSizeDiffersAskedFirst:
                if (! reportsAskedSize())
                    view->onSize (size);
                return Steinberg::kResultOk;

            case SizingOrder::neverOnSize:
                return Steinberg::kResultOk;
        }

        return Steinberg::kResultOk;
    }

    /** The host is about to attach the view: its calls are served from here on. */
    void attaching() { attached = true; }

    std::vector<FrameCall> frameCalls() const
    {
        const std::lock_guard<std::mutex> lock (callsLock);
        return calls;
    }

    std::thread::id uiThread() const { return hostThread; }

    SizingOrder sizingOrder() const { return order; }

    /** The size of the host's embedding window and of the windows embedded in
        it (the plug-in's own), as the X server has them. */
    std::pair<unsigned, unsigned> embeddingSize() const { return sizeOf (embedding); }

    std::vector<std::pair<unsigned, unsigned>> embeddedSizes() const
    {
        std::vector<std::pair<unsigned, unsigned>> result;
        Window rootReturn = 0, parentReturn = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XSync (display, False);
        if (XQueryTree (display, embedding, &rootReturn, &parentReturn, &children, &count) == 0)
            return result;
        for (unsigned i = 0; i < count; ++i)
            result.push_back (sizeOf (children[i]));
        if (children != nullptr)
            XFree (children);
        return result;
    }

    /** The host moves its top-level window, as a user dragging it or a window
        manager placing it would; the embedded windows get no event of it. */
    void moveTo (int x, int y)
    {
        XMoveWindow (display, topLevel, x, y);
        XSync (display, False);
    }

    /** Where the view's top-left corner is on the screen, as the server has it. */
    std::pair<int, int> viewOrigin() const
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates (display, embedding, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return { x, y };
    }

    Window embeddingWindow() const { return embedding; }

private:
    int largestWidth() const
    {
        return order == SizingOrder::clampsToItsLargestSize ? clampingHostLargestWidth : std::numeric_limits<int>::max();
    }

    std::pair<unsigned, unsigned> sizeOf (Window w) const
    {
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (XGetGeometry (display, w, &rootReturn, &x, &y, &width, &height, &border, &depth) == 0)
            return { 0, 0 };
        return { width, height };
    }

    Display* display;
    Window topLevel = 0, embedding = 0;
    const SizingOrder order;
    const std::thread::id hostThread;
    std::atomic<bool> attached { false };
    mutable std::mutex callsLock;
    std::vector<FrameCall> calls;
};

//==============================================================================
/** The controls whose menus are checked, in the view's own coordinates: the
    window's header holds the gear at its right end, and a Vocal's meter rail
    at the right holds the meter-mode button at its top. The window grows by
    the rail's width (a column per other Vocal), so the button's left edge is
    at a fixed place. A click beside its control opens no menu, and the test
    fails on that. */
enum class Control { gear, meterMode };

constexpr int editorBaseWidth = 972;

Box controlBox (Control c, int viewWidth)
{
    if (c == Control::gear)
        return { viewWidth - 32, 9, 24, 28 };

    return { editorBaseWidth - 166, 63, viewWidth - 10 - (editorBaseWidth - 166), 22 };
}

// A place in the view that answers no click (the left of the status line at
// the foot of the window): the pointer rests there, and a click there closes
// an open menu.
constexpr int restX = 240, restY = 598;

struct Step
{
    int view;          // by the order the views were opened
    Control control;
    int button;        // 1 left, 3 right
    const char* what;
};

struct PopupCase
{
    const char* name;
    std::vector<double> roles;                  // normalized role per view: 0.5 Inst, 1.0 Vocal
    std::vector<std::pair<int, int>> places;    // where each host window opens
    std::vector<Step> beforeMove, afterMove;    // the clicks made before and after the host moves a window
    int moved;                                  // the view whose host window moves
    std::pair<int, int> moveBy;
    SizingOrder order = SizingOrder::alwaysOnSize;
};

void PrintTo (const PopupCase& c, std::ostream* os) { *os << c.name; }

class EmbeddedPopups : public X11HostTest<PopupCase>
{
protected:
    struct OpenView : HostedView
    {
        std::unique_ptr<HostWindow> host;
        int width = 0, height = 0;
        // The zoom the user gave the editor: its layout is shown that much larger.
        double zoom = 1.0;
    };

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (X11HostTest::SetUp());
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE (XTestQueryExtension (display, &event, &error, &major, &minor)) << "the X server has no XTest";
    }

    void TearDown() override
    {
        while (! views.empty())
        {
            auto& v = views.back();
            if (v.view != nullptr)
            {
                v.view->removed();
                v.view->setFrame (nullptr);
                v.view->release();
                runLoop.service (20);
            }
            v.plugin.reset();
            v.host.reset();
            views.pop_back();
        }

        X11HostTest::TearDown();
    }

    /** An instance with the given role, its view embedded in a host window of
        its own at the given place on the screen. */
    void openView (double role, int x, int y)
    {
        ASSERT_NO_FATAL_FAILURE (addInstance (role));
        ASSERT_NO_FATAL_FAILURE (showView (views.size() - 1, x, y));
    }

    /** An instance with the given role that has processed a few blocks, as a
        session loads it; its view is not open yet. */
    void addInstance (double role)
    {
        OpenView v;
        Steinberg::Vst::ParamID roleId = 0;
        ASSERT_NO_FATAL_FAILURE (makeInstance (v, roleId, role, sampleRate, blockSize));

        // The role reaches the instance in a block too, as the host's automation would.
        std::vector<std::vector<float>> audio (2, std::vector<float> ((size_t) blockSize));
        ParameterChanges changes;
        changes.queue (roleId).point (0, role);
        const auto context = makeProcessContext (sampleRate, 0, true);
        v.plugin->process (audio, blockSize, &changes, &context);
        changes.clear();
        for (int i = 1; i < 4; ++i)
        {
            const auto next = makeProcessContext (sampleRate, i * blockSize, true);
            v.plugin->process (audio, blockSize, &changes, &next);
        }

        // Kept from here on, so that the teardown closes it whatever fails next.
        views.push_back (std::move (v));
    }

    /** The view of an instance, embedded in a host window of its own at the
        given place on the screen, which answers sizes in the fixture's order.
        The host gives the view its frame, does its own work (if any; it does
        not turn its loop meanwhile), and only then attaches the view. */
    void showView (size_t index, int x, int y, const std::function<void()>& hostWorkBeforeAttach = {})
    {
        {
            auto& open = views[index];
            open.view = open.plugin->getController()->createView (Steinberg::Vst::ViewType::kEditor);
            ASSERT_NE (open.view, nullptr);
            Steinberg::ViewRect size;
            ASSERT_EQ (open.view->getSize (&size), Steinberg::kResultOk);
            open.host = std::make_unique<HostWindow> (display, runLoop, x, y, size.getWidth(), size.getHeight(), sizingOrder);
            ASSERT_EQ (open.view->setFrame (open.host.get()), Steinberg::kResultOk);
        }

        if (hostWorkBeforeAttach)
            hostWorkBeforeAttach();

        // The work may have added instances: the view is looked up again.
        auto& open = views[index];
        open.host->attaching();
        ASSERT_EQ (open.view->attached ((void*) open.host->embeddingWindow(), Steinberg::kPlatformTypeX11EmbedWindowID),
                   Steinberg::kResultOk);
        runLoop.service (600);
        updateSize (open);
    }

    void updateSize (OpenView& v)
    {
        Steinberg::ViewRect size;
        if (v.view->getSize (&size) == Steinberg::kResultOk)
        {
            v.width = size.getWidth();
            v.height = size.getHeight();
        }
    }

    /** A point of a view's layout (the editor's own coordinates) on the screen. */
    std::pair<int, int> onScreen (const OpenView& v, int x, int y) const
    {
        const auto origin = v.host->viewOrigin();
        return { origin.first + (int) std::lround (x * v.zoom), origin.second + (int) std::lround (y * v.zoom) };
    }

    /** The width of a view's layout (within a pixel): its size on the screen,
        unzoomed; the screen holds the zoomed layout in whole pixels. */
    static int layoutWidth (const OpenView& v) { return (int) std::floor (v.width / v.zoom + 1.0e-6); }

    Box controlOnScreen (OpenView& v, Control c)
    {
        // A Vocal's window widens when another Vocal opens, and every window
        // grows and shrinks with the zoom.
        updateSize (v);
        auto box = zoomed (controlBox (c, layoutWidth (v)), v.zoom);
        const auto origin = v.host->viewOrigin();
        box.x += origin.first;
        box.y += origin.second;
        return box;
    }

    /** The pointer moves there in a few steps, as a hand moves it. */
    void movePointer (int x, int y)
    {
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        Window rootReturn = 0, childReturn = 0;
        XQueryPointer (display, DefaultRootWindow (display), &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask);

        for (int i = 1; i <= 4; ++i)
        {
            XTestFakeMotionEvent (display, -1, rootX + (x - rootX) * i / 4, rootY + (y - rootY) * i / 4, CurrentTime);
            XFlush (display);
            runLoop.service (15);
        }
    }

    void press (int button, bool down)
    {
        XTestFakeButtonEvent (display, (unsigned) button, down ? True : False, CurrentTime);
        XFlush (display);
    }

    /** The menu windows on the screen now: top-level, mapped, named "menu". */
    std::vector<Box> menusOnScreen()
    {
        std::vector<Box> result;
        Window rootReturn = 0, parentReturn = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XSync (display, False);
        if (XQueryTree (display, DefaultRootWindow (display), &rootReturn, &parentReturn, &children, &count) == 0)
            return result;

        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes a;
            if (XGetWindowAttributes (display, children[i], &a) == 0 || a.map_state != IsViewable)
                continue;

            // The framework names the window after its component, in UTF-8.
            XTextProperty name {};
            if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
            {
                if (std::string ((const char*) name.value, name.nitems) == "menu")
                    result.push_back ({ a.x, a.y, a.width, a.height });
                XFree (name.value);
            }
        }

        if (children != nullptr)
            XFree (children);
        return result;
    }

    /** Whether the window's pixels show more than one colour (it has been
        painted). */
    bool showsPainting (const Box& box)
    {
        auto* image = XGetImage (display, DefaultRootWindow (display), box.x, box.y, (unsigned) box.w, (unsigned) box.h,
                                 AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;

        const auto first = XGetPixel (image, 0, 0);
        bool painted = false;
        for (int y = 0; y < box.h && ! painted; y += 2)
            for (int x = 0; x < box.w && ! painted; x += 2)
                painted = XGetPixel (image, x, y) != first;
        XDestroyImage (image);
        return painted;
    }

    /** Services the run loop until a menu is on the screen and painted; the
        seconds from `since` to then are added to the timings. */
    std::optional<Box> waitForMenu (double since, int timeoutMs = 8000)
    {
        const auto end = nowMs() + (std::uint32_t) timeoutMs;
        for (;;)
        {
            runLoop.serviceOnce();
            const auto menus = menusOnScreen();
            if (! menus.empty() && showsPainting (menus.front()))
            {
                timings.push_back (nowSeconds() - since);
                return menus.front();
            }
            if ((std::int32_t) (nowMs() - end) >= 0)
                return menus.empty() ? std::nullopt : std::optional<Box> (menus.front());
        }
    }

    /** A click at the view's resting place closes the open menu. */
    bool closeMenu (const OpenView& v)
    {
        const auto rest = onScreen (v, restX, restY);
        movePointer (rest.first, rest.second);
        press (1, true);
        runLoop.service (40);
        press (1, false);

        const auto end = nowMs() + 8000;
        for (;;)
        {
            runLoop.service (10);
            if (menusOnScreen().empty())
                return true;
            if ((std::int32_t) (nowMs() - end) >= 0)
                return false;
        }
    }

    /** The user moves to a control of a view and clicks it; its menu must
        open at the control. The pointer stays inside the view throughout. */
    void clickAndCheck (const Step& step)
    {
        auto& v = views[(size_t) step.view];
        const auto control = controlOnScreen (v, step.control);
        SCOPED_TRACE (std::string (step.what) + " of view " + std::to_string (step.view));

        ASSERT_TRUE (menusOnScreen().empty()) << "a menu was already open";
        movePointer (control.centreX(), control.centreY());
        runLoop.service (60);

        // A right click opens its menu on the press, a left click on the
        // release; the time to the menu is taken from there.
        std::optional<Box> menu;
        press (step.button, true);
        if (step.button == 3)
        {
            menu = waitForMenu (nowSeconds());
            press (step.button, false);
        }
        else
        {
            runLoop.service (40);
            press (step.button, false);
            menu = waitForMenu (nowSeconds());
        }

        ASSERT_TRUE (menu.has_value()) << "no menu opened";
        EXPECT_LE (gapBetween (*menu, control), 3)
            << "the menu at " << *menu << " is not at its control " << control
            << " (view at " << v.host->viewOrigin().first << ", " << v.host->viewOrigin().second << ")";

        EXPECT_TRUE (closeMenu (v)) << "the menu did not close";
    }

    /** The plug-in's connection to the X server among the descriptors it
        registered with the host's run loop (a local socket whose other end is
        the server's), or -1. */
    int pluginXConnection() const
    {
        for (auto& [handler, fd] : runLoop.eventHandlers())
        {
            sockaddr_un peer {};
            socklen_t length = sizeof (peer);
            if (::getpeername (fd, (sockaddr*) &peer, &length) != 0 || peer.sun_family != AF_UNIX
                || length <= sizeof (sa_family_t))
                continue;

            // The server's socket may be in the abstract namespace (a name
            // that starts with a zero byte).
            const std::string name (peer.sun_path, std::min<size_t> (length, sizeof (peer)) - sizeof (sa_family_t));
            if (name.find (".X11-unix/X") != std::string::npos)
                return fd;
        }
        return -1;
    }

    static bool hasInput (int fd)
    {
        pollfd p { fd, POLLIN, 0 };
        return ::poll (&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    }

    /** Waits, without turning the host's loop, until the X server shows a
        menu; what the plug-in sent the server has been sent. */
    std::optional<Box> menuShownByServer (int timeoutMs = 8000)
    {
        const auto end = nowMs() + (std::uint32_t) timeoutMs;
        for (;;)
        {
            const auto menus = menusOnScreen();
            if (! menus.empty())
                return menus.front();
            if ((std::int32_t) (nowMs() - end) >= 0)
                return std::nullopt;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    /** The user moves to a control and taps it at once: the X server plays
        the press and the release at the same instant, as a touchpad's
        tap-to-click sends them. The tap comes in during the host's own work
        in a turn of its loop in which the plug-in has something to handle (a
        timer's message, most often), as it does in a host whose main loop
        dispatches sources of its own. With no further input, the menu must be
        on the screen after that turn when the plug-in read the tap from its X
        connection in it although the host did not call it for the connection
        (says whether it did), and after two more turns otherwise; it must
        then be painted at its control. */
    bool tapAndCheck (const Step& step)
    {
        auto& v = views[(size_t) step.view];
        const auto control = controlOnScreen (v, step.control);
        SCOPED_TRACE (std::string ("a tap on ") + step.what + " of view " + std::to_string (step.view));

        const auto xConnection = pluginXConnection();
        EXPECT_GE (xConnection, 0) << "the plug-in registered no X connection with the host's run loop";
        if (xConnection < 0)
            return false;

        EXPECT_TRUE (menusOnScreen().empty()) << "a menu was already open";
        movePointer (control.centreX(), control.centreY());

        bool tapped = false, connectionReadyAtPoll = false;
        runLoop.hostWork = [&] (const std::vector<int>& ready)
        {
            if (tapped || ready.empty())
                return;

            XTestFakeButtonEvent (display, (unsigned) step.button, True, CurrentTime);
            XTestFakeButtonEvent (display, (unsigned) step.button, False, CurrentTime);
            XSync (display, False);

            // The host's work goes on until the server has sent them to the plug-in.
            pollfd connection { xConnection, POLLIN, 0 };
            ::poll (&connection, 1, 2000);
            tapped = true;
            connectionReadyAtPoll = std::find (ready.begin(), ready.end(), xConnection) != ready.end();
        };

        const auto end = nowMs() + 8000;
        while (! tapped && (std::int32_t) (nowMs() - end) < 0)
            runLoop.serviceOnce();
        runLoop.hostWork = nullptr;
        EXPECT_TRUE (tapped) << "the plug-in had nothing to handle for 8 s";
        if (! tapped)
            return false;

        // When the plug-in's other callbacks read the tap from its connection,
        // the host will not call the plug-in for it: the plug-in must have
        // handled it in that turn. Otherwise the host calls it for the
        // connection in its next turn.
        const bool readInOtherCallbacks = ! connectionReadyAtPoll && ! hasInput (xConnection);

        if (! readInOtherCallbacks)
        {
            runLoop.serviceOnce();
            runLoop.serviceOnce();
        }

        const auto shown = menuShownByServer();
        EXPECT_TRUE (shown.has_value())
            << (readInOtherCallbacks ? "no menu after the turn of the host's loop in which the plug-in's other callbacks "
                                       "read the tap from its X connection"
                                     : "no menu two turns of the host's loop after the tap came in");

        if (shown.has_value())
        {
            const auto menu = waitForMenu (nowSeconds());
            EXPECT_TRUE (menu.has_value() && showsPainting (*menu)) << "the menu was not painted";
            if (menu.has_value())
                EXPECT_LE (gapBetween (*menu, control), 3) << "the menu at " << *menu << " is not at its control " << control;
        }
        else
        {
            // The pointer moves (the tap is handled then) so that the next tap starts with no menu.
            movePointer (control.centreX() + 1, control.centreY());
            waitForMenu (nowSeconds());
        }

        if (! menusOnScreen().empty())
            EXPECT_TRUE (closeMenu (v)) << "the menu did not close";

        return readInOtherCallbacks;
    }

    /** The pointer comes to rest inside a view. */
    void restIn (int view)
    {
        const auto rest = onScreen (views[(size_t) view], restX, restY);
        movePointer (rest.first, rest.second);
        runLoop.service (100);
    }

    HostRunLoop runLoop;
    std::vector<OpenView> views;
    std::vector<double> timings;
    SizingOrder sizingOrder = SizingOrder::alwaysOnSize;
};
} // namespace


// The first view is opened and the pointer rests in it while the host opens
// the second one elsewhere on the screen (its window reports its bounds
// last); then each view's menus are opened by clicks on their controls. The
// host then moves a top-level window while the pointer rests in its view, and
// the menus of that view, and of the other, must open at their controls
// there.
TEST_P (EmbeddedPopups, EachMenuOpensAtItsControl)
{
    const auto& param = GetParam();

    ASSERT_NO_FATAL_FAILURE (openView (param.roles[0], param.places[0].first, param.places[0].second));
    restIn (0);

    for (size_t i = 1; i < param.roles.size(); ++i)
        ASSERT_NO_FATAL_FAILURE (openView (param.roles[i], param.places[i].first, param.places[i].second));
    runLoop.service (500);

    // The pointer goes to another view only when the next click is there.
    int pointerIn = 0;
    for (const auto& step : param.beforeMove)
    {
        if (step.view != pointerIn)
            restIn (pointerIn = step.view);
        ASSERT_NO_FATAL_FAILURE (clickAndCheck (step));
    }

    // The pointer rests in the view while its host window moves under it: the
    // view's window stays under the pointer and is told nothing.
    restIn (pointerIn = param.moved);
    auto& moved = *views[(size_t) param.moved].host;
    const auto before = moved.viewOrigin();
    moved.moveTo (before.first + param.moveBy.first, before.second - hostBarHeight + param.moveBy.second);
    runLoop.service (300);
    const auto after = moved.viewOrigin();
    ASSERT_EQ (after.first - before.first, param.moveBy.first);
    ASSERT_EQ (after.second - before.second, param.moveBy.second);

    for (const auto& step : param.afterMove)
    {
        if (step.view != pointerIn)
            restIn (pointerIn = step.view);
        ASSERT_NO_FATAL_FAILURE (clickAndCheck (step));
    }

    std::sort (timings.begin(), timings.end());
    if (! timings.empty())
    {
        const auto median = timings[timings.size() / 2];
        std::cout << "[ timing   ] click to menu on screen: median " << median * 1000.0 << " ms, longest "
                  << timings.back() * 1000.0 << " ms over " << timings.size() << " menus" << std::endl;
        RecordProperty ("clickToMenuMedianMs", std::to_string (median * 1000.0));
        RecordProperty ("clickToMenuLongestMs", std::to_string (timings.back() * 1000.0));
    }
}

// Taps on each control of the views, made until some of them came in while
// the plug-in's other callbacks (its timers' and paints' messages) ran and
// read them from its X connection: the X library reads every event that has
// come in whenever it looks for one of its own or waits for the server's
// reply, and the connection then has nothing more to read for the host to
// call the plug-in for. A host such as Ardour runs its own work between its
// poll and the plug-in's handlers, so a tap often comes in there; a held press
// does not show it (the release comes in later and wakes the host). Every
// tap's menu must be on the screen at once.
TEST_P (EmbeddedPopups, EachTapOpensItsMenuAtOnce)
{
    const auto& param = GetParam();

    for (size_t i = 0; i < param.roles.size(); ++i)
        ASSERT_NO_FATAL_FAILURE (openView (param.roles[i], param.places[i].first, param.places[i].second));
    runLoop.service (500);

    // Each control is tapped a few times; the taps go on until enough of
    // them came in during the plug-in's other callbacks (about a third of
    // them do: the control's hover highlight is being painted), within a
    // limit.
    constexpr int wantedInOtherCallbacks = 5, roundsAtLeast = 2, tapsAtMost = 200;
    int taps = 0, inOtherCallbacks = 0;

    for (int round = 0; (round < roundsAtLeast || inOtherCallbacks < wantedInOtherCallbacks) && taps < tapsAtMost; ++round)
    {
        for (const auto& step : param.beforeMove)
        {
            inOtherCallbacks += tapAndCheck (step) ? 1 : 0;
            ++taps;
            if (HasFailure())
                return;
        }
    }

    std::cout << "[ taps     ] " << taps << " taps, " << inOtherCallbacks
              << " of them read by the plug-in in its other callbacks" << std::endl;
    EXPECT_GE (inOtherCallbacks, wantedInOtherCallbacks)
        << "too few taps came in while the plug-in's other callbacks ran to show how it handles them";
}

//==============================================================================
/** The views of a session of one Inst and Vocals, in host windows that answer
    a view's new size in one of the orders hosts use. A Vocal's window grows by
    a meter column for each other Vocal; the gear, at the right end of the
    header, is the first thing a plug-in window that did not follow its host
    window cuts off. */
class WholeEditors : public EmbeddedPopups
{
protected:
    // A Vocal's meter column, with its gap, while fewer than nine other Vocals are linked.
    static constexpr int meterColumnStep = 40;
    static constexpr int editorHeight = 612;

    /** A length of the editor's layout on the screen at a zoom: the whole
        pixels that hold it (the framework scales the editor in floats). */
    static int zoomedSize (int layoutLength, double zoom)
    {
        return (int) std::ceil ((float) layoutLength * (float) zoom);
    }

    /** Every view's size, its host window's embedding window and the
        plug-in's own window in it (as the X server has them) are the
        editor's whole size: the base width and a column per other Vocal, by
        the window's height, at the view's zoom. */
    void expectWholeEditors (int otherVocals, const std::string& when)
    {
        SCOPED_TRACE (when);
        for (size_t i = 0; i < views.size(); ++i)
        {
            auto& v = views[i];
            const bool vocal = GetParam().roles[i] > 0.75;
            const int wanted = zoomedSize (editorBaseWidth + (vocal ? otherVocals * meterColumnStep : 0), v.zoom);
            ASSERT_NO_FATAL_FAILURE (expectSizes (i, wanted, zoomedSize (editorHeight, v.zoom), when));
        }
    }

    /** A view's size, its host window's embedding window and the plug-in's
        own window in it (as the X server has them) are the given size. */
    void expectSizes (size_t i, int wanted, int wantedHeight, const std::string& when)
    {
        auto& v = views[i];
        const bool vocal = GetParam().roles[i] > 0.75;

        Steinberg::ViewRect size;
        ASSERT_EQ (v.view->getSize (&size), Steinberg::kResultOk);
        const auto host = v.host->embeddingSize();
        const auto embedded = v.host->embeddedSizes();
        ASSERT_EQ (embedded.size(), 1u) << "view " << i << ": the host window holds no plug-in window, or several";

        std::cout << "[ sizes    ] " << toString (v.host->sizingOrder()) << ", " << when << ", view " << i
                  << (vocal ? " (Vocal)" : " (Inst)") << " at " << std::lround (v.zoom * 100.0)
                  << "%: getSize " << size.getWidth() << " x " << size.getHeight()
                  << ", host window " << host.first << " x " << host.second << ", plug-in window "
                  << embedded[0].first << " x " << embedded[0].second << std::endl;

        EXPECT_EQ (size.getWidth(), wanted) << "view " << i;
        EXPECT_EQ (size.getHeight(), wantedHeight) << "view " << i;
        EXPECT_EQ ((int) host.first, wanted) << "view " << i << ": the host window";
        EXPECT_EQ ((int) host.second, wantedHeight) << "view " << i << ": the host window";
        EXPECT_EQ ((int) embedded[0].first, wanted) << "view " << i << ": the plug-in's window";
        EXPECT_EQ ((int) embedded[0].second, wantedHeight) << "view " << i << ": the plug-in's window";
    }

    /** Every call of a view on its host window's frame came on the host's UI
        thread, once the view was attached. */
    void expectFrameCallsOnTheHostsThread()
    {
        for (size_t i = 0; i < views.size(); ++i)
        {
            int calls = 0;
            for (const auto& call : views[i].host->frameCalls())
            {
                ++calls;
                EXPECT_TRUE (call.thread == views[i].host->uiThread())
                    << "view " << i << " asked its host for " << call.width << " x " << call.height
                    << " from a thread other than the host's UI thread";
                EXPECT_TRUE (call.afterAttached)
                    << "view " << i << " asked its host for " << call.width << " x " << call.height << " before it was attached";
            }
            std::cout << "[ frame    ] view " << i << ": " << calls << " resize requests" << std::endl;
        }
    }

    void clickEach (const std::vector<Step>& steps)
    {
        for (const auto& step : steps)
        {
            restIn (step.view);
            ASSERT_NO_FATAL_FAILURE (clickAndCheck (step));
        }
    }

    /** The user takes a view's zoom grip (the editor's bottom-right corner,
        where it is at the view's zoom now), drags it by the given distance on
        the screen and lets it go; `whileHeld` runs before the release. */
    void dragZoomGrip (int view, int dx, int dy, const std::function<void()>& whileHeld)
    {
        auto& v = views[(size_t) view];
        updateSize (v);
        const auto grip = onScreen (v, layoutWidth (v) - gripSize / 2, editorHeight - gripSize / 2);
        movePointer (grip.first, grip.second);
        runLoop.service (60);

        press (1, true);
        runLoop.service (40);
        movePointer (grip.first + dx, grip.second + dy);
        runLoop.service (300);
        if (whileHeld)
            whileHeld();
        press (1, false);
        runLoop.service (500);
    }

    static constexpr int gripSize = 14;

    // The settings menu's rows (and its submenus'), in the editor's layout
    // and shown at the view's zoom: below a border, each row as high as the
    // next. UI Zoom is the fifth row; its submenu opens with a header that
    // shows the zoom (half again as high as a row), then the presets from 50%.
    static constexpr int menuBorder = 6, menuRowHeight = 28, uiZoomRow = 4;
    static constexpr int zoomMenuHeader = menuRowHeight * 3 / 2;

    /** Where a row of a menu of a view is on the screen (its middle), below
        a header of the given height. */
    static std::pair<int, int> menuRow (const OpenView& v, const Box& menu, int header, int row)
    {
        return { menu.centreX(),
                 menu.y + (int) std::lround ((menuBorder + header + menuRowHeight * row + menuRowHeight / 2) * v.zoom) };
    }

    /** The user clicks a view's gear, goes down its settings menu to UI Zoom,
        across into the submenu that opens, and clicks a preset there. */
    void zoomThroughGearMenu (int view, int presetRow, const std::string& preset)
    {
        auto& v = views[(size_t) view];
        SCOPED_TRACE ("UI Zoom, " + preset + ", in the gear's menu of view " + std::to_string (view));
        restIn (view);
        ASSERT_TRUE (menusOnScreen().empty()) << "a menu was already open";

        const auto gear = controlOnScreen (v, Control::gear);
        movePointer (gear.centreX(), gear.centreY());
        runLoop.service (60);
        press (1, true);
        runLoop.service (40);
        press (1, false);
        const auto menu = waitForMenu (nowSeconds());
        ASSERT_TRUE (menu.has_value()) << "no menu opened";

        const auto zoomItem = menuRow (v, *menu, 0, uiZoomRow);
        movePointer (zoomItem.first, zoomItem.second);

        std::optional<Box> submenu;
        const auto end = nowMs() + 8000;
        while (! submenu.has_value() && (std::int32_t) (nowMs() - end) < 0)
        {
            runLoop.service (20);
            for (const auto& m : menusOnScreen())
                if (m.x != menu->x || m.y != menu->y)
                    submenu = m;
        }
        ASSERT_TRUE (submenu.has_value()) << "the UI Zoom item opened no submenu";

        // Across along the item's row first, as a hand goes into a submenu.
        movePointer (submenu->centreX(), zoomItem.second);
        runLoop.service (60);
        const auto item = menuRow (v, *submenu, zoomMenuHeader, presetRow);
        movePointer (item.first, item.second);
        runLoop.service (100);
        press (1, true);
        runLoop.service (40);
        press (1, false);

        const auto closed = nowMs() + 8000;
        while (! menusOnScreen().empty() && (std::int32_t) (nowMs() - closed) < 0)
            runLoop.service (20);
        ASSERT_TRUE (menusOnScreen().empty()) << "the menus did not close on the click on " << preset;
        runLoop.service (500);
    }
};

// A session of a Vocal, an Inst and another Vocal is opened. The host gives
// the first Vocal's view its frame, then loads the other instances before it
// attaches the view; the view, on the framework's own message thread until a
// view is attached, learns of the other Vocal and widens meanwhile. The other
// views are then shown one by one. Every view must show its whole editor, its
// gear's menus must open by clicks on it, and every call of a view on its
// host's frame must come on the host's thread once the view is attached.
// Then a third Vocal joins, and every Vocal's window grows by a column once
// more.
TEST_P (WholeEditors, EachViewShowsItsWholeEditor)
{
    const auto& param = GetParam();
    sizingOrder = param.order;

    const auto vocalsAmong = [&] (size_t count)
    {
        return (int) std::count_if (param.roles.begin(), param.roles.begin() + (long) count, [] (double r) { return r > 0.75; });
    };

    const auto session = param.roles.size() - 1;
    ASSERT_NO_FATAL_FAILURE (addInstance (param.roles[0]));
    bool widenedBeforeAttached = false;
    ASSERT_NO_FATAL_FAILURE (showView (0, param.places[0].first, param.places[0].second, [&]
    {
        Steinberg::ViewRect before;
        ASSERT_EQ (views[0].view->getSize (&before), Steinberg::kResultOk);
        for (size_t i = 1; i < session; ++i)
            ASSERT_NO_FATAL_FAILURE (addInstance (param.roles[i]));

        // The view widens on a tick of the editor's timer.
        const auto start = nowMs();
        while (! widenedBeforeAttached && (std::int32_t) (nowMs() - start) < 5000)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            Steinberg::ViewRect now;
            widenedBeforeAttached = views[0].view->getSize (&now) == Steinberg::kResultOk && now.getWidth() > before.getWidth();
        }
    }));
    EXPECT_TRUE (widenedBeforeAttached) << "the first Vocal's view did not learn of the other Vocal before it was attached";

    for (size_t i = 1; i < session; ++i)
        ASSERT_NO_FATAL_FAILURE (showView (i, param.places[i].first, param.places[i].second));
    runLoop.service (500);

    ASSERT_NO_FATAL_FAILURE (expectWholeEditors (vocalsAmong (session) - 1, "the session opened"));
    ASSERT_NO_FATAL_FAILURE (clickEach (param.beforeMove));

    ASSERT_NO_FATAL_FAILURE (openView (param.roles.back(), param.places.back().first, param.places.back().second));
    runLoop.service (500);

    ASSERT_NO_FATAL_FAILURE (expectWholeEditors (vocalsAmong (param.roles.size()) - 1, "another Vocal joined"));
    ASSERT_NO_FATAL_FAILURE (clickEach (param.afterMove));

    expectFrameCallsOnTheHostsThread();
}

// A session of a Vocal, an Inst and another Vocal is opened, and the user
// zooms the first Vocal's window with its grip, then the other Vocal's down
// below the size it opened at with the UI Zoom item of its gear's menu, then
// the first back with the grip. The dragged window follows the grip while it
// is held; at the release, and at the menu's click, every window takes the
// zoom (the windows share it).
// Each view must show its whole editor at every zoom (the plug-in's window,
// its host window and the size the view reports), and a click on each gear,
// which moves with the zoom, must open its menu. A host in the SDK's order
// calls onSize for a smaller size, as for a larger one, only when the view
// reports another size than the one it asked for. The test ends at 100%, the
// zoom the windows of the program's other tests open at.
TEST_P (WholeEditors, EachViewFollowsTheZoom)
{
    const auto& param = GetParam();
    sizingOrder = param.order;

    constexpr size_t session = 3;
    for (size_t i = 0; i < session; ++i)
        ASSERT_NO_FATAL_FAILURE (openView (param.roles[i], param.places[i].first, param.places[i].second));
    runLoop.service (500);

    const int otherVocals
        = (int) std::count_if (param.roles.begin(), param.roles.begin() + (long) session, [] (double r) { return r > 0.75; }) - 1;
    ASSERT_EQ (otherVocals, 1);
    ASSERT_NO_FATAL_FAILURE (expectWholeEditors (otherVocals, "the session opened"));

    // The zoom is the mean of the growth of the window's width and height
    // under the grip, in steps of half a percent; the dragged Vocal's window
    // is 1012 x 612 at 100%, the Inst's 972 x 612.
    struct Zooming
    {
        int view;
        int dx, dy;        // a drag of the grip by this much, or
        int preset;        // a click on this preset (from 1: 50%, 75%, ...) of the gear's UI Zoom submenu
        double zoom;
        const char* what;
    };
    const Zooming zoomings[] {
        { 0, 101, 61, 0, 1.1, "zoomed to 110% with the grip" },      // (1113 / 1012 + 673 / 612) / 2: 1114 x 674
        { 2, 0, 0, 2, 0.75, "zoomed down to 75% in the gear's menu" },
        { 0, 253, 153, 0, 1.0, "zoomed back to 100% with the grip" }, // 0.75 (1012 / 759 + 612 / 459) / 2
    };
    const std::vector<Step> gears {
        { 0, Control::gear, 1, "the gear's settings menu" },
        { 1, Control::gear, 3, "the gear's measurement-mode menu" },
        { 2, Control::gear, 1, "the gear's settings menu" },
    };

    for (const auto& z : zoomings)
    {
        SCOPED_TRACE (z.what);
        if (z.preset > 0)
        {
            const auto label = std::to_string (std::lround (z.zoom * 100.0)) + "%";
            ASSERT_NO_FATAL_FAILURE (zoomThroughGearMenu (z.view, z.preset - 1, label));
        }
        else
        {
            ASSERT_NO_FATAL_FAILURE (dragZoomGrip (z.view, z.dx, z.dy, [&]
            {
                views[(size_t) z.view].zoom = z.zoom;
                expectWholeEditors (otherVocals, std::string (z.what) + ", the grip held");
            }));
        }

        for (auto& v : views)
            v.zoom = z.zoom;
        ASSERT_NO_FATAL_FAILURE (expectWholeEditors (otherVocals, z.what));
        ASSERT_NO_FATAL_FAILURE (clickEach (gears));
    }

    expectFrameCallsOnTheHostsThread();
}

const std::vector<Step> sessionClicks {
    { 0, Control::gear, 3, "the gear's measurement-mode menu" },
    { 0, Control::gear, 1, "the gear's settings menu" },
    { 2, Control::gear, 1, "the gear's settings menu" },
    { 2, Control::meterMode, 1, "the meter-mode menu" },
    { 1, Control::gear, 1, "the gear's settings menu" },
};

const std::vector<Step> clicksAfterAnotherVocal {
    { 0, Control::gear, 1, "the gear's settings menu" },
    { 3, Control::gear, 3, "the gear's measurement-mode menu" },
    { 2, Control::gear, 3, "the gear's measurement-mode menu" },
};

PopupCase sizingCase (const char* name, SizingOrder order)
{
    PopupCase c { name, { 1.0, 0.5, 1.0, 1.0 }, { { 40, 40 }, { 1200, 40 }, { 2400, 40 }, { 40, 1000 } },
                  sessionClicks, clicksAfterAnotherVocal, 0, { 0, 0 } };
    c.order = order;
    return c;
}

INSTANTIATE_TEST_SUITE_P (HostSizingOrders, WholeEditors,
    ::testing::Values (sizingCase ("AlwaysOnSize", SizingOrder::alwaysOnSize),
                       sizingCase ("OnSizeWhenGetSizeDiffers", SizingOrder::onSizeWhenGetSizeDiffers),
                       sizingCase ("GetSizeFirstOnSizeWhenItDiffers", SizingOrder::onSizeWhenGetSizeDiffersAskedFirst),
                       sizingCase ("NeverOnSize", SizingOrder::neverOnSize)),
    [] (const ::testing::TestParamInfo<PopupCase>& info) { return std::string (info.param.name); });

//==============================================================================
/** A Vocal in a host window that does not take every size its view asks for,
    beside views in host windows that do. */
class HostsLastWord : public WholeEditors
{
protected:
    /** The host closes the view opened last and destroys its instance, as a
        user who removes the plug-in from its track. */
    void closeLastInstance()
    {
        auto& v = views.back();
        v.view->removed();
        v.view->setFrame (nullptr);
        v.view->release();
        v.view = nullptr;
        runLoop.service (20);
        v.plugin.reset();
        v.host.reset();
        views.pop_back();
    }

    /** Services the host's loop until the view has asked its host for the
        given width (in a call after the first `after` calls), for 8 s at most;
        says whether it did. */
    bool waitForRequest (size_t view, int width, size_t after)
    {
        const auto end = nowMs() + 8000;
        for (;;)
        {
            const auto calls = views[view].host->frameCalls();
            for (size_t c = after; c < calls.size(); ++c)
                if (calls[c].width == width)
                    return true;
            if ((std::int32_t) (nowMs() - end) >= 0)
                return false;
            runLoop.service (20);
        }
    }
};

// A Vocal is opened in a host window that answers its view in the case's
// order: a window whose largest size is a lone Vocal's width (the host calls
// onSize with the size it gives and accepts), or a host that refuses every
// new size. An Inst and another Vocal are opened next, each in a host window
// that takes every size. When the other Vocal links, the first Vocal's
// editor widens by a meter column and its view asks its host for the wider
// window. The host's answer is the last word: the first Vocal's plug-in
// window and the size its view reports must stay the host window's size, and
// the view must not go on asking; the other views show their whole editors.
// When the other Vocal's instance is closed, the first Vocal's editor
// narrows to its host window's size again: every view shows its whole
// editor, and a click on each gear opens its menu.
TEST_P (HostsLastWord, ThePluginWindowKeepsTheHostWindowsSize)
{
    const auto& param = GetParam();
    const int widened = editorBaseWidth + meterColumnStep;

    sizingOrder = param.order;
    ASSERT_NO_FATAL_FAILURE (openView (param.roles[0], param.places[0].first, param.places[0].second));
    sizingOrder = SizingOrder::alwaysOnSize;
    runLoop.service (300);
    ASSERT_NO_FATAL_FAILURE (expectWholeEditors (0, "the first Vocal alone"));

    const auto callsBefore = views[0].host->frameCalls().size();
    for (size_t i = 1; i < param.roles.size(); ++i)
        ASSERT_NO_FATAL_FAILURE (openView (param.roles[i], param.places[i].first, param.places[i].second));
    ASSERT_TRUE (waitForRequest (0, widened, callsBefore))
        << "the first Vocal's view did not ask its host for a wider window when the other Vocal linked";
    runLoop.service (500);

    {
        const std::string when = "the other Vocal linked";
        SCOPED_TRACE (when);
        ASSERT_NO_FATAL_FAILURE (expectSizes (0, clampingHostLargestWidth, editorHeight, when));
        ASSERT_NO_FATAL_FAILURE (expectSizes (1, editorBaseWidth, editorHeight, when));
        ASSERT_NO_FATAL_FAILURE (expectSizes (2, widened, editorHeight, when));
    }

    const auto callsAfterAnswer = views[0].host->frameCalls().size();
    runLoop.service (500);
    EXPECT_EQ (views[0].host->frameCalls().size(), callsAfterAnswer)
        << "the first Vocal's view went on asking its host for sizes after the host's answer";

    ASSERT_NO_FATAL_FAILURE (closeLastInstance());
    ASSERT_TRUE (waitForRequest (0, editorBaseWidth, callsAfterAnswer))
        << "the first Vocal's view did not ask its host for its narrower window when the other Vocal was closed";
    runLoop.service (500);

    ASSERT_NO_FATAL_FAILURE (expectWholeEditors (0, "the other Vocal closed"));
    ASSERT_NO_FATAL_FAILURE (clickEach ({
        { 0, Control::gear, 1, "the gear's settings menu" },
        { 0, Control::meterMode, 1, "the meter-mode menu" },
        { 1, Control::gear, 3, "the gear's measurement-mode menu" },
    }));

    expectFrameCallsOnTheHostsThread();
}

PopupCase lastWordCase (const char* name, SizingOrder order)
{
    PopupCase c { name, { 1.0, 0.5, 1.0 }, { { 40, 40 }, { 1200, 40 }, { 2400, 40 } }, {}, {}, 0, { 0, 0 } };
    c.order = order;
    return c;
}

INSTANTIATE_TEST_SUITE_P (HostSizingOrders, HostsLastWord,
    ::testing::Values (lastWordCase ("ClampsToItsLargestSize", SizingOrder::clampsToItsLargestSize),
                       lastWordCase ("Refuses", SizingOrder::refuses)),
    [] (const ::testing::TestParamInfo<PopupCase>& info) { return std::string (info.param.name); });

const std::vector<Step> instAndVocalBefore {
    { 0, Control::gear, 3, "the gear's measurement-mode menu" },
    { 0, Control::gear, 1, "the gear's settings menu" },
    { 1, Control::gear, 3, "the gear's measurement-mode menu" },
    { 1, Control::meterMode, 1, "the meter-mode menu" },
    { 1, Control::gear, 1, "the gear's settings menu" },
};

const std::vector<Step> instAndVocalAfter {
    { 1, Control::gear, 3, "the gear's measurement-mode menu" },
    { 1, Control::meterMode, 1, "the meter-mode menu" },
    { 1, Control::gear, 1, "the gear's settings menu" },
    { 0, Control::gear, 3, "the gear's measurement-mode menu" },
    { 0, Control::gear, 1, "the gear's settings menu" },
};

const std::vector<Step> twoVocalsBefore {
    { 0, Control::gear, 3, "the gear's measurement-mode menu" },
    { 0, Control::meterMode, 1, "the meter-mode menu" },
    { 1, Control::gear, 3, "the gear's measurement-mode menu" },
    { 1, Control::gear, 1, "the gear's settings menu" },
};

const std::vector<Step> twoVocalsAfter {
    { 0, Control::gear, 3, "the gear's measurement-mode menu" },
    { 0, Control::gear, 1, "the gear's settings menu" },
    { 0, Control::meterMode, 1, "the meter-mode menu" },
    { 1, Control::meterMode, 1, "the meter-mode menu" },
    { 1, Control::gear, 3, "the gear's measurement-mode menu" },
};

INSTANTIATE_TEST_SUITE_P (HostWindows, EmbeddedPopups,
    ::testing::Values (PopupCase { "InstAndVocalTheVocalMoves", { 0.5, 1.0 }, { { 60, 80 }, { 1700, 1000 } },
                                   instAndVocalBefore, instAndVocalAfter, 1, { 170, 140 } },
                       PopupCase { "TwoVocalsTheFirstMoves", { 1.0, 1.0 }, { { 1800, 60 }, { 120, 1100 } },
                                   twoVocalsBefore, twoVocalsAfter, 0, { -150, 140 } }),
    [] (const ::testing::TestParamInfo<PopupCase>& info) { return std::string (info.param.name); });
