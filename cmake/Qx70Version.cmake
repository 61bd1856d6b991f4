# The project's version, set once in project() at the top, as a header that every program's
# --version reads (qx70_version.h) and as a file that scripts/package.sh reads (qx70-version).
configure_file(${CMAKE_CURRENT_LIST_DIR}/qx70_version.h.in ${CMAKE_BINARY_DIR}/generated/qx70_version.h @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/qx70-version "${PROJECT_VERSION}\n")
include_directories(${CMAKE_BINARY_DIR}/generated)

# The install folders (GNUInstallDirs); the documentation folder is named after the package.
include(GNUInstallDirs)
if(CMAKE_INSTALL_DOCDIR STREQUAL "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME}")
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qx70-installer)
  set(CMAKE_INSTALL_FULL_DOCDIR ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR})
endif()
# Where the installed qx70ctl finds the controller library, and the installer's other kinds.
set(QX70_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/qx70-installer)
set(QX70_INSTALL_VARIANTS_DIR ${CMAKE_INSTALL_LIBEXECDIR}/qx70-installer/variants)
