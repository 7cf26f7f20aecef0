# The integrity list of the shipped configuration (config\CheckFileIntergrity.xml): the SHA-256 of each
# file under config/ as the product ships it, made at build time into <build>/config, which the machine
# builder lays over the installed copy. Plain sources of enciphered files (NAME.dat.xml) are left out:
# their installed form is enciphered per machine.
set(RELOCRA_CONFIG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/config)
set(RELOCRA_INTEGRITY_LIST ${CMAKE_BINARY_DIR}/config/CheckFileIntergrity.xml)
file(GLOB_RECURSE relocra_shipped_config CONFIGURE_DEPENDS LIST_DIRECTORIES false
     RELATIVE ${RELOCRA_CONFIG_DIR} ${RELOCRA_CONFIG_DIR}/*)
list(FILTER relocra_shipped_config EXCLUDE REGEX "(\\.dat\\.xml$|(^|/)CheckFileIntergrity\\.xml$)")
list(SORT relocra_shipped_config)
list(TRANSFORM relocra_shipped_config PREPEND ${RELOCRA_CONFIG_DIR}/ OUTPUT_VARIABLE relocra_shipped_paths)
string(REPLACE ";" "|" relocra_shipped_arg "${relocra_shipped_config}")
add_custom_command(
    OUTPUT ${RELOCRA_INTEGRITY_LIST}
    COMMAND ${CMAKE_COMMAND} -DCONFIG_DIR=${RELOCRA_CONFIG_DIR} "-DFILES=${relocra_shipped_arg}"
            -DOUTPUT=${RELOCRA_INTEGRITY_LIST} -P ${CMAKE_CURRENT_LIST_DIR}/WriteIntegrityList.cmake
    DEPENDS ${relocra_shipped_paths} ${CMAKE_CURRENT_LIST_DIR}/WriteIntegrityList.cmake
    COMMENT "Writing the configuration's integrity list"
    VERBATIM)
add_custom_target(relocra_config ALL DEPENDS ${RELOCRA_INTEGRITY_LIST})
