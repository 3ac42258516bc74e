# The Windows resources of an executable (manifest, icon group, version record).
# orl_windows_resources(target rc_in manifest) fills the resource script `rc_in` with the
# product facts of cmake/Product.cmake, ORL_VERSION_COMMAS (the version as 1,2,3),
# ORL_RC_MANIFEST (the manifest given) and ORL_RC_ICON (the product icon), compiles it
# with windres into `target`, and compiles it again when the manifest or the icon changes.
enable_language(RC)

function(orl_windows_resources target rc_in manifest)
  set(ORL_RC_MANIFEST ${manifest})
  set(ORL_RC_ICON ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../app/ui/icons/orlinde.ico)
  string(REPLACE "." "," ORL_VERSION_COMMAS "${ORL_PRODUCT_VERSION}")
  get_filename_component(rc_name ${rc_in} NAME_WLE)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${rc_name})
  configure_file(${rc_in} ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${ORL_RC_MANIFEST};${ORL_RC_ICON}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
