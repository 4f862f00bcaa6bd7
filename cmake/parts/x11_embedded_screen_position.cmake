# On Linux the framework keeps a single parent-window screen position for the
# whole process (in its X window system object) and adds it to the position of
# every window embedded in a host window. That position is whatever the window
# that last updated its bounds found, so with two plug-in windows open a popup
# menu of one opened where the other window is; and since an embedded window
# gets no event when the host moves its top-level window, it was stale even
# for a single window after such a move. Every popup menu of the editor is
# placed from that position.
#
# The GUI basics module is therefore copied into the build tree and the copy
# of the Linux window peer is changed to ask the X server where its own parent
# window is (once per short interval, as the position is asked for many times
# per mouse event). The library is compiled from the copy; the framework's
# sources stay untouched.

get_target_property(_qvn_gui_modules juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
if(NOT _qvn_gui_modules OR NOT EXISTS "${_qvn_gui_modules}/juce_gui_basics")
    message(FATAL_ERROR "X11 screen position: juce_gui_basics not found in the JUCE module path")
endif()

set(_qvn_gui_src "${_qvn_gui_modules}/juce_gui_basics")
set(_qvn_gui_dst "${CMAKE_BINARY_DIR}/qvn_patched_modules/juce_gui_basics")
set(_qvn_peer_rel "native/juce_linux_Windowing.cpp")

# The peer's file is written below only when its patched text changes, so a
# re-configure does not force the module to be compiled again. The X window
# system's file is patched the same way, in x11_no_default_display.cmake.
file(COPY "${_qvn_gui_src}/" DESTINATION "${_qvn_gui_dst}"
     PATTERN "juce_linux_Windowing.cpp" EXCLUDE
     PATTERN "juce_linux_XWindowSystem.cpp" EXCLUDE)

file(READ "${_qvn_gui_src}/${_qvn_peer_rel}" _qvn_peer)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_qvn_gui_src}/${_qvn_peer_rel}")

function(_qvn_patch_peer what anchor replacement)
    qvn_patch_text(_qvn_peer "${_qvn_gui_src}/${_qvn_peer_rel}" "X11 screen position, ${what}" "${anchor}" "${replacement}")
    set(_qvn_peer "${_qvn_peer}" PARENT_SCOPE)
endfunction()

# The screen position of an embedded window: its parent's, asked for this peer.
_qvn_patch_peer("the parent position of the screen position"
"        auto physicalParentPosition = XWindowSystem::getInstance()->getPhysicalParentScreenPosition();\n"
"        auto physicalParentPosition = parentWindow == 0 ? Point<int>() : getPhysicalParentScreenPosition();\n")

# The parent's position, read from the X server (one round trip). It is kept
# for a few milliseconds: one mouse event asks for it about a dozen times, and
# a host's window cannot be moved and then clicked within that time.
_qvn_patch_peer("the parent position query"
"    Rectangle<int> getBounds() const override\n    {\n        return bounds;\n    }\n"
"    Point<int> getPhysicalParentScreenPosition() const
    {
        const auto now = Time::getMillisecondCounter();

        if (parentPositionKnown && now - parentPositionTime < 5)
            return parentPosition;

        auto* xws = XWindowSystem::getInstance();
        auto* x11 = X11Symbols::getInstance();
        auto* display = xws->getDisplay();

        if (display == nullptr)
            return parentPosition;

        XWindowSystemUtilities::ScopedXLock xLock;

        ::Window child = 0;
        int rootX = 0, rootY = 0;
        const auto root = x11->xRootWindow (display, x11->xDefaultScreen (display));

        // Fails when the host has already destroyed its window (the last known
        // position is kept then). In a plug-in the X error handler is the
        // host's, and the default one ends the process: the error of this one
        // round trip is ignored instead.
        const auto previousHandler = x11->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
        const auto translated = x11->xTranslateCoordinates (display, parentWindow, root, 0, 0, &rootX, &rootY, &child);
        x11->xSetErrorHandler (previousHandler);

        if (translated)
        {
            parentPosition = { rootX, rootY };
            parentPositionKnown = true;
            parentPositionTime = now;
        }

        return parentPosition;
    }

    Rectangle<int> getBounds() const override\n    {\n        return bounds;\n    }\n")

# A new parent (XEmbed) or new bounds are asked for again at once.
_qvn_patch_peer("the parent position after a change of parent"
"    void setParentWindow (::Window newParent)          { parentWindow = newParent; }\n"
"    void setParentWindow (::Window newParent)          { parentWindow = newParent; parentPositionKnown = false; }\n")
_qvn_patch_peer("the parent position after new bounds"
"        auto physicalBounds = XWindowSystem::getInstance()->getWindowBounds (windowH, parentWindow);\n\n        updateScaleFactorFromNewBounds (physicalBounds, true);\n"
"        auto physicalBounds = XWindowSystem::getInstance()->getWindowBounds (windowH, parentWindow);\n\n        parentPositionKnown = false;\n        updateScaleFactorFromNewBounds (physicalBounds, true);\n")

_qvn_patch_peer("the parent position members"
"    ::Window windowH = {}, parentWindow = {};\n"
"    ::Window windowH = {}, parentWindow = {};\n    mutable Point<int> parentPosition;\n    mutable uint32 parentPositionTime = 0;\n    mutable bool parentPositionKnown = false;\n")

file(WRITE "${_qvn_gui_dst}/${_qvn_peer_rel}.new" "${_qvn_peer}")
file(COPY_FILE "${_qvn_gui_dst}/${_qvn_peer_rel}.new" "${_qvn_gui_dst}/${_qvn_peer_rel}" ONLY_IF_DIFFERENT)
file(REMOVE "${_qvn_gui_dst}/${_qvn_peer_rel}.new")

# The module target's sources, moved to the patched copy, for every program
# that compiles the module.
get_target_property(_qvn_gui_sources juce_gui_basics INTERFACE_SOURCES)
set(_qvn_gui_patched_sources "")
foreach(_src IN LISTS _qvn_gui_sources)
    string(FIND "${_src}" "${_qvn_gui_src}/" _pos)
    if(NOT _pos EQUAL 0)
        message(FATAL_ERROR "X11 screen position: unexpected module source ${_src}")
    endif()
    string(REPLACE "${_qvn_gui_src}/" "${_qvn_gui_dst}/" _src "${_src}")
    list(APPEND _qvn_gui_patched_sources "${_src}")
endforeach()
if(NOT "${_qvn_gui_dst}/juce_gui_basics.cpp" IN_LIST _qvn_gui_patched_sources)
    message(FATAL_ERROR "X11 screen position: the module target does not compile juce_gui_basics.cpp")
endif()
set_target_properties(juce_gui_basics PROPERTIES INTERFACE_SOURCES "${_qvn_gui_patched_sources}")

# The copy is a framework module source like the others: no precompiled header.
list(APPEND QVN_FRAMEWORK_MODULE_SOURCES "${_qvn_gui_dst}/juce_gui_basics.cpp")
set_source_files_properties("${_qvn_gui_dst}/juce_gui_basics.cpp" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
