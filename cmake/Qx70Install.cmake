# What `cmake --install` puts under the prefix (GNUInstallDirs), by target, so a program that
# moves or a module that appears follows its target:
#   bin/QX70Firm200                  this build's installer (its own connection kind)
#   libexec/qx70-installer/variants/<kind>/QX70Firm200   the other kinds
#   bin/qx70ctl, bin/puf-pack, bin/qx70-add-queue
#   lib/.../qx70-installer/libQX70Controller.so          the library the installed qx70ctl loads
#   lib/udev/rules.d, share/ppd/vantor                   the udev rule and the PPD
#   share/man/man1, share/bash-completion/completions, share/doc/qx70-installer
# The simulators go only with the component "simulators" (cmake --install build --component
# simulators), for tests and developers.

# The installer and its other kinds: the targets the installer's function made (app/CMakeLists.txt).
if(TARGET QX70Firm200)
  install(TARGETS QX70Firm200 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  qx70_read_build_config(QX70_OWN ${QX70_BUILD_CONFIG})
  string(TOLOWER "${QX70_OWN_IDS_PORT_TYPE}" own_kind)
  foreach(kind IN ITEMS ethernet1 ethernet2 ethernet3 ethernet4 usb dll_usb)
    if(TARGET QX70Firm200_${kind} AND NOT kind STREQUAL own_kind)
      install(TARGETS QX70Firm200_${kind} RUNTIME DESTINATION ${QX70_INSTALL_VARIANTS_DIR}/${kind})
    endif()
  endforeach()
endif()
# Modules the installer loads at run time, when a target lists them in QX70_RUNTIME_MODULES.
get_property(qx70_runtime_modules GLOBAL PROPERTY QX70_RUNTIME_MODULES)
foreach(module IN LISTS qx70_runtime_modules)
  install(TARGETS ${module} LIBRARY DESTINATION ${QX70_INSTALL_PRIVATE_LIBDIR})
endforeach()
foreach(tool IN ITEMS qx70ctl puf-pack)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET QX70Controller)
  install(TARGETS QX70Controller LIBRARY DESTINATION ${QX70_INSTALL_PRIVATE_LIBDIR} NAMELINK_SKIP)
endif()
foreach(sim IN ITEMS qx70-usb-sim qx70-printer-sim)
  if(TARGET ${sim})
    install(TARGETS ${sim} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulators EXCLUDE_FROM_ALL)
  endif()
endforeach()

# What a Linux desktop needs beside the programs for a real printer.
set(QX70_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH "udev rules, under the prefix (lib/udev/rules.d)")
if(EXISTS ${CMAKE_SOURCE_DIR}/assets/linux/70-vantor-qx70.rules)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/linux/70-vantor-qx70.rules DESTINATION ${QX70_UDEV_RULES_DIR})
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/assets/linux/vantor-qx70.ppd)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/linux/vantor-qx70.ppd DESTINATION ${CMAKE_INSTALL_DATADIR}/ppd/vantor)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/setup-queue/qx70-add-queue)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/setup-queue/qx70-add-queue DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages (made by qx70_usage from doc/man/*.1.in), bash completion, README and changelog.
foreach(program IN ITEMS QX70Firm200 qx70ctl puf-pack)
  install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/doc/completion/${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
