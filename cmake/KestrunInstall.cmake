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
  kestrun_usb kestrun_usbbus kestrun_usbreal kestrun_sim_dfu kestrun_sim_spc)
foreach(target IN LISTS KESTRUN_INSTALL_PROGRAMS KESTRUN_INSTALL_MODULES KESTRUN_INSTALL_LIBRARIES)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "install: target ${target} is not built")
  endif()
endforeach()
install(TARGETS ${KESTRUN_INSTALL_PROGRAMS} ${KESTRUN_INSTALL_MODULES} ${KESTRUN_INSTALL_LIBRARIES}
  RUNTIME DESTINATION ${KESTRUN_INSTALL_PRIVATE_DIR}
  LIBRARY DESTINATION ${KESTRUN_INSTALL_PRIVATE_DIR})

# The commands on the PATH are relative links into the private folder: the programs find their
# folder through /proc/self/exe, which names the link's target.
set(links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${links})
foreach(pair kestrun:KESTRUN kestrun-dfu:kestrun-dfu kestrun-fw:kestrun-fw)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 command)
  list(GET pair 1 program)
  file(CREATE_LINK ../${KESTRUN_INSTALL_PRIVATE_DIR}/${program} ${links}/${command} SYMBOLIC)
  install(FILES ${links}/${command} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Settings, and the script that turns [Usb] PrinterVendorIds into udev rules again after an edit.
install(FILES ${CMAKE_SOURCE_DIR}/config/kestrun.conf DESTINATION ${KESTRUN_SYSCONF_DIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/udev/make-rules.sh DESTINATION ${KESTRUN_INSTALL_PRIVATE_DIR})

# The udev rules as the shipped settings give them.
set(KESTRUN_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Folder (below the prefix) of the udev rules")
set(rules ${CMAKE_BINARY_DIR}/packaging/70-kestrun.rules)
add_custom_command(OUTPUT ${rules}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh ${CMAKE_SOURCE_DIR}/packaging/udev/make-rules.sh ${CMAKE_SOURCE_DIR}/config/kestrun.conf ${rules}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/udev/make-rules.sh ${CMAKE_SOURCE_DIR}/config/kestrun.conf
  COMMENT "Writing the installed udev rules")
add_custom_target(kestrun_install_rules ALL DEPENDS ${rules})
install(FILES ${rules} DESTINATION ${KESTRUN_UDEV_RULES_DIR})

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
foreach(page kestrun kestrun-dfu kestrun-fw)
  set(out ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${KESTRUN_GZIP} -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/man/${page}.1 > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/man/${page}.1)
  list(APPEND KESTRUN_MAN_PAGES ${out})
endforeach()
add_custom_target(kestrun_man_pages ALL DEPENDS ${KESTRUN_MAN_PAGES})
install(FILES ${KESTRUN_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Documents for the people who install and run it.
set(KESTRUN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kestrun)
install(FILES
  ${CMAKE_SOURCE_DIR}/docs/install.md ${CMAKE_SOURCE_DIR}/docs/real-devices.md
  ${CMAKE_SOURCE_DIR}/docs/automation.md ${CMAKE_SOURCE_DIR}/docs/sim.md ${CMAKE_SOURCE_DIR}/docs/firmware-files.md
  DESTINATION ${KESTRUN_DOC_DIR})
