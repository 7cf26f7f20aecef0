# Fails when a source of the connection layer (transport/, its tests and benchmarks) includes a header
# of the pairing layer (pairing/): the pairing layer is built on the connection layer, never the other
# way round.
#   SERVICES_DIR  the services folder
cmake_minimum_required(VERSION 3.25)

file(GLOB pairing_headers RELATIVE ${SERVICES_DIR}/pairing ${SERVICES_DIR}/pairing/*.h)
file(GLOB_RECURSE transport_sources ${SERVICES_DIR}/transport/*.h ${SERVICES_DIR}/transport/*.cpp)
set(found)
foreach(source IN LISTS transport_sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
        get_filename_component(header_name "${header}" NAME)
        if(header_name IN_LIST pairing_headers OR header MATCHES "(^|/)pairing/")
            file(RELATIVE_PATH shown ${SERVICES_DIR} ${source})
            list(APPEND found "${shown} includes ${header}")
        endif()
    endforeach()
endforeach()
if(found)
    list(JOIN found "\n  " listing)
    message(FATAL_ERROR "The connection layer includes the pairing layer:\n  ${listing}")
endif()
