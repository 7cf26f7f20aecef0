# Writes the CTest entries of one GoogleTest program from its list of tests; run after every build of
# the program (cmake -P), so the entries follow the tests it holds.
#   PROGRAM  the test program          NAME    its target name (the entries' prefix)
#   OUTPUT   the file CTest includes   LABELS  the program's labels (a list joined by ",")
#   BIN_DIR  the build's programs      PER_SHARD  at most this many cases in one process
#   TWO_PC_SUITES  regular expressions (joined by ",") whose match of a whole suite name makes it a
#                  two-PC suite, for suites whose name does not hold "E2E"
#
# Cases of an ordinary suite run whole programs at a time, in shards of at most PER_SHARD cases and in
# an order shuffled anew at each run (GoogleTest prints the seed; --gtest_random_seed=N repeats it):
# a process per case cost more than most cases themselves, and a case that passes only in a process of
# its own hides a fault. Each case of a two-PC suite (a name holding "E2E", or one TWO_PC_SUITES names)
# stays an entry of its own, named as the case, that carries the label e2e. The child halves of two-process tests (suites ending in Peer or
# OtherProcess) run only when their parents start them.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
endif()

string(REPLACE "," ";" labels "${LABELS}")
string(REPLACE "," ";" two_pc_suites "${TWO_PC_SUITES}")
# What a parameter's comment prints is no part of a name, and would break the list below.
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suite "")
set(ordinary 0)
set(e2e_cases)
set(e2e_suites)
foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)$")
        set(case "${CMAKE_MATCH_1}")
        if(suite STREQUAL "" OR suite MATCHES "(Peer|OtherProcess)$")
            continue()
        endif()
        set(two_pc FALSE)
        if(suite MATCHES "^([A-Za-z0-9_]+/)?[A-Za-z0-9_]*E2E[A-Za-z0-9_]*$")
            set(two_pc TRUE)
        endif()
        foreach(pattern IN LISTS two_pc_suites)
            if(suite MATCHES "^(${pattern})$")
                set(two_pc TRUE)
            endif()
        endforeach()
        if(two_pc)
            list(APPEND e2e_cases "${suite}.${case}")
            list(APPEND e2e_suites "${suite}")
        else()
            math(EXPR ordinary "${ordinary} + 1")
        endif()
    elseif(line MATCHES "^([^ ]+)\\.$")
        set(suite "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(REMOVE_DUPLICATES e2e_suites)

set(environment "RELOCRA_BIN_DIR=${BIN_DIR}")
set(e2e_labels ${labels} e2e)
set(text "# Generated from ${NAME}'s list of tests.\n")
set(skipped "\\[  SKIPPED \\]")

foreach(case IN LISTS e2e_cases)
    string(APPEND text "add_test([==[${case}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${case}]==])\n"
                       "set_tests_properties([==[${case}]==] PROPERTIES ENVIRONMENT [==[${environment}]==]"
                       " LABELS [==[${e2e_labels}]==] SKIP_REGULAR_EXPRESSION [==[${skipped}]==])\n")
endforeach()

if(ordinary GREATER 0)
    set(filter "-*Peer.*:*OtherProcess.*")
    foreach(s IN LISTS e2e_suites)
        string(APPEND filter ":${s}.*")
    endforeach()
    math(EXPR shards "(${ordinary} + ${PER_SHARD} - 1) / ${PER_SHARD}")
    foreach(i RANGE 1 ${shards})
        math(EXPR index "${i} - 1")
        set(entry "${NAME}[${i}/${shards}]")
        string(APPEND text
               "add_test([==[${entry}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==] --gtest_shuffle)\n"
               "set_tests_properties([==[${entry}]==] PROPERTIES ENVIRONMENT"
               " [==[${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}]==]")
        if(labels)
            string(APPEND text " LABELS [==[${labels}]==]")
        endif()
        string(APPEND text ")\n")
    endforeach()
endif()

file(WRITE "${OUTPUT}" "${text}")
