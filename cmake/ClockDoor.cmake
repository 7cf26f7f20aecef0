# Every wait with a bound goes through the platform clock's door, so that a test that changes the pace
# or leaps meets no wait on the real clock (cmake/clock-door.sh says what it looks for). The check runs
# whenever a product source changes, and fails the build on a wait outside the door.
#   relocra_clock_door_check(<folder>...)  — the product's folders, relative to the source folder.
function(relocra_clock_door_check)
    set(sources)
    foreach(folder IN LISTS ARGN)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h
             ${CMAKE_SOURCE_DIR}/${folder}/*.c)
        list(APPEND sources ${found})
    endforeach()
    list(FILTER sources EXCLUDE REGEX "/(tests|bench|testing)/")
    set(stamp ${CMAKE_BINARY_DIR}/clock_door/checked.stamp)
    set(script ${CMAKE_SOURCE_DIR}/cmake/clock-door.sh)
    add_custom_command(OUTPUT ${stamp}
        COMMAND bash ${script} ${CMAKE_SOURCE_DIR} ${ARGN}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${script} ${sources}
        COMMENT "Checking that every wait with a bound goes through the clock's door"
        VERBATIM)
    add_custom_target(clock_door ALL DEPENDS ${stamp})
endfunction()
