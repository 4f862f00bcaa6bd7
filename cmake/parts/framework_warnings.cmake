# The framework's network code (built from juce_core) asks libcurl for the
# content length through an entry the installed libcurl marks as deprecated.
# It is the framework's code and works; the warning is silenced for that one
# source so that a warning in the build always means something in this
# repository.
get_target_property(_qvn_fw_module_root juce_core INTERFACE_JUCE_MODULE_PATH)
set_source_files_properties("${_qvn_fw_module_root}/juce_core/juce_core.cpp"
    PROPERTIES COMPILE_OPTIONS -Wno-deprecated-declarations)

# GCC 12 at -O3 sees the reference count of the framework's filter designer's
# coefficient objects written through a pointer it wrongly takes for one past
# an empty array (-Wstringop-overflow, a known false report of that compiler on
# inlined atomics); silenced for that one module source, for the same reason.
set_source_files_properties("${_qvn_fw_module_root}/juce_dsp/juce_dsp.cpp"
    PROPERTIES COMPILE_OPTIONS -Wno-stringop-overflow)
