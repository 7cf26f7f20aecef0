include(GenerateExportHeader)

# Sources of a deliverable: every .cpp directly in the given folders (tests/ and bench/ excluded).
function(relocra_sources out)
    set(all)
    foreach(dir IN LISTS ARGN)
        if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
            continue()
        endif()
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
                                          ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
        list(APPEND all ${found})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()

# relocra_library(NAME [STATIC] DIRS d... [LINKS l...] [PRIVATE_LINKS l...])
# A shared library whose exports carry <NAME>_EXPORT from the generated <NAME>_export.h.
# Each folder in DIRS is also a public include folder.
function(relocra_library name)
    cmake_parse_arguments(A "STATIC" "" "DIRS;LINKS;PRIVATE_LINKS" ${ARGN})
    relocra_sources(srcs ${A_DIRS})
    if(NOT srcs)
        return() # the folder's first code brings the library
    endif()
    if(A_STATIC)
        add_library(${name} STATIC ${srcs})
    else()
        add_library(${name} SHARED ${srcs})
    endif()
    string(TOUPPER ${name} upper)
    generate_export_header(${name} BASE_NAME ${upper}
        EXPORT_FILE_NAME ${CMAKE_BINARY_DIR}/exports/${name}/${name}_export.h)
    if(A_STATIC)
        target_compile_definitions(${name} PUBLIC ${upper}_STATIC_DEFINE)
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_BINARY_DIR}/exports/${name})
    foreach(dir IN LISTS A_DIRS)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
            target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
        endif()
    endforeach()
    target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})
    set_target_properties(${name} PROPERTIES PREFIX "lib")
    set(c_sources ${srcs})
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    relocra_pch(${name} C_SOURCES ${c_sources})
endfunction()

# The outside headers that most sources parse (nlohmann/json, the standard library's heavier ones)
# cost about half of a source's compile time; a precompiled header parses them once per target.
# sources: the target's C sources, which take none of it.
function(relocra_pch target)
    cmake_parse_arguments(A "" "" "HEADERS;C_SOURCES" ${ARGN})
    target_precompile_headers(${target} PRIVATE ${A_HEADERS} <nlohmann/json.hpp> <algorithm> <atomic>
                              <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
                              <set> <sstream> <string> <thread> <vector>)
    if(A_C_SOURCES)
        set_source_files_properties(${A_C_SOURCES} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Lets the compiler cache reuse objects built against an unchanged header.
        target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
endfunction()

# Test sources parse GoogleTest as well.
function(relocra_test_pch target)
    relocra_pch(${target} HEADERS <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# relocra_tests(NAME DIRS d... [LINKS l...] [LABELS l...])
# One GoogleTest binary NAME_tests from the tests/ folder of each DIR (with its sub-folders, which group
# the tests as the sources are grouped); every test is its own CTest case, except the child halves of
# two-process tests (suites ending in Peer or OtherProcess), which their parent tests start through
# platform/testing/child_process.h.
function(relocra_tests name)
    cmake_parse_arguments(A "" "" "DIRS;LINKS;LABELS" ${ARGN})
    set(srcs)
    foreach(dir IN LISTS A_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/tests/*.cpp)
        list(APPEND srcs ${found})
    endforeach()
    if(NOT srcs)
        return()
    endif()
    add_executable(${name}_tests ${srcs})
    target_link_libraries(${name}_tests PRIVATE ${A_LINKS} platform_testing)
    relocra_test_pch(${name}_tests)
    foreach(dir IN LISTS A_DIRS)
        target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/tests)
    endforeach()
    set(props ENVIRONMENT "RELOCRA_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    if(A_LABELS)
        list(APPEND props LABELS "${A_LABELS}")
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "-*Peer.*:*OtherProcess.*"
                         PROPERTIES ${props})
    # Two-PC tests live in suites whose name holds "E2E"; they carry the label e2e as well. The list
    # of discovered tests exists only when CTest reads the discovery's output, so the labels are set
    # by a script that CTest includes after it.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_e2e_labels.cmake)
    set(e2e_labels ${A_LABELS} e2e)
    file(WRITE ${label_script}
         "foreach(t IN LISTS ${name}_tests_TESTS)\n"
         "  if(t MATCHES \"^[A-Za-z0-9_]*E2E[A-Za-z0-9_]*\\\\.\")\n"
         "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${e2e_labels}\")\n"
         "  endif()\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# relocra_benches(NAME DIRS d... LINKS l...): each bench/*.cpp of the DIRS becomes a Google Benchmark
# program <file>_bench, built with RELOCRA_BENCH (make bench runs them all).
function(relocra_benches name)
    cmake_parse_arguments(A "" "" "DIRS;LINKS" ${ARGN})
    if(NOT RELOCRA_BENCH)
        return()
    endif()
    foreach(dir IN LISTS A_DIRS)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/bench/*.cpp)
        foreach(src IN LISTS found)
            get_filename_component(stem ${src} NAME_WE)
            add_executable(${stem}_bench ${src})
            target_link_libraries(${stem}_bench PRIVATE ${A_LINKS} platform_testing_nomain benchmark::benchmark
                                                        benchmark::benchmark_main)
        endforeach()
    endforeach()
endfunction()
