# Fails when a file of the transfer library (engine/, apps/) other than an export unit includes an export
# header of the library: the exports are the host's way in and sit on top of the engine, which reaches
# the host only through HostCallbacks. An export unit is a file named *Exports.cpp or *Exports.h; tests
# and benchmarks drive the exports as the host does and are not checked.
#   TRANSFER_DIR  the transfer folder
cmake_minimum_required(VERSION 3.25)

file(GLOB export_headers RELATIVE ${TRANSFER_DIR}/engine ${TRANSFER_DIR}/engine/*Exports.h)
file(GLOB app_export_headers RELATIVE ${TRANSFER_DIR}/apps ${TRANSFER_DIR}/apps/*Exports.h)
list(APPEND export_headers ${app_export_headers})
if(NOT "CargolineExports.h" IN_LIST export_headers)
    message(FATAL_ERROR "No CargolineExports.h in ${TRANSFER_DIR}/engine")
endif()
file(GLOB sources ${TRANSFER_DIR}/engine/*.h ${TRANSFER_DIR}/engine/*.cpp ${TRANSFER_DIR}/apps/*.h
     ${TRANSFER_DIR}/apps/*.cpp)
list(FILTER sources EXCLUDE REGEX "Exports\\.(h|cpp)$")
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/IncludeScan.cmake)
set(found)
relocra_forbidden_includes(found ROOT ${TRANSFER_DIR} SOURCES ${sources} HEADERS ${export_headers})
if(found)
    list(JOIN found "\n  " listing)
    message(FATAL_ERROR "Engine files include the export layer:\n  ${listing}")
endif()
