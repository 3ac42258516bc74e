# orl_embed(<target> <symbol-prefix> <file>...) compiles files into <target> as byte
# arrays and a lookup table; see app/util/embedded.h for the C++ side.
function(orl_embed target prefix)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_embedded.cpp)
  string(REPLACE ";" "|" files "${ARGN}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DPREFIX=${prefix} "-DFILES=${files}"
            -P ${CMAKE_SOURCE_DIR}/tools/embed.cmake
    VERBATIM
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/tools/embed.cmake
    COMMENT "Embedding ${prefix} files")
  target_sources(${target} PRIVATE ${out})
endfunction()
