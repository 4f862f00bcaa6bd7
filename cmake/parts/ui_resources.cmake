# The resources compiled into the plug-in: the SVG drawings of ui/resources and
# the seven typefaces from QVN_FONT_DIR (by default ui/resources/fonts, where
# each family's files sit unmodified beside their licence). The namespace
# BinaryData made from them is linked into the shared library, so every program
# on it can draw with them.
#
# The fonts are copied into the build tree under the file names the resource
# table uses (these give the resource names DDIN_otf, JetBrainsMonoBold_ttf,
# ...); their bytes are not changed.

set(QVN_RESOURCE_SVGS
    undo_icon.svg
    redo_icon.svg
    brand_logo.svg
    title_text.svg
    icon_bypass.svg
    icon_reset.svg
    icon_link.svg
    icon_lock.svg
    icon_unlock.svg
    panel-left.svg)

# <file in QVN_FONT_DIR>=<file name in the resource table>, in table order.
set(QVN_RESOURCE_FONTS
    "d-din/D-DIN.ttf=D-DIN.otf"
    "d-din/D-DIN-Bold.ttf=D-DIN-Bold.otf"
    "d-din/D-DINExp.ttf=D-DINExp.otf"
    "jetbrains-mono/JetBrainsMono-Regular.ttf=JetBrainsMono-Regular.ttf"
    "jetbrains-mono/JetBrainsMono-Bold.ttf=JetBrainsMono-Bold.ttf"
    "ibm-plex-sans-jp/IBMPlexSansJP-Bold.ttf=IBMPlexSansJP-Bold.ttf"
    "ibm-plex-sans-jp/IBMPlexSansJP-Regular.ttf=IBMPlexSansJP-Regular.ttf")

get_filename_component(qvn_font_dir "${QVN_FONT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
set(qvn_resource_stage "${CMAKE_BINARY_DIR}/qvn_resources")
file(MAKE_DIRECTORY "${qvn_resource_stage}")

set(qvn_resource_files)
set(qvn_resource_inputs)

foreach(svg ${QVN_RESOURCE_SVGS})
    set(src "${CMAKE_SOURCE_DIR}/ui/resources/${svg}")
    if(NOT EXISTS "${src}")
        message(FATAL_ERROR "Embedded resource missing: ${src}")
    endif()
    configure_file("${src}" "${qvn_resource_stage}/${svg}" COPYONLY)
    list(APPEND qvn_resource_files "${qvn_resource_stage}/${svg}")
    list(APPEND qvn_resource_inputs "${src}")
endforeach()

foreach(entry ${QVN_RESOURCE_FONTS})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    set(src "${qvn_font_dir}/${from}")
    if(NOT EXISTS "${src}")
        message(FATAL_ERROR
            "Font file missing: ${src}\n"
            "Set QVN_FONT_DIR to the folder holding d-din/, jetbrains-mono/ and ibm-plex-sans-jp/ "
            "(currently ${QVN_FONT_DIR}).")
    endif()
    configure_file("${src}" "${qvn_resource_stage}/${to}" COPYONLY)
    list(APPEND qvn_resource_files "${qvn_resource_stage}/${to}")
    list(APPEND qvn_resource_inputs "${src}")
endforeach()

# The table the code reads the resources through (namespace BinaryData: a
# pointer and a size per resource, the lists of names and file names, lookup
# by name), as the framework's resource compiler writes it. The bytes
# themselves go into the object file through the assembler's .incbin instead
# of C++ array text: the two Japanese faces alone would be 11 MB of it, which
# the compiler takes many seconds to read in every build.
set(qvn_binary_dir "${CMAKE_BINARY_DIR}/qvn_binary_data")
file(MAKE_DIRECTORY "${qvn_binary_dir}")
set(header "#pragma once\n\n// Made by the build from the resource files; do not edit.\n\nnamespace BinaryData\n{\n")
set(assembly "// Made by the build: the bytes of each resource, each followed by a zero byte.\n    .section .rodata\n")
set(symbols "")
set(pointers "")
set(names "")
set(fileNames "")
set(sizes "")
set(dataList "")
set(count 0)
foreach(file ${qvn_resource_files})
    get_filename_component(fileName "${file}" NAME)
    # The framework's naming: blanks and dots become underscores, any other
    # character a name cannot hold is left out.
    string(REGEX REPLACE "[ .]" "_" name "${fileName}")
    string(REGEX REPLACE "[^A-Za-z0-9_]" "" name "${name}")
    file(SIZE "${file}" size)
    set(symbol "qvn_resource_${count}")
    string(APPEND header "    extern const char*   ${name};\n    const int            ${name}Size = ${size};\n\n")
    string(APPEND assembly "    .balign 16\n    .globl ${symbol}\n    .hidden ${symbol}\n    .type ${symbol}, @object\n"
                           "${symbol}:\n    .incbin \"${file}\"\n    .byte 0\n    .size ${symbol}, . - ${symbol}\n")
    string(APPEND symbols "extern \"C\" const char ${symbol}[] __attribute__ ((visibility (\"hidden\")));\n")
    string(APPEND pointers "const char* ${name} = ${symbol};\n")
    string(APPEND names "    \"${name}\",\n")
    string(APPEND fileNames "    \"${fileName}\",\n")
    string(APPEND sizes "${size}, ")
    string(APPEND dataList "${symbol}, ")
    math(EXPR count "${count} + 1")
endforeach()

string(APPEND header
    "    // Number of elements in the namedResourceList and originalFileNames arrays.\n"
    "    const int namedResourceListSize = ${count};\n\n"
    "    // Points to the start of a list of resource names.\n"
    "    extern const char* namedResourceList[];\n\n"
    "    // Points to the start of a list of resource filenames.\n"
    "    extern const char* originalFilenames[];\n\n"
    "    // The data and size of the resource of that name (null and 0 for a name not in the list).\n"
    "    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);\n\n"
    "    // The original file name of the resource of that name (null for a name not in the list).\n"
    "    const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);\n"
    "}\n")
# Data only: the objects it goes into need no executable stack.
string(APPEND assembly "    .section .note.GNU-stack,\"\",@progbits\n")
string(CONCAT source
    "// Made by the build from the resource files; do not edit.\n\n"
    "#include \"BinaryData.h\"\n\n#include <cstring>\n\n"
    "${symbols}\n"
    "namespace BinaryData\n{\n${pointers}\n"
    "const char* namedResourceList[] =\n{\n${names}};\n\n"
    "const char* originalFilenames[] =\n{\n${fileNames}};\n\n"
    "namespace\n{\n"
    "const char* const data[] = { ${dataList}};\n"
    "const int sizes[] = { ${sizes}};\n\n"
    "int indexOf (const char* name)\n{\n"
    "    if (name != nullptr)\n"
    "        for (int i = 0; i < namedResourceListSize; ++i)\n"
    "            if (std::strcmp (name, namedResourceList[i]) == 0)\n"
    "                return i;\n"
    "    return -1;\n"
    "}\n"
    "} // namespace\n\n"
    "const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)\n{\n"
    "    const int i = indexOf (resourceNameUTF8);\n"
    "    dataSizeInBytes = i < 0 ? 0 : sizes[i];\n"
    "    return i < 0 ? nullptr : data[i];\n"
    "}\n\n"
    "const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)\n{\n"
    "    const int i = indexOf (resourceNameUTF8);\n"
    "    return i < 0 ? nullptr : originalFilenames[i];\n"
    "}\n"
    "} // namespace BinaryData\n")

# Written only when they change, so that an unchanged configure rebuilds nothing.
function(qvn_write_if_changed path content)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${content}")
endfunction()
qvn_write_if_changed("${qvn_binary_dir}/BinaryData.h" "${header}")
qvn_write_if_changed("${qvn_binary_dir}/BinaryData.cpp" "${source}")
qvn_write_if_changed("${qvn_binary_dir}/BinaryDataBytes.S" "${assembly}")

enable_language(ASM)
add_library(QuorvaneResources STATIC
    "${qvn_binary_dir}/BinaryData.cpp"
    "${qvn_binary_dir}/BinaryDataBytes.S")
target_include_directories(QuorvaneResources PUBLIC "${qvn_binary_dir}")
# The assembler reads the staged files itself: a changed file is taken in again.
set_source_files_properties("${qvn_binary_dir}/BinaryDataBytes.S" PROPERTIES OBJECT_DEPENDS "${qvn_resource_files}")
set_target_properties(QuorvaneResources PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(Quorvane PUBLIC QuorvaneResources)
