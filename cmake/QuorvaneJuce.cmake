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
