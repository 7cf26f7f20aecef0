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

# relocra_library(NAME [STATIC] DIRS d... [LINKS l...] [PRIVATE_LINKS l...] [OWN_COMPILES s...]
#                  [SOCKET_SOURCES s...])
# A shared library whose exports carry <NAME>_EXPORT from the generated <NAME>_export.h.
# Each folder in DIRS is also a public include folder. OWN_COMPILES and SOCKET_SOURCES (relative to the
# calling folder) are passed to relocra_library_unity.
function(relocra_library name)
    cmake_parse_arguments(A "STATIC" "" "DIRS;LINKS;PRIVATE_LINKS;OWN_COMPILES;SOCKET_SOURCES" ${ARGN})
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
    list(TRANSFORM A_OWN_COMPILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(TRANSFORM A_SOCKET_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    relocra_library_unity(${name} OWN_COMPILES ${A_OWN_COMPILES} SOCKET_SOURCES ${A_SOCKET_SOURCES})
endfunction()

# The outside headers that most sources parse (nlohmann/json, the standard library's heavier ones)
# cost about half of a source's compile time; a precompiled header parses them once. Every target
# built with the same flags uses the same one: one for the libraries (position-independent code) and
# one, with GoogleTest, for the test programs (position-independent executables), each made by a
# target of its own that holds nothing else. A target's own definitions (its <name>_EXPORTS, a test's
# paths) are added on its command line after the header, which the compiler accepts as long as none
# gives a macro of the header another value.
set(RELOCRA_PCH_HEADERS <nlohmann/json.hpp> <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map>
                        <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/relocra_pch_library.cpp CONTENT "// Only the precompiled header.\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/relocra_pch_tests.cpp CONTENT "int main() { return 0; }\n")
add_library(relocra_pch_library OBJECT ${CMAKE_BINARY_DIR}/pch/relocra_pch_library.cpp)
set_target_properties(relocra_pch_library PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_precompile_headers(relocra_pch_library PRIVATE ${RELOCRA_PCH_HEADERS})
# An executable, so that it is compiled exactly as the test programs are.
add_executable(relocra_pch_tests ${CMAKE_BINARY_DIR}/pch/relocra_pch_tests.cpp)
set_target_properties(relocra_pch_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
target_link_libraries(relocra_pch_tests PRIVATE GTest::gtest GTest::gmock)
target_precompile_headers(relocra_pch_tests PRIVATE ${RELOCRA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Lets the compiler cache reuse objects built against an unchanged header.
    target_compile_options(relocra_pch_library PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    target_compile_options(relocra_pch_tests PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
endif()

# relocra_pch(TARGET [C_SOURCES s...]): the target's C++ sources use the libraries' precompiled header;
# its C sources take none.
function(relocra_pch target)
    cmake_parse_arguments(A "" "" "C_SOURCES" ${ARGN})
    target_precompile_headers(${target} REUSE_FROM relocra_pch_library)
    if(A_C_SOURCES)
        set_source_files_properties(${A_C_SOURCES} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# Sources compiled a few at a time as one: each compile instantiates and instruments the same
# templates (GoogleTest's, the JSON library's, the standard library's) again, which costs more than
# most test files' own code. A test file whose own names (its anonymous namespace's, its file-level
# helpers') would meet another file's of the same program keeps them in a namespace named after the
# file; a program whose test kits and files share names sets UNITY_BUILD OFF. A product source that a
# test program compiles a copy of stays a compile of its own.
set(RELOCRA_UNITY_BATCH 8 CACHE STRING "At most this many sources of a test program are compiled as one")
function(relocra_unity target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                               UNITY_BUILD_BATCH_SIZE ${RELOCRA_UNITY_BATCH})
endfunction()

# A library's sources are compiled a few at a time as one as well: most of a source's compile time goes
# to the templates and headers its neighbours instantiate and parse again. A source then sees all that
# the sources before it in its batch declared and defined, so a batch holds sources of one folder, which
# share their headers. No two sources of a library define a file-scope name (static, or in an anonymous
# namespace) alike, bring one by a using-declaration at namespace scope, make a using-directive at
# namespace scope or leave a macro defined: a call would bind to whichever helper fits it better,
# silently, and adding a file shifts every later batch; a check after the sources are listed
# (cmake/unity-namesakes.pl) fails the build on any of them. A source being rewritten may be compiled on
# its own for a while (OWN_COMPILES), and meets none. The winsock header's function-like macros
# (connect, send, shutdown...) would rewrite those names in every later source of a batch, asio's among
# them: the sources that include it (SOCKET_SOURCES) are batched only with one another. C sources, which
# take no precompiled header, are compiled one by one.
set(RELOCRA_LIBRARY_UNITY_BATCH 8 CACHE STRING "At most this many sources of a library are compiled as one")
# relocra_library_unity(TARGET [OWN_COMPILES s...] [SOCKET_SOURCES s...]), with absolute paths.
function(relocra_library_unity target)
    cmake_parse_arguments(A "" "" "OWN_COMPILES;SOCKET_SOURCES" ${ARGN})
    get_target_property(listed ${target} SOURCES)
    set(sources)
    foreach(source IN LISTS listed)
        cmake_path(NORMAL_PATH source)
        list(APPEND sources ${source})
    endforeach()
    list(TRANSFORM A_OWN_COMPILES REPLACE "/\\./" "/")
    list(TRANSFORM A_SOCKET_SOURCES REPLACE "/\\./" "/")
    foreach(named IN LISTS A_OWN_COMPILES A_SOCKET_SOURCES)
        if(NOT named IN_LIST sources)
            message(FATAL_ERROR "${target} has no source ${named}")
        endif()
    endforeach()
    set(checked)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$" OR source IN_LIST A_OWN_COMPILES)
            continue() # a source without a group is compiled on its own
        endif()
        list(APPEND checked ${source})
        get_filename_component(folder ${source} DIRECTORY)
        file(RELATIVE_PATH folder ${CMAKE_CURRENT_SOURCE_DIR} ${folder})
        string(MAKE_C_IDENTIFIER "${folder}" kind)
        if(source IN_LIST A_SOCKET_SOURCES)
            string(PREPEND kind sockets_)
        endif()
        if(NOT DEFINED count_${kind})
            set(count_${kind} 0)
        endif()
        math(EXPR batch "${count_${kind}} / ${RELOCRA_LIBRARY_UNITY_BATCH}")
        math(EXPR count_${kind} "${count_${kind}} + 1")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${kind}_${batch})
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # No two sources of the library can meet in a batch (cmake/unity-namesakes.pl).
    set(list_file ${CMAKE_BINARY_DIR}/unity_namesakes/${target}.txt)
    list(JOIN checked "\n" content)
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${content}\n" @ONLY)
    set(stamp ${CMAKE_BINARY_DIR}/unity_namesakes/${target}.stamp)
    set(script ${PROJECT_SOURCE_DIR}/cmake/unity-namesakes.pl)
    add_custom_command(OUTPUT ${stamp}
        COMMAND perl ${script} ${target} ${list_file}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${script} ${list_file} ${checked}
        COMMENT "Checking that no two sources of ${target} can meet in a unity batch"
        VERBATIM)
    add_custom_target(${target}_unity_namesakes ALL DEPENDS ${stamp})
    add_dependencies(${target} ${target}_unity_namesakes)
endfunction()

# Test sources parse GoogleTest as well.
function(relocra_test_pch target)
    target_precompile_headers(${target} REUSE_FROM relocra_pch_tests)
endfunction()

# relocra_tests(NAME DIRS d... [LINKS l...] [LABELS l...] [TWO_PC_SUITES r...] [PER_SHARD n])
# One GoogleTest binary NAME_tests from the tests/ folder of each DIR (with its sub-folders, which group
# the tests as the sources are grouped). The child halves of two-process tests (suites ending in Peer or
# OtherProcess) run only when their parents start them (platform/testing/child_process.h). A program
# named in RELOCRA_WHOLE_TEST_PROGRAMS runs as cmake/RelocraTestEntries.cmake describes: its ordinary
# cases whole programs at a time in shuffled shards, each two-PC case on its own. Two-PC suites are
# those whose name holds "E2E", and those whose whole name a regular expression of TWO_PC_SUITES
# matches. PER_SHARD, when given, bounds the cases of one shard of this program below the default, for
# a program whose cases each run programs many times over (a shard must end within CTest's time-out on
# a two-core machine). Every other program runs each case as a CTest entry and a process of its own,
# until its cases pass run together.
set(RELOCRA_TESTS_PER_SHARD 60 CACHE STRING "At most this many test cases run in one process of a test program")
# The programs whose cases pass run together, in any order.
set(RELOCRA_WHOLE_TEST_PROGRAMS Bedrock Cargoline Crashcatch DataBase DEHelpers Firmwire fuzz Model Netwell platform
                                Prefsync Quillet relocra_host RelocraSetup Routefinder services Skyward Tallyman
                                Toolsmith Uninstall Wavecrest)
function(relocra_tests name)
    cmake_parse_arguments(A "" "PER_SHARD" "DIRS;LINKS;LABELS;TWO_PC_SUITES" ${ARGN})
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
    relocra_unity(${name}_tests)
    # GCC 12 takes string and vector copies it inlines ("a" + std::to_string(n)) for overruns: a false positive.
    set(gcc_false_positives -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict)
    target_compile_options(${name}_tests PRIVATE "$<$<CXX_COMPILER_ID:GNU>:${gcc_false_positives}>")
    foreach(dir IN LISTS A_DIRS)
        target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/tests)
    endforeach()
    if(name IN_LIST RELOCRA_WHOLE_TEST_PROGRAMS)
        relocra_test_entries(${name}_tests LABELS ${A_LABELS} TWO_PC_SUITES ${A_TWO_PC_SUITES}
                             PER_SHARD ${A_PER_SHARD})
    else()
        relocra_test_cases(${name}_tests LABELS ${A_LABELS})
    endif()
endfunction()

# The CTest entries of a test program, written from its list of tests after each build of it.
function(relocra_test_entries target)
    cmake_parse_arguments(A "" "PER_SHARD" "LABELS;TWO_PC_SUITES" ${ARGN})
    if(NOT A_PER_SHARD)
        set(A_PER_SHARD ${RELOCRA_TESTS_PER_SHARD})
    endif()
    set(entries ${CMAKE_CURRENT_BINARY_DIR}/${target}_entries.cmake)
    set(times ${PROJECT_SOURCE_DIR}/cmake/TestTimes.txt)
    # The entries are written after each link: new measured times link the program again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${times})
    string(REPLACE ";" "," labels "${A_LABELS}")
    string(REPLACE ";" "," two_pc "${A_TWO_PC_SUITES}")
    add_custom_command(TARGET ${target} POST_BUILD BYPRODUCTS ${entries}
        COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D NAME=${target} -D OUTPUT=${entries}
                -D LABELS=${labels} -D TWO_PC_SUITES=${two_pc} -D BIN_DIR=${CMAKE_BINARY_DIR}/bin
                -D PER_SHARD=${A_PER_SHARD} -D TIMES=${times}
                -P ${PROJECT_SOURCE_DIR}/cmake/RelocraTestEntries.cmake
        VERBATIM)
    set(include_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
    file(WRITE ${include_script}
         "if(EXISTS \"${entries}\")\n"
         "  include(\"${entries}\")\n"
         "else()\n"
         "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_script})
endfunction()

# Every case of a test program its own CTest entry and process, but the child halves of two-process
# tests.
function(relocra_test_cases target)
    cmake_parse_arguments(A "" "" "LABELS" ${ARGN})
    set(props ENVIRONMENT "RELOCRA_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    if(A_LABELS)
        list(APPEND props LABELS "${A_LABELS}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 TEST_FILTER "-*Peer.*:*OtherProcess.*"
                         PROPERTIES ${props})
    # Two-PC tests live in suites whose name holds "E2E"; they carry the label e2e as well. The list
    # of discovered tests exists only when CTest reads the discovery's output, so the labels are set
    # by a script that CTest includes after it.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_e2e_labels.cmake)
    set(e2e_labels ${A_LABELS} e2e)
    file(WRITE ${label_script}
         "foreach(t IN LISTS ${target}_TESTS)\n"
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
