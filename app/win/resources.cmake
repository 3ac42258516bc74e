# The Windows resources of orlinde.exe (manifest, icon group, version record), compiled
# with windres from orlinde.rc.in filled with the product facts.
enable_language(RC)
set(ORL_APP_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/orlinde.manifest)
set(ORL_APP_ICON ${CMAKE_CURRENT_LIST_DIR}/../ui/icons/orlinde.ico)
string(REPLACE "." "," ORL_VERSION_COMMAS "${ORL_PRODUCT_VERSION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/orlinde.rc.in ${CMAKE_CURRENT_BINARY_DIR}/orlinde.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/orlinde.rc PROPERTIES
  OBJECT_DEPENDS "${ORL_APP_MANIFEST};${ORL_APP_ICON}")
target_sources(orlinde PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/orlinde.rc)
