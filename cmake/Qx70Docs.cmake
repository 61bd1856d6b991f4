# The options tables (doc/usage/) as --help lines and manual pages; the pages' install paths.
include(${CMAKE_CURRENT_LIST_DIR}/Qx70Usage.cmake)
set(QX70_MAN_VARIANTS ${CMAKE_INSTALL_FULL_LIBEXECDIR}/qx70-installer/variants)
set(QX70_MAN_LIBRARY ${CMAKE_INSTALL_FULL_LIBDIR}/qx70-installer/libQX70Controller.so)
qx70_read_build_config(QX70_MAN_OWN ${QX70_BUILD_CONFIG})
set(QX70_MAN_OWN_KIND ${QX70_MAN_OWN_IDS_PORT_TYPE})
foreach(program IN ITEMS QX70Firm200 qx70ctl puf-pack)
  qx70_usage(${program})
endforeach()
