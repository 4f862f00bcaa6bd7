#pragma once

// What a host on X11 gives the views of the built bundle, for the programs
// that show them: an X server of the program's own with a settings folder of
// its own, the host's run loop (Steinberg::Linux::IRunLoop) that drives the
// plug-in's descriptors and timers, the frame a view is attached in, and a
// fixture that connects to the server and makes the instances.

#include "BundleFactory.h"

#include <pluginterfaces/gui/iplugview.h>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qvntest
{
/** Milliseconds of a steady clock; compared by their difference, so that the
    wrap of the 32 bits does no harm. */
inline std::uint32_t nowMs()
{
    return (std::uint32_t) std::chrono::duration_cast<std::chrono::milliseconds> (
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

//==============================================================================
/** Xvfb on a display it picks itself (-displayfd), with a screen of the given
    size, and a settings folder of the program's own (a temporary folder whose
    name starts with `folderPrefix`) in which the plug-in's update check is
    off. A failure is reported, not thrown, and `display` stays negative: the
    fixtures check it. */
class XServerAndSettings : public ::testing::Environment
{
public:
    XServerAndSettings (std::string folderPrefix, int screenWidth, int screenHeight)
        : prefix (std::move (folderPrefix)), width (screenWidth), height (screenHeight)
    {
    }

    void SetUp() override
    {
        std::string folder = "/tmp/" + prefix + "_XXXXXX";
        if (::mkdtemp (folder.data()) == nullptr)
        {
            ADD_FAILURE() << "no settings folder";
            return;
        }
        configHome = folder;
        ::mkdir ((configHome + "/Quorvane").c_str(), 0700);
        std::ofstream (configHome + "/Quorvane/Quorvane.settings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
               "  <VALUE name=\"updateChecksEnabled\" val=\"0\"/>\n"
               "  <VALUE name=\"editorZoom\" val=\"1\"/>\n</PROPERTIES>\n";
        ::setenv ("XDG_CONFIG_HOME", configHome.c_str(), 1);

        int fds[2];
        if (::pipe (fds) != 0)
        {
            ADD_FAILURE() << "no pipe";
            return;
        }

        const auto fdText = std::to_string (fds[1]);
        const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
        std::vector<std::string> args { "Xvfb", "-displayfd", fdText, "-screen", "0", screen, "-nolisten", "tcp", "-noreset" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        if (::posix_spawnp (&serverPid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0)
            serverPid = -1;
        ::close (fds[1]);

        std::string number;
        char c = 0;
        while (serverPid > 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (fds[0]);

        if (number.empty() || number.find_first_not_of ("0123456789") != std::string::npos)
        {
            ADD_FAILURE() << "no X server could be started";
            return;
        }

        display = std::stoi (number);
        ::setenv ("DISPLAY", (":" + number).c_str(), 1);

        // The framework sets window properties through atoms it only looks
        // up, which a bare server has not made yet: make them.
        if (auto* d = XOpenDisplay (nullptr))
        {
            for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS",
                                "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_CLOSE",
                                "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ICON", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING" })
                XInternAtom (d, name, False);
            XCloseDisplay (d);
        }
    }

    void TearDown() override
    {
        if (serverPid > 0)
        {
            ::kill (serverPid, SIGTERM);
            int status = 0;
            ::waitpid (serverPid, &status, 0);
        }

        if (! configHome.empty())
            std::system (("rm -rf '" + configHome + "'").c_str());
    }

    static inline int display = -1;

private:
    std::string prefix;
    int width, height;
    pid_t serverPid = -1;
    std::string configHome;
};

//==============================================================================
/** The host's run loop, which a host such as Ardour shares between every
    plug-in view: it records what the plug-in registers and, when serviced,
    calls the event handlers whose descriptors are readable and the timers
    that are due, on the calling thread (the host's UI thread). */
class HostRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    using Registrations = std::set<std::pair<Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor>>;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Linux::IRunLoop_iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown_iid))
        {
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Owned by the test, which outlives every view.
    Steinberg::uint32 PLUGIN_API addRef() override  { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* h,
                                                        Steinberg::Linux::FileDescriptor fd) override
    {
        if (h == nullptr)
            return Steinberg::kInvalidArgument;
        handlers.insert ({ h, fd });
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* h) override
    {
        for (auto it = handlers.begin(); it != handlers.end();)
            it = it->first == h ? handlers.erase (it) : std::next (it);
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* h, Steinberg::Linux::TimerInterval ms) override
    {
        if (h == nullptr)
            return Steinberg::kInvalidArgument;
        timers[h] = { (std::uint32_t) std::max<Steinberg::Linux::TimerInterval> (ms, 1), nowMs() + (std::uint32_t) ms };
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* h) override
    {
        timers.erase (h);
        return Steinberg::kResultOk;
    }

    /** The host's own work in each turn of its loop, between its poll and the
        plug-in's handlers, given the plug-in's descriptors the poll found
        ready. A host such as Ardour dispatches its own sources (its windows'
        events, its redraws) in the same turn of its main loop as the
        plug-in's, so time passes there, and input comes in, after the poll
        and before the plug-in's handlers run. */
    std::function<void (const std::vector<int>& readyDescriptors)> hostWork;

    const Registrations& eventHandlers() const { return handlers; }

    std::set<Steinberg::Linux::ITimerHandler*> timerHandlers() const
    {
        std::set<Steinberg::Linux::ITimerHandler*> result;
        for (auto& t : timers)
            result.insert (t.first);
        return result;
    }

    /** Services the loop once, waiting at most a few milliseconds for input. */
    void serviceOnce()
    {
        std::vector<pollfd> fds;
        const Registrations ready (handlers);
        for (auto& h : ready)
            fds.push_back ({ h.second, POLLIN, 0 });

        if (fds.empty())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        else
            ::poll (fds.data(), (nfds_t) fds.size(), 2);

        if (hostWork)
        {
            std::vector<int> readyDescriptors;
            for (auto& p : fds)
                if ((p.revents & POLLIN) != 0)
                    readyDescriptors.push_back (p.fd);

            // A copy: the work may replace itself.
            auto work = hostWork;
            work (readyDescriptors);
        }

        size_t i = 0;
        for (auto& h : ready)
        {
            // A handler may unregister (and register again) from inside a callback.
            if ((fds[i++].revents & POLLIN) != 0 && handlers.count (h) > 0)
                h.first->onFDIsSet (h.second);
        }

        const auto now = nowMs();
        const auto due = timers;
        for (auto& [handler, timer] : due)
        {
            auto mine = timers.find (handler);
            if (mine != timers.end() && (std::int32_t) (now - mine->second.next) >= 0)
            {
                mine->second.next = now + mine->second.interval;
                handler->onTimer();
            }
        }
    }

    /** Services the loop for a while, as a host's UI thread does. */
    void service (int milliseconds)
    {
        const auto end = nowMs() + (std::uint32_t) milliseconds;
        do
            serviceOnce();
        while ((std::int32_t) (nowMs() - end) < 0);
    }

private:
    struct Timer
    {
        std::uint32_t interval, next;
    };

    Registrations handlers;
    std::map<Steinberg::Linux::ITimerHandler*, Timer> timers;
};

//==============================================================================
/** The frame of a host window: it answers for the host's run loop (when it
    has one; a host may give a view a frame without one first) and resizes
    the view on request. A host window with windows of its own to resize
    overrides resizeView. */
class HostFrame : public Steinberg::IPlugFrame
{
public:
    explicit HostFrame (HostRunLoop* loop) : runLoop (loop) {}
    virtual ~HostFrame() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IPlugFrame_iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown_iid))
        {
            *obj = static_cast<Steinberg::IPlugFrame*> (this);
            return Steinberg::kResultOk;
        }
        if (runLoop != nullptr && Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Linux::IRunLoop_iid))
            return runLoop->queryInterface (iid, obj);

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Owned by the test, which outlives every view.
    Steinberg::uint32 PLUGIN_API addRef() override  { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* size) override
    {
        return view != nullptr && size != nullptr ? view->onSize (size) : Steinberg::kInvalidArgument;
    }

private:
    HostRunLoop* runLoop;
};

//==============================================================================
/** An instance of the bundle and the view the host made of it (none yet
    while it is null). */
struct HostedView
{
    std::unique_ptr<RawVst3Plugin> plugin;
    Steinberg::IPlugView* view = nullptr;
};

/** A fixture of views of the bundle on the program's X server: a connection
    to the server and the bundle's factory, checked before each test. A
    fixture that overrides TearDown calls this one's last, once its windows
    are gone, as they need the connection. */
template <typename Case>
class X11HostTest : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        ASSERT_GE (XServerAndSettings::display, 0) << "no X server";
        factory = bundleFactory();
        ASSERT_NE (factory, nullptr);
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    /** The view's instance, prepared to process, its controller given the
        normalized role; `roleId` is set to the role parameter's id. */
    void makeInstance (HostedView& v, Steinberg::Vst::ParamID& roleId, double role, double sampleRate, int blockSize)
    {
        v.plugin = std::make_unique<RawVst3Plugin> (*factory);
        ASSERT_TRUE (v.plugin->isValid());
        ASSERT_TRUE (v.plugin->prepare (sampleRate, blockSize));

        const auto id = v.plugin->findParameter ("Role");
        ASSERT_TRUE (id.has_value());
        roleId = *id;
        v.plugin->getController()->setParamNormalized (roleId, role);
    }

    Steinberg::IPluginFactory* factory = nullptr;
    Display* display = nullptr;
};
} // namespace qvntest
