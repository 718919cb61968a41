# What an installation holds (docs/install.md). Included after the subsystem folders, so every
# target named here exists. The generated test images of the bin folder are not installed: the
# maker's real images go to the data folder.

# One private folder for everything that is loaded: the program finds Tamsel.so and the driver
# modules beside itself, and the libraries through RPATH $ORIGIN.
set(KESTRUN_INSTALL_PROGRAMS KESTRUN kestrun-dfu kestrun-fw)
set(KESTRUN_INSTALL_MODULES Tamsel vt-usb qrnusb)
set(KESTRUN_INSTALL_LIBRARIES
  Halvex Brantor
  kestrun_win kestrun_win_devio kestrun_win_hid kestrun_ui kestrun_kernel
  kestrun_usb kestrun_usbbus kestrun_usbreal kestrun_usbrec kestrun_sim_dfu kestrun_sim_spc kestrun_sim_replay)
foreach(_kestrun_target IN LISTS KESTRUN_INSTALL_PROGRAMS KESTRUN_INSTALL_MODULES KESTRUN_INSTALL_LIBRARIES)
  if(NOT TARGET ${_kestrun_target})
    message(FATAL_ERROR "install: target ${_kestrun_target} is not built")
  endif()
endforeach()
install(TARGETS ${KESTRUN_INSTALL_PROGRAMS} ${KESTRUN_INSTALL_MODULES} ${KESTRUN_INSTALL_LIBRARIES}
  RUNTIME DESTINATION ${KESTRUN_INSTALL_PRIVATE_DIR}
  LIBRARY DESTINATION ${KESTRUN_INSTALL_PRIVATE_DIR})

# The commands on the PATH are relative links into the private folder: the programs find their
# folder through /proc/self/exe, which names the link's target.
set(_kestrun_links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${_kestrun_links})
foreach(_kestrun_pair kestrun:KESTRUN kestrun-dfu:kestrun-dfu kestrun-fw:kestrun-fw)
  string(REPLACE ":" ";" _kestrun_pair ${_kestrun_pair})
  list(GET _kestrun_pair 0 _kestrun_command)
  list(GET _kestrun_pair 1 _kestrun_program)
  file(CREATE_LINK ../${KESTRUN_INSTALL_PRIVATE_DIR}/${_kestrun_program} ${_kestrun_links}/${_kestrun_command} SYMBOLIC)
  install(FILES ${_kestrun_links}/${_kestrun_command} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Settings, and the script that turns [Usb] PrinterVendorIds into udev rules again after an edit.
install(FILES ${CMAKE_SOURCE_DIR}/config/kestrun.conf DESTINATION ${KESTRUN_SYSCONF_DIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/udev/make-rules.sh DESTINATION ${KESTRUN_INSTALL_PRIVATE_DIR})

# The udev rules as the shipped settings give them.
set(KESTRUN_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Folder (below the prefix) of the udev rules")
set(_kestrun_rules ${CMAKE_BINARY_DIR}/packaging/70-kestrun.rules)
add_custom_command(OUTPUT ${_kestrun_rules}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh ${CMAKE_SOURCE_DIR}/packaging/udev/make-rules.sh ${CMAKE_SOURCE_DIR}/config/kestrun.conf ${_kestrun_rules}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/udev/make-rules.sh ${CMAKE_SOURCE_DIR}/config/kestrun.conf
  COMMENT "Writing the installed udev rules")
add_custom_target(kestrun_install_rules ALL DEPENDS ${_kestrun_rules})
install(FILES ${_kestrun_rules} DESTINATION ${KESTRUN_UDEV_RULES_DIR})

# The data folder for the maker's support images, empty: the program looks there for what its own
# folder lacks.
install(DIRECTORY DESTINATION ${KESTRUN_DATA_DIR}/firmware)

# Desktop entry and icon.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/desktop/kestrun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/desktop/kestrun.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages of the commands on the PATH, compressed as Debian wants them.
find_program(KESTRUN_GZIP gzip REQUIRED)
set(KESTRUN_MAN_PAGES)
foreach(_kestrun_page kestrun kestrun-dfu kestrun-fw)
  set(_kestrun_out ${CMAKE_BINARY_DIR}/packaging/${_kestrun_page}.1.gz)
  add_custom_command(OUTPUT ${_kestrun_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${KESTRUN_GZIP} -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/man/${_kestrun_page}.1 > ${_kestrun_out}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/man/${_kestrun_page}.1)
  list(APPEND KESTRUN_MAN_PAGES ${_kestrun_out})
endforeach()
add_custom_target(kestrun_man_pages ALL DEPENDS ${KESTRUN_MAN_PAGES})
install(FILES ${KESTRUN_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Documents for the people who install and run it.
set(KESTRUN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kestrun)
install(FILES
  ${CMAKE_SOURCE_DIR}/docs/install.md ${CMAKE_SOURCE_DIR}/docs/real-devices.md
  ${CMAKE_SOURCE_DIR}/docs/automation.md ${CMAKE_SOURCE_DIR}/docs/sim.md ${CMAKE_SOURCE_DIR}/docs/firmware-files.md
  DESTINATION ${KESTRUN_DOC_DIR})
