# The Windows resources of orlinde.exe (manifest, icon group, version record).
include(WindowsResources)
orl_windows_resources(orlinde ${CMAKE_CURRENT_LIST_DIR}/orlinde.rc.in
                      ${CMAKE_CURRENT_LIST_DIR}/orlinde.manifest)
