# Lets a program (test, benchmark, gallery, test host) use the shared static
# library "Quorvane": it sees the module headers and the same configuration
# macros as the library, the way JUCE's own plug-in wrappers do. It also
# compiles against the library's precompiled framework headers.
find_program(QVN_LLD ld.lld)

function(qvn_link_core target)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Quorvane,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Quorvane,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE Quorvane)
    # The header is compiled with the library's flags: position-independent
    # code (it goes into the plug-in's shared object) and hidden symbols.
    target_compile_options(${target} PRIVATE -fPIC)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_precompile_headers(${target} REUSE_FROM Quorvane)
    qvn_skip_pch_for_framework_sources()
    # These programs carry the whole framework: lld links them in a fraction
    # of the default linker's time, and at a fixed address they start without
    # relocating millions of addresses first, which each test case's process
    # would pay again (most under the sanitizers).
    if(QVN_LLD)
        target_link_options(${target} PRIVATE -fuse-ld=lld)
    endif()
    target_link_options(${target} PRIVATE -no-pie)
endfunction()

# Replaces the one occurrence of an anchor text in the text that the variable
# named text_var holds (a framework source read into it); configuring stops
# when the anchor is missing or not unique, as with a different framework
# version. `what` and `file` name the change and the source in the message.
function(qvn_patch_text text_var file what anchor replacement)
    string(FIND "${${text_var}}" "${anchor}" _first)
    string(FIND "${${text_var}}" "${anchor}" _last REVERSE)
    if(_first EQUAL -1)
        message(FATAL_ERROR "${what}: anchor not found in ${file}")
    endif()
    if(NOT _first EQUAL _last)
        message(FATAL_ERROR "${what}: anchor is not unique in ${file}")
    endif()
    string(REPLACE "${anchor}" "${replacement}" _patched "${${text_var}}")
    set(${text_var} "${_patched}" PARENT_SCOPE)
endfunction()
