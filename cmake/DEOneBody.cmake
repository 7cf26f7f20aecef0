# A DE:: function has one body. The DE helper unit is compiled into several libraries as a hidden
# copy, and a library's own sources may define DE:: functions of their own; when both define the same
# function, the library links only while none of its code happens to pull the unit's object in, and
# callers get one body or the other depending on the library they sit in; an inline body in a header
# beside the unit's out-of-line one splits the callers the same way. After the libraries are compiled,
# the check lists the DE:: functions that each library's own objects define and fails the build when
# one function is defined out of line by two libraries, or out of line by one and inline by an object
# anywhere (an inline function alone is emitted wherever it is used, which is no second body).
#   relocra_de_one_body_check()  — after every folder is added.

function(relocra_collect_targets out dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        relocra_collect_targets(more ${sub})
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(relocra_de_one_body_check)
    relocra_collect_targets(targets ${CMAKE_SOURCE_DIR})
    set(lines)
    set(objects)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(SHARED|STATIC|MODULE|OBJECT)_LIBRARY$" OR target MATCHES "^relocra_pch_")
            continue()
        endif()
        list(APPEND lines "${target} $<JOIN:$<TARGET_OBJECTS:${target}>,\n${target} >")
        list(APPEND objects "$<TARGET_OBJECTS:${target}>")
    endforeach()
    list(JOIN lines "\n" content)
    set(list_file ${CMAKE_BINARY_DIR}/de_one_body/objects.txt)
    file(GENERATE OUTPUT ${list_file} CONTENT "${content}\n")
    set(stamp ${CMAKE_BINARY_DIR}/de_one_body/checked.stamp)
    set(script ${CMAKE_SOURCE_DIR}/cmake/de-one-body.sh)
    add_custom_command(OUTPUT ${stamp}
        COMMAND bash ${script} ${CMAKE_NM} ${list_file}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${script} ${list_file} ${objects}
        COMMENT "Checking that every DE:: function has one body"
        VERBATIM)
    add_custom_target(de_one_body ALL DEPENDS ${stamp})
endfunction()
