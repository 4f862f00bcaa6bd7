#pragma once

// An X server of the test program's own (Xvfb, no window manager: see below)
// and a reader for the window dumps that xwd writes.

#include "settings/AppSettings.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace qvn::test
{
//==============================================================================
/** An X server of its own for this test program. */
class XServer : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The plug-in keeps its zoom and update bookkeeping in the user's
        // settings file: these windows use a home folder of their own.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("qvn_editor_window_home_" + juce::String (::getpid()));
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        AppSettings::get().setUpdateChecksEnabled (false);
        AppSettings::get().setEditorZoom (1.0);

        startServer();

        // A failure here is reported, not thrown: a fatal failure in a test
        // environment makes every test of the program "skipped", which a test
        // runner counts as passed. The window fixtures check `display` instead.
        if (display < 0)
        {
            ADD_FAILURE() << "no X server could be started";
            return;
        }
        ::setenv ("DISPLAY", (":" + juce::String (display)).toRawUTF8(), 1);

        // The framework sets some window properties through atoms it only
        // looks up, which a bare server has not made yet (a desktop session
        // would have): make them, so no request names atom 0. They exist on
        // the server before any window of the test does.
        if (! internAtoms())
            ADD_FAILURE() << "the window atoms could not be made on the X server";

        // No window manager runs: the window tests are written for X's own
        // focus rule, under which a window keeps the keyboard focus it takes
        // (the framework takes it when a window comes to the front or is
        // clicked). One that stays (evilwm -fn fixed) moves the focus away as
        // windows come and go, and the framework's menus and tooltips then
        // close or stay hidden; evilwm started without a font it can load
        // ends before it manages any window, and all it leaves are the atoms
        // made above.
    }

    void TearDown() override
    {
        if (xvfb != nullptr)
            stopServer();
        xvfb.reset();
    }

    static inline int display = -1;

private:
    /** Makes the atoms the framework's window code looks up without making
        them (and those a window manager makes) and says whether the server
        then knows every one of them. The X library is loaded at run time, as
        the framework does, so its macros stay out of the test programs. */
    static bool internAtoms()
    {
        std::vector<std::string> names { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "WM_COLORMAP_WINDOWS", "_MOTIF_WM_HINTS", "_NET_SUPPORTED", "_NET_CLIENT_LIST",
                                  "_NET_CLIENT_LIST_STACKING", "_NET_NUMBER_OF_DESKTOPS", "_NET_DESKTOP_GEOMETRY",
                                  "_NET_DESKTOP_VIEWPORT", "_NET_CURRENT_DESKTOP", "_NET_ACTIVE_WINDOW", "_NET_WORKAREA",
                                  "_NET_SUPPORTING_WM_CHECK", "_NET_CLOSE_WINDOW", "_NET_MOVERESIZE_WINDOW",
                                  "_NET_RESTACK_WINDOW", "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS", "_NET_WM_PING",
                                  "_NET_WM_NAME", "_NET_WM_DESKTOP", "_NET_WM_PID", "_NET_WM_ICON", "_NET_WM_WINDOW_TYPE",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DESKTOP",
                                  "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_FOCUSED",
                                  "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_STATE_ABOVE", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE",
                                  "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE",
                                  "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                  "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_CHANGE_DESKTOP", "UTF8_STRING" };

        juce::DynamicLibrary x11;
        if (! x11.open ("libX11.so.6"))
            return false;
        using OpenDisplay = void* (*) (const char*);
        using InternAtoms = int (*) (void*, char**, int, int, unsigned long*);
        using CloseDisplay = int (*) (void*);
        auto openDisplay = reinterpret_cast<OpenDisplay> (x11.getFunction ("XOpenDisplay"));
        auto xInternAtoms = reinterpret_cast<InternAtoms> (x11.getFunction ("XInternAtoms"));
        auto closeDisplay = reinterpret_cast<CloseDisplay> (x11.getFunction ("XCloseDisplay"));
        if (openDisplay == nullptr || xInternAtoms == nullptr || closeDisplay == nullptr)
            return false;

        std::vector<char*> cNames;
        for (auto& n : names)
            cNames.push_back (n.data());

        // Made on one connection, then looked up (without making) on a second
        // once the first has closed: the server keeps them for the framework's
        // own connection (it would drop them on a reset, which -noreset rules out).
        std::vector<unsigned long> made (cNames.size()), found (cNames.size());
        for (auto* atoms : { &made, &found })
        {
            auto* connection = openDisplay (nullptr);
            if (connection == nullptr)
                return false;
            xInternAtoms (connection, cNames.data(), (int) cNames.size(), atoms == &found ? 1 : 0, atoms->data());
            closeDisplay (connection);
        }
        return std::find (found.begin(), found.end(), 0ul) == found.end();
    }

    /** Starts Xvfb on a display it picks itself: it takes the first one whose
        lock is free (or left by a server that has gone) and writes its number
        once it accepts connections, so test programs running side by side
        never race for one. A key repeats only after a minute: a typing tool
        that a busy machine holds between a key's press and release would
        otherwise type it again. */
    void startServer()
    {
        for (int attempt = 0; attempt < 3 && display < 0; ++attempt)
        {
            auto server = std::make_unique<juce::ChildProcess>();
            if (! server->start (juce::StringArray { "Xvfb", "-displayfd", "1", "-screen", "0", "2400x1600x24",
                                                     "-nolisten", "tcp", "-noreset", "-ardelay", "60000" },
                                   juce::ChildProcess::wantStdOut))
                continue;

            // One byte at a time: a larger read would wait for more than the
            // server ever writes.
            juce::String number;
            char c = 0;
            while (server->readProcessOutput (&c, 1) == 1 && c != '\n')
                number += juce::String::charToString ((juce::juce_wchar) (juce::uint8) c);

            const int n = number.trim().getIntValue();
            if (number.trim().containsOnly ("0123456789") && number.trim().isNotEmpty() && server->isRunning())
            {
                display = n;
                xvfb = std::move (server);
            }
            else
            {
                server->kill();
            }
        }
    }

    /** Ends the server so that it removes its lock and socket (a killed one
        leaves them behind in /tmp); kills it when it does not end in time. */
    void stopServer()
    {
        const auto lock = juce::File ("/tmp/.X" + juce::String (display) + "-lock");
        const auto pid = lock.loadFileAsString().trim().getIntValue();
        if (pid > 0)
            ::kill ((pid_t) pid, SIGTERM);
        if (! xvfb->waitForProcessToFinish (3000))
            xvfb->kill();
    }

    std::unique_ptr<juce::ChildProcess> xvfb;
};


/** Reads an X window dump (ZPixmap, 24 or 32 bits per pixel, either byte order). */
inline juce::Image readXwd (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 100)
        return {};

    const auto* b = static_cast<const juce::uint8*> (data.getData());
    auto u32 = [b] (size_t i) { return (juce::uint32) b[i * 4] << 24 | (juce::uint32) b[i * 4 + 1] << 16 | (juce::uint32) b[i * 4 + 2] << 8 | b[i * 4 + 3]; };

    const auto headerSize = u32 (0), format = u32 (2), width = u32 (4), height = u32 (5);
    const auto byteOrder = u32 (7), bitsPerPixel = u32 (11), bytesPerLine = u32 (12), colourCount = u32 (19);
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 || width > 8000 || height > 8000)
        return {};

    const size_t pixels = headerSize + colourCount * 12;
    if (pixels + (size_t) bytesPerLine * height > data.getSize())
        return {};

    juce::Image img (juce::Image::ARGB, (int) width, (int) height, false);
    const int step = (int) bitsPerPixel / 8;
    for (int y = 0; y < (int) height; ++y)
        for (int x = 0; x < (int) width; ++x)
        {
            const auto* p = b + pixels + (size_t) y * bytesPerLine + (size_t) (x * step);
            juce::uint32 v = 0;
            if (byteOrder == 0)   // least significant byte first
                for (int k = step - 1; k >= 0; --k)
                    v = (v << 8) | p[k];
            else
                for (int k = 0; k < step; ++k)
                    v = (v << 8) | p[k];
            img.setPixelAt (x, y, juce::Colour (0xff000000 | (v & 0xffffff)));
        }
    return img;
}

} // namespace qvn::test
