# Fails when a source of the connection layer (transport/, its tests and benchmarks) includes a header
# of the pairing layer (pairing/): the pairing layer is built on the connection layer, never the other
# way round.
#   SERVICES_DIR  the services folder
cmake_minimum_required(VERSION 3.25)

file(GLOB pairing_headers RELATIVE ${SERVICES_DIR}/pairing ${SERVICES_DIR}/pairing/*.h)
file(GLOB_RECURSE transport_sources ${SERVICES_DIR}/transport/*.h ${SERVICES_DIR}/transport/*.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/IncludeScan.cmake)
set(found)
relocra_forbidden_includes(found ROOT ${SERVICES_DIR} SOURCES ${transport_sources} HEADERS ${pairing_headers}
                           PATH_REGEX "(^|/)pairing/")
if(found)
    list(JOIN found "\n  " listing)
    message(FATAL_ERROR "The connection layer includes the pairing layer:\n  ${listing}")
endif()
