# Almost every source of the system includes the framework's module headers,
# which cost far more to parse than the source itself. They are compiled once
# per build tree into a precompiled header of the library "Quorvane"; every
# program made with qvn_link_core (tests, benchmarks, tools) reuses it, so the
# flags of those programs must stay those of the library (the compiler warns
# with -Winvalid-pch when a program cannot use it).
#
# The framework's own module sources are excluded: each defines macros before
# it includes its module header (native headers, X11 declarations), which a
# header included ahead of it would skip.

target_precompile_headers(Quorvane PRIVATE
    <juce_audio_processors/juce_audio_processors.h>
    <juce_gui_extra/juce_gui_extra.h>
    <algorithm>
    <array>
    <atomic>
    <chrono>
    <cmath>
    <functional>
    <map>
    <memory>
    <mutex>
    <optional>
    <string>
    <thread>
    <vector>)

get_target_property(_qvn_pch_module_root juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
file(GLOB QVN_FRAMEWORK_MODULE_SOURCES LIST_DIRECTORIES false "${_qvn_pch_module_root}/*/*.cpp")
file(GLOB _qvn_pch_client_sources LIST_DIRECTORIES false RELATIVE "${_qvn_pch_module_root}"
    "${_qvn_pch_module_root}/juce_audio_plugin_client/*.cpp")
foreach(_src IN LISTS _qvn_pch_client_sources)
    # The VST3 wrapper hooks compile the plug-in client from a copy in the build tree.
    list(APPEND QVN_FRAMEWORK_MODULE_SOURCES "${CMAKE_BINARY_DIR}/qvn_patched_modules/${_src}")
endforeach()

# Source properties belong to a folder: each folder that compiles framework
# module sources next to the precompiled header calls this.
function(qvn_skip_pch_for_framework_sources)
    set_source_files_properties(${QVN_FRAMEWORK_MODULE_SOURCES} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
qvn_skip_pch_for_framework_sources()
