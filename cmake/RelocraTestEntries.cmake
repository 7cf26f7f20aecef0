# Writes the CTest entries of one GoogleTest program from its list of tests; run after every build of
# the program (cmake -P), so the entries follow the tests it holds.
#   PROGRAM  the test program          NAME    its target name (the entries' prefix)
#   OUTPUT   the file CTest includes   LABELS  the program's labels (a list joined by ",")
#   BIN_DIR  the build's programs      PER_SHARD  at most this many cases in one process
#   TWO_PC_SUITES  regular expressions (joined by ",") whose match of a whole suite name makes it a
#                  two-PC suite, for suites whose name does not hold "E2E"
#   TIMES    the measured seconds of the cases that take long (cmake/TestTimes.txt)
#
# Cases of an ordinary suite run whole programs at a time, in shards of at most PER_SHARD cases and in
# an order shuffled anew at each run (GoogleTest prints the seed; --gtest_random_seed=N repeats it):
# a process per case cost more than most cases themselves, and a case that passes only in a process of
# its own hides a fault. Each case of a two-PC suite (a name holding "E2E", or one TWO_PC_SUITES names)
# stays an entry of its own, named as the case, that carries the label e2e. The child halves of two-process tests (suites ending in Peer or
# OtherProcess) run only when their parents start them.
#
# The shards are balanced by measured time, and every entry carries its measured time as its COST, which
# ctest -j starts the longest first by: a clean build has no times of its own, and a shard that holds
# two long cases, started last, would leave one core waiting on it at the end. The cases with a time
# in TIMES go, longest first, to the shard with the least time so far, and each shard is bounded by
# the longest such case or by shard_seconds, whichever is more; the rest, which take a fraction of a
# second each, are dealt round to all the shards, so that each long case still runs among others.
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

# The measured seconds of a case, by its full name ("Suite.Case", "Prefix/Suite.Case/0").
set(shard_seconds 30)
if(TIMES AND EXISTS "${TIMES}")
    file(STRINGS "${TIMES}" time_lines REGEX "^[^#]")
    foreach(time_line IN LISTS time_lines)
        if(time_line MATCHES "^([^ ]+) +([0-9]+)$")
            set("seconds_${CMAKE_MATCH_1}" ${CMAKE_MATCH_2})
        endif()
    endforeach()
endif()

set(suite "")
set(ordinary 0)
set(timed_cases)
set(untimed_cases)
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
            # A parameterized suite's name comes behind its instantiation's prefix.
            if(suite MATCHES "^([A-Za-z0-9_]+/)?(${pattern})$")
                set(two_pc TRUE)
            endif()
        endforeach()
        if(two_pc)
            list(APPEND e2e_cases "${suite}.${case}")
            list(APPEND e2e_suites "${suite}")
        else()
            math(EXPR ordinary "${ordinary} + 1")
            if(DEFINED "seconds_${suite}.${case}")
                list(APPEND timed_cases "${suite}.${case}")
            else()
                list(APPEND untimed_cases "${suite}.${case}")
            endif()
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
    set(cost 1)
    if(DEFINED "seconds_${case}")
        set(cost ${seconds_${case}})
    endif()
    string(APPEND text "add_test([==[${case}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${case}]==])\n"
                       "set_tests_properties([==[${case}]==] PROPERTIES ENVIRONMENT [==[${environment}]==]"
                       " LABELS [==[${e2e_labels}]==] SKIP_REGULAR_EXPRESSION [==[${skipped}]==] COST ${cost})\n")
endforeach()

if(ordinary GREATER 0)
    # As many shards as PER_SHARD asks for, and more while the measured time would exceed the bound of
    # a shard; never more than there are cases.
    math(EXPR shards "(${ordinary} + ${PER_SHARD} - 1) / ${PER_SHARD}")
    set(total 0)
    set(longest 0)
    set(keyed)
    foreach(case IN LISTS timed_cases)
        set(seconds ${seconds_${case}})
        math(EXPR total "${total} + ${seconds}")
        if(seconds GREATER longest)
            set(longest ${seconds})
        endif()
        # Longest first: a key that sorts the longest first as text.
        math(EXPR key "1000000 - ${seconds}")
        list(APPEND keyed "${key} ${case}")
    endforeach()
    set(bound ${shard_seconds})
    if(longest GREATER bound)
        set(bound ${longest})
    endif()
    math(EXPR by_time "(${total} + ${bound} - 1) / ${bound}")
    if(by_time GREATER shards)
        set(shards ${by_time})
    endif()
    if(shards GREATER ordinary)
        set(shards ${ordinary})
    endif()
    foreach(i RANGE 1 ${shards})
        set(shard_cases_${i})
        set(shard_time_${i} 0)
    endforeach()
    list(SORT keyed)
    foreach(item IN LISTS keyed)
        string(REGEX REPLACE "^[0-9]+ " "" case "${item}")
        set(least 1)
        foreach(i RANGE 1 ${shards})
            if(shard_time_${i} LESS shard_time_${least})
                set(least ${i})
            endif()
        endforeach()
        list(APPEND shard_cases_${least} "${case}")
        math(EXPR shard_time_${least} "${shard_time_${least}} + ${seconds_${case}}")
    endforeach()
    set(next 1)
    foreach(case IN LISTS untimed_cases)
        list(APPEND shard_cases_${next} "${case}")
        math(EXPR next "${next} % ${shards} + 1")
    endforeach()
    # A shard left without a case would run them all.
    set(filled)
    foreach(i RANGE 1 ${shards})
        if(shard_cases_${i})
            list(APPEND filled ${i})
        endif()
    endforeach()
    list(LENGTH filled shards)
    set(n 0)
    foreach(i IN LISTS filled)
        math(EXPR n "${n} + 1")
        set(entry "${NAME}[${n}/${shards}]")
        string(REPLACE ";" ":" filter "${shard_cases_${i}}")
        # A second for the untimed cases of the shard.
        math(EXPR cost "${shard_time_${i}} + 1")
        string(APPEND text
               "add_test([==[${entry}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==] --gtest_shuffle)\n"
               "set_tests_properties([==[${entry}]==] PROPERTIES ENVIRONMENT [==[${environment}]==] COST ${cost}")
        if(labels)
            string(APPEND text " LABELS [==[${labels}]==]")
        endif()
        string(APPEND text ")\n")
    endforeach()
endif()

file(WRITE "${OUTPUT}" "${text}")
