# The framework's network code (built from juce_core) asks libcurl for the
# content length through an entry the installed libcurl marks as deprecated.
# It is the framework's code and works; the warning is silenced for that one
# source so that a warning in the build always means something in this
# repository.
get_target_property(_qvn_fw_module_root juce_core INTERFACE_JUCE_MODULE_PATH)
set_source_files_properties("${_qvn_fw_module_root}/juce_core/juce_core.cpp"
    PROPERTIES COMPILE_OPTIONS -Wno-deprecated-declarations)
