# The framework's VST3 wrapper hands the processor only the last point of each
# parameter queue and has no hook at the start of a process call. The plug-in
# client module is therefore copied into the build tree, two calls into
# processor/Vst3Hooks are inserted into the copy of the VST3 wrapper, and the
# VST3 wrapper target is compiled from the copy. Only this script and the hook
# code live in the repository; the framework's sources stay untouched.

get_target_property(_qvn_juce_modules juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
if(NOT _qvn_juce_modules OR NOT EXISTS "${_qvn_juce_modules}/juce_audio_plugin_client")
    message(FATAL_ERROR "VST3 wrapper hooks: juce_audio_plugin_client not found in the JUCE module path")
endif()

set(_qvn_client_src "${_qvn_juce_modules}/juce_audio_plugin_client")
set(_qvn_client_dst "${CMAKE_BINARY_DIR}/qvn_patched_modules/juce_audio_plugin_client")
set(_qvn_wrapper_rel "VST3/juce_VST3_Wrapper.cpp")

# The wrapper itself is written below only when its patched text changes, so a
# re-configure does not force the large wrapper file to be compiled again.
file(COPY "${_qvn_client_src}/" DESTINATION "${_qvn_client_dst}"
     PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE)

file(READ "${_qvn_client_src}/${_qvn_wrapper_rel}" _qvn_wrapper)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_qvn_client_src}/${_qvn_wrapper_rel}")

function(_qvn_patch_wrapper what anchor replacement)
    qvn_patch_text(_qvn_wrapper "${_qvn_client_src}/${_qvn_wrapper_rel}" "VST3 wrapper hooks, ${what}" "${anchor}" "${replacement}")
    set(_qvn_wrapper "${_qvn_wrapper}" PARENT_SCOPE)
endfunction()

set(_qvn_hooks_header "${PROJECT_SOURCE_DIR}/processor/Vst3Hooks.h")

_qvn_patch_wrapper("the hook declarations"
"#include <juce_audio_processors/format_types/juce_VST3Common.h>\n"
"#include <juce_audio_processors/format_types/juce_VST3Common.h>\n#include \"${_qvn_hooks_header}\"\n")

# Each process call is announced after the process context is taken and the
# MIDI buffer cleared, before the input parameter changes are read.
_qvn_patch_wrapper("the block announcement"
"        midiBuffer.clear();\n\n        if (data.inputParameterChanges != nullptr)\n            processParameterChanges (*data.inputParameterChanges);\n"
"        midiBuffer.clear();\n\n        ::qvn::vst3BeginAutomationBlock (pluginInstance);\n\n        if (data.inputParameterChanges != nullptr)\n            processParameterChanges (*data.inputParameterChanges);\n")

# Every point of a queue reaches the sink before the wrapper applies the
# queue's last point as the parameter's value.
_qvn_patch_wrapper("the automation points"
"                const auto numPoints  = paramQueue->getPointCount();\n"
"                const auto numPoints  = paramQueue->getPointCount();\n\n                ::qvn::vst3ForwardAutomationPoints (pluginInstance, comPluginInstance->getParamForVSTParamID (vstParamID), *paramQueue);\n")

# A host may destroy an instance (terminating its component and controller)
# while the instance's view is still open, and close the view afterwards. The
# wrapper's controller drops the processor at terminate, which would leave the
# open editor with a destroyed processor; the view therefore holds the
# processor too, so the editor always goes before it.
_qvn_patch_wrapper("the view keeping its processor"
"              owner (&ec),\n              pluginInstance (*p.get())\n"
"              processorKeepAlive (&p),\n              owner (&ec),\n              pluginInstance (*p.get())\n")
_qvn_patch_wrapper("the view's processor reference"
"        VSTComSmartPtr<JuceVST3EditController> owner;\n        AudioProcessor& pluginInstance;\n"
"        VSTComSmartPtr<JuceAudioProcessor> processorKeepAlive;\n        VSTComSmartPtr<JuceVST3EditController> owner;\n        AudioProcessor& pluginInstance;\n")

# A host may give every view the same run loop (Ardour does). The wrapper
# counts the run loops of its open views in a multiset and attaches its event
# handler to the first one left; a view that goes must take away its own entry
# only. Erasing by key would drop the entries of every other view on that run
# loop, which then get no more events or timer messages: their windows freeze.
_qvn_patch_wrapper("one entry of the run loop"
"            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });\n"
"            refreshAttachedEventLoop ([this, runLoop]\n            {\n                const auto entry = hostRunLoops.find (runLoop);\n\n                if (entry != hostRunLoops.end())\n                    hostRunLoops.erase (entry);\n            });\n")

# Each view holds at most one entry, and a view takes away only the entry it
# added, from the run loop it added it to. The view keeps that run loop: the
# frame it holds when it goes may be another one, or none (a host that sets
# the frame after attaching, clears it before removing, or moves the view to
# another frame), and a view that registered nothing (no frame, or a frame
# without a run loop) takes nothing away. Going by the frame would take the
# entry of another open view on that run loop (whose window then freezes) or
# leave this view's entry behind. A host that attaches a view again, tells it
# of its removal twice, or removes a view it never attached takes nothing
# from another view either.
_qvn_patch_wrapper("the run loop a registration went to"
"    void registerHandlerForFrame (IPlugFrame* plugFrame)\n    {\n        if (auto* runLoop = getRunLoopFromFrame (plugFrame))\n        {\n            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.insert (runLoop); });\n            updateCurrentMessageThread();\n        }\n    }\n"
"    Steinberg::Linux::IRunLoop* registerHandlerForFrame (IPlugFrame* plugFrame)\n    {\n        if (auto* runLoop = getRunLoopFromFrame (plugFrame))\n        {\n            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.insert (runLoop); });\n            updateCurrentMessageThread();\n            return runLoop;\n        }\n\n        return nullptr;\n    }\n")
_qvn_patch_wrapper("the removal from the run loop of the registration"
"    void unregisterHandlerForFrame (IPlugFrame* plugFrame)\n    {\n        if (auto* runLoop = getRunLoopFromFrame (plugFrame))\n"
"    void unregisterHandlerForRunLoop (Steinberg::Linux::IRunLoop* runLoop)\n    {\n        if (runLoop != nullptr)\n")
_qvn_patch_wrapper("the view's run loop entry"
"        SharedResourcePointer<EventHandler> eventHandler;\n       #endif\n"
"        SharedResourcePointer<EventHandler> eventHandler;\n        Steinberg::Linux::IRunLoop* runLoopOfEntry = nullptr;\n       #endif\n")
_qvn_patch_wrapper("the view's run loop registration"
"            eventHandler->registerHandlerForFrame (plugFrame);\n"
"            if (runLoopOfEntry == nullptr)\n                runLoopOfEntry = eventHandler->registerHandlerForFrame (plugFrame);\n")
_qvn_patch_wrapper("the view's run loop removal"
"            eventHandler->unregisterHandlerForFrame (plugFrame);\n"
"            eventHandler->unregisterHandlerForRunLoop (std::exchange (runLoopOfEntry, nullptr));\n")

# A host may go on processing after the plug-in refused its bus arrangement,
# with the channel counts it had asked for (Ardour on a mono track with Strict
# I/O: stereo in, mono out, refused; the processor runs mono in and mono out
# and Ardour passes two channels each way). The wrapper would silence every
# output; the host's buses are fitted to the processor's layout for the call
# instead (processor/Vst3HostBusFit.h, declared with the hooks), from before
# the wrapper maps them until it has copied the outputs back.
_qvn_patch_wrapper("the host buses fitted to the layout"
"        ClientRemappedBuffer<FloatType> remappedBuffer { bufferMapper, data };\n"
"        const ::qvn::Vst3HostBusFit hostBusFit { pluginInstance, data };\n        ClientRemappedBuffer<FloatType> remappedBuffer { bufferMapper, data };\n")

# The wrapper turned a host position before the timeline's 0 into 0. Ardour
# plays every track at such positions when playback starts and when an export
# begins (a pre-roll of a cycle or two, the last of them split at 0): seen as
# 0, 0, 0, 272 ... the measurement's clock looked stood still there, and two
# tracks that began their runs a cycle apart were paired a cycle apart. The
# processor takes the host's position as it is, before 0 too.
_qvn_patch_wrapper("host positions before 0"
"        info.setTimeInSamples (jmax ((juce::int64) 0, processContext.projectTimeSamples));\n"
"        info.setTimeInSamples (processContext.projectTimeSamples);\n")

# The X library reads every event that has come in on the plug-in's X
# connection whenever it waits for a reply from the server, and keeps them in
# its own queue; the connection then has nothing more to read, so the host's
# run loop, which watches the connection, does not call the plug-in for them.
# The framework waits for such replies outside its X handler too (a timer or
# an async update that asks where the pointer is, or whether a paint has
# been shown), so events that came in between the host's poll and such a
# callback (a tap's press and release, which come in together) waited for the
# next X input: a tap on a control opened its menu only when the pointer moved.
# After each descriptor the host reports, the events already read are handled
# at once, as the framework's X handler handles them. The call stays on its
# line so that the wrapper's lines below it keep their numbers.
_qvn_patch_wrapper("the events the X library has already read"
"        LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);\n    }\n"
"        LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd); handleXEventsAlreadyRead (fd);\n    }\n")
_qvn_patch_wrapper("the handler of the events the X library has already read"
"    void fdCallbacksChanged() override\n"
"    static void handleXEventsAlreadyRead (int handledFd)
    {
        auto* windowSystem = XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

        if (display == nullptr)
            return;

        auto* x11 = X11Symbols::getInstance();
        const auto connectionFd = x11->xConnectionNumber (display);

        // The X handler itself reads until the library's queue is empty.
        if (connectionFd == handledFd)
            return;

        const auto alreadyRead = [&]
        {
            XWindowSystemUtilities::ScopedXLock xLock;
            return x11->xEventsQueued (display, QueuedAlready);
        }();

        if (alreadyRead > 0)
            LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connectionFd);
    }

    void fdCallbacksChanged() override\n")

# The size of an attached view. A host that follows the VST3 SDK's order for
# a view that asks for a new size resizes its window, then asks the view for
# its size and calls onSize only when that differs from the size asked for.
# The wrapper answered with the editor's new size before its own window had
# followed (it resizes itself only for a few hosts it knows by name), so such
# a host never called onSize, and the plug-in's window kept its old size inside
# the grown host window: the right of the editor was cut off. An attached view
# therefore reports the size its window has; before it is attached it has no
# window, and reports the editor's size, as the host makes its window from it.
_qvn_patch_wrapper("the size of an attached view"
"                auto editorBounds = component->getSizeToContainChild();\n\n                *size = convertToHostBounds"
"                auto editorBounds = systemWindow != nullptr ? component->getLocalBounds()\n                                                            : component->getSizeToContainChild();\n                *size = convertToHostBounds")

# A view asks its host for the editor's size only once it is attached: before
# that, the editor's timer runs on the framework's own message thread (the
# host's thread becomes the message thread when a view is attached with the
# host's run loop), and the host has no window to resize. The view asks when
# it is attached. A host that accepted a new size but did not call onSize
# (nor asked for the view's size) has resized its window all the same: the
# view's window follows it, as the wrapper already does for the hosts it
# knows by name. A host that called onSize while the view asked has said the
# size its window has, the one asked for or another (a host whose window has
# a largest size gives at most that, and accepts): that size stands. A host
# that refused keeps its window, and the view keeps the window's size. The
# view counts the host's onSize calls to tell whether one came while it asked.
_qvn_patch_wrapper("the resize requests of an attached view"
"                    if (owner.plugFrame != nullptr)\n                    {\n                        auto editorBounds = getSizeToContainChild();\n                        auto newSize = convertToHostBounds ({ 0, 0, editorBounds.getWidth(), editorBounds.getHeight() });\n\n                        {\n                            const ScopedValueSetter<bool> resizingParentSetter (resizingParent, true);\n                            owner.plugFrame->resizeView (&owner, &newSize);\n                        }\n"
"                    if (owner.plugFrame != nullptr && owner.systemWindow != nullptr)\n                    {\n                        auto editorBounds = getSizeToContainChild();\n                        auto newSize = convertToHostBounds ({ 0, 0, editorBounds.getWidth(), editorBounds.getHeight() });\n                        tresult accepted = kResultFalse;\n                        const auto onSizeCallsBefore = owner.hostOnSizeCalls;\n                        {\n                            const ScopedValueSetter<bool> resizingParentSetter (resizingParent, true);\n                            accepted = owner.plugFrame->resizeView (&owner, &newSize);\n                        }\n                        const bool hostCalledOnSize = owner.hostOnSizeCalls != onSizeCallsBefore;\n")
_qvn_patch_wrapper("the count of the host's onSize calls"
"        friend struct ContentWrapperComponent;\n"
"        int hostOnSizeCalls = 0;\n\n        friend struct ContentWrapperComponent;\n")
_qvn_patch_wrapper("the host's onSize calls counted"
"                rect = convertFromHostBounds (*newSize);\n"
"                rect = convertFromHostBounds (*newSize);\n                ++hostOnSizeCalls;\n")
_qvn_patch_wrapper("the view following a host that did not call onSize"
"                        if (host.isWavelab() || host.isAbletonLive() || host.isBitwigStudio() || owner.owner->blueCatPatchwork)\n                       #endif\n                            setBounds (editorBounds.withPosition (0, 0));\n"
"                        if (host.isWavelab() || host.isAbletonLive() || host.isBitwigStudio() || owner.owner->blueCatPatchwork)\n                       #endif\n                            setBounds (editorBounds.withPosition (0, 0));\n                        else if (accepted == kResultTrue && ! hostCalledOnSize && getLocalBounds() != editorBounds.withPosition (0, 0))\n                            setBounds (editorBounds.withPosition (0, 0));\n")

file(WRITE "${_qvn_client_dst}/${_qvn_wrapper_rel}.new" "${_qvn_wrapper}")
file(COPY_FILE "${_qvn_client_dst}/${_qvn_wrapper_rel}.new" "${_qvn_client_dst}/${_qvn_wrapper_rel}" ONLY_IF_DIFFERENT)
file(REMOVE "${_qvn_client_dst}/${_qvn_wrapper_rel}.new")

# The wrapper target's sources, moved to the patched copy.
get_target_property(_qvn_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(_qvn_vst3_patched_sources "")
foreach(_src IN LISTS _qvn_vst3_sources)
    string(FIND "${_src}" "${_qvn_client_src}/" _pos)
    if(NOT _pos EQUAL 0)
        message(FATAL_ERROR "VST3 wrapper hooks: unexpected wrapper source ${_src}")
    endif()
    string(REPLACE "${_qvn_client_src}/" "${_qvn_client_dst}/" _src "${_src}")
    list(APPEND _qvn_vst3_patched_sources "${_src}")
endforeach()
if(NOT "${_qvn_client_dst}/juce_audio_plugin_client_VST3.cpp" IN_LIST _qvn_vst3_patched_sources)
    message(FATAL_ERROR "VST3 wrapper hooks: the VST3 wrapper target does not compile juce_audio_plugin_client_VST3.cpp")
endif()

# The patched wrapper is compiled once, with the plug-in bundle's flags, and
# its objects go into every program that uses the wrapper target: the bundle
# and the test programs that hold the wrapper in their own process. The
# wrapper reads none of the macros that differ between those programs (the
# shared code marker, the test framework's settings), so one compilation is
# the same code for all of them.
add_library(qvn_vst3_wrapper OBJECT ${_qvn_vst3_patched_sources})
target_include_directories(qvn_vst3_wrapper PRIVATE
    $<TARGET_PROPERTY:Quorvane,INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:juce_audio_plugin_client_VST3,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(qvn_vst3_wrapper PRIVATE
    $<TARGET_PROPERTY:juce_audio_plugin_client_VST3,INTERFACE_COMPILE_DEFINITIONS>)
target_compile_options(qvn_vst3_wrapper PRIVATE
    $<TARGET_PROPERTY:juce_audio_plugin_client_VST3,INTERFACE_COMPILE_OPTIONS>)
target_link_libraries(qvn_vst3_wrapper PRIVATE Quorvane)
set_target_properties(qvn_vst3_wrapper PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES
    INTERFACE_SOURCES "$<TARGET_OBJECTS:qvn_vst3_wrapper>")
