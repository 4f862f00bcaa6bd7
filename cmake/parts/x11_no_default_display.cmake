# In a plug-in on Linux the framework starts its own message thread when the
# host drives none (a headless host such as Ardour's Lua session), and that
# thread opens the X display at once, before any editor exists. With DISPLAY
# unset the framework falls back to ":0.0", so a host that runs without a
# display was tied to whatever X server happened to own display 0 (another
# user's desktop, a test's virtual server). When that server went away, Xlib
# found the connection broken on the plug-in's message thread and ended the
# whole host process there, with the host's threads still running: the host
# died mid-session or at quit, with leaked objects reported and often a
# segmentation fault in the static destructors.
#
# The copy of the module made in x11_embedded_screen_position.cmake is
# changed so that an unset DISPLAY means no display, the same path as when no
# X server runs: the plug-in then opens no X connection. An editor needs a
# display anyway, and hosts that show one have DISPLAY set.

if(NOT DEFINED _qvn_gui_src OR NOT EXISTS "${_qvn_gui_dst}/juce_gui_basics.cpp")
    message(FATAL_ERROR "X11 default display: the patched copy of juce_gui_basics is missing")
endif()

set(_qvn_xws_rel "native/x11/juce_linux_XWindowSystem.cpp")
file(READ "${_qvn_gui_src}/${_qvn_xws_rel}" _qvn_xws)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_qvn_gui_src}/${_qvn_xws_rel}")

qvn_patch_text(_qvn_xws "${_qvn_gui_src}/${_qvn_xws_rel}" "X11 default display, no fallback to display 0"
"    if (displayName.isEmpty())\n        displayName = \":0.0\";\n"
"    if (displayName.isEmpty())\n        return false;\n")

file(WRITE "${_qvn_gui_dst}/${_qvn_xws_rel}.new" "${_qvn_xws}")
file(COPY_FILE "${_qvn_gui_dst}/${_qvn_xws_rel}.new" "${_qvn_gui_dst}/${_qvn_xws_rel}" ONLY_IF_DIFFERENT)
file(REMOVE "${_qvn_gui_dst}/${_qvn_xws_rel}.new")
