# The Debian package: `cpack -G DEB` (or plain `cpack`) in the build folder makes
# servidor-serial_<version>_<arch>.deb. Included from the top CMakeLists.txt after the install
# rules, which it packs as they are, with two differences made at install time:
#   - the program folder is /opt/servidor-serial (CPack's DEB default would be /usr);
#   - the menu entry and icon go to /usr/share (desktop.cmake) and the unit to
#     /usr/lib/systemd/system, where Debian keeps packaged units, instead of the program folder.
# The maintainer scripts in packaging/debian/ make the service user and leave the service
# disabled until the administrator enables it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME servidor-serial)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "servidor-serial maintainers <maintainers@users.noreply.c-seed-aa1584eb.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "weighing-scale server for the ERP's client programs")
set(CPACK_PACKAGE_DESCRIPTION
  "Reads one or two electronic scales over a serial port or TCP, turns their telegrams into
stable weights and answers the ERP's client programs on a TCP port (default 9191).
Runs as a desktop program with a tray icon, or headless as the systemd service
servidor-serial, which the package installs disabled.")

# Everything installs into a staging folder given as DESTDIR, never into the running system:
# the menu entry, icon and unit have absolute destinations.
set(CPACK_SET_DESTDIR ON)
# Staged through DESTDIR, CPack installs to CPACK_INSTALL_PREFIX, which would otherwise follow
# CMAKE_INSTALL_PREFIX: the package's folder is /opt/servidor-serial whatever the build's is.
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/servidor-serial)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
# A package ships stripped programs; the build folder keeps the ones with debug information.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries through dpkg-shlibdeps (dpkg-dev); useradd and friends for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The install scripts run inside cpack's own process and see none of CPack's variables; this
# file, which cpack reads for each generator before installing, tells them through the
# environment that they are filling a Debian package.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-project.cmake)

# The unit made by the top install rules, moved out of the program folder: the package's unit
# is the system's, so install-service.sh (plain `cmake --install`) copies none.
install(CODE [[
  if("$ENV{SERVIDOR_CPACK_GENERATOR}" STREQUAL "DEB")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/usr/lib/systemd/system")
    file(RENAME "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/servidor-serial.service"
                "$ENV{DESTDIR}/usr/lib/systemd/system/servidor-serial.service")
  endif()
]])

include(CPack)
