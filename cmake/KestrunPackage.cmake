# The Debian package (cmake --build build --target package, or scripts/package.sh). Runtime
# dependencies come from the binaries (dpkg-shlibdeps); the maintainer scripts let udev reload the
# rules. Included after KestrunInstall.cmake.

# Debian wants a copyright file and a compressed changelog in the package's doc folder.
set(KESTRUN_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${KESTRUN_GZIP} -n -9 -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(kestrun_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${KESTRUN_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KESTRUN developers")
set(CPACK_PACKAGE_CONTACT "KESTRUN developers <kestrun@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updates for USB ticket printers")
set(CPACK_PACKAGE_DESCRIPTION
  "KESTRUN updates the firmware of USB ticket printers over USB DFU and over\n"
  "the printers' own SPC interface: a window for the technician, a headless\n"
  "mode with scripts for automation, the kestrun-dfu and kestrun-fw\n"
  "command-line tools, udev rules that give the user at the seat access to\n"
  "the printers, and simulated printers for practice and tests.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The package installs below /usr whatever prefix the build was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/conffiles.in ${CMAKE_BINARY_DIR}/packaging/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
  ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The DFU library calls only into the platform libraries, so the linker would leave libc out of
# it; a shared object in a package must name the C library it runs on.
target_link_libraries(Halvex PRIVATE "-Wl,--push-state,--no-as-needed,-lc,--pop-state")

include(CPack)
