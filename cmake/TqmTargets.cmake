# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers that every target of the project uses: its warnings, and the headers it
# offers to the targets that link it.

# The compiler warnings of the project, per target.
function(tqm_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# tqm_expose_headers(target BASE dir)
# Offers the target's own headers (the .h files among its sources), under their paths
# relative to BASE, through an include root that holds nothing else: a symbolic link a
# header under build/include/<target>. So "protocol/catalogue.h" is found only by a
# target that links the library owning it, and an include across layers that a target
# does not link fails to compile.
function(tqm_expose_headers target)
    cmake_parse_arguments(ARG "" "BASE" "" ${ARGN})
    cmake_path(SET base NORMALIZE ${ARG_BASE})
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${root})
    get_target_property(sources ${target} SOURCES)
    get_target_property(sourceDir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.h$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${sourceDir} NORMALIZE
                   OUTPUT_VARIABLE header)
        cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${base} OUTPUT_VARIABLE relative)
        cmake_path(GET relative PARENT_PATH folder)
        file(MAKE_DIRECTORY ${root}/${folder})
        file(CREATE_LINK ${header} ${root}/${relative} SYMBOLIC)
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
