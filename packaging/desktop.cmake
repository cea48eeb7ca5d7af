# Desktop integration: the menu entry and the program icon, installed where the freedesktop
# menu looks for them (share/applications and share/icons/hicolor of a system or per-user
# prefix), not in the program folder. Included from the top CMakeLists.txt.
#
# SERVIDOR_DESKTOP_PREFIX is that share folder. Left empty it follows the program folder at
# install time: under the installing user's home it is ~/.local/share (a per-user install),
# elsewhere /usr/local/share (a system install, e.g. /opt/servidor-serial). The Debian package
# (packaging/cpack.cmake) always uses /usr/share. The entry's Exec and
# Path name the program folder as it stands at install time, so `cmake --install --prefix X`
# gives an entry for X.

set(SERVIDOR_DESKTOP_PREFIX "" CACHE PATH
  "share folder for the menu entry and icon; empty: ~/.local/share for a program folder under $HOME, else /usr/local/share")

set(_desktop_icon ${CMAKE_SOURCE_DIR}/source/ui/pictures/programa.svg)

# A 48 x 48 PNG beside the SVG, for menus that do not draw SVG icons; made only when the small
# SVG converter is at hand (Debian librsvg2-bin), never a requirement of the build.
find_program(SERVIDOR_RSVG_CONVERT rsvg-convert)
set(_desktop_png "")
if(SERVIDOR_RSVG_CONVERT)
  set(_desktop_png ${CMAKE_BINARY_DIR}/desktop/servidor-serial-48.png)
  add_custom_command(OUTPUT ${_desktop_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/desktop
    COMMAND ${SERVIDOR_RSVG_CONVERT} -w 48 -h 48 -o ${_desktop_png} ${_desktop_icon}
    DEPENDS ${_desktop_icon} VERBATIM)
  add_custom_target(servidor-serial-desktop-icon ALL DEPENDS ${_desktop_png})
endif()

# Everything is decided at install time, where CMAKE_INSTALL_PREFIX is the folder actually
# installed to; DESTDIR is honoured as by install() rules.
install(CODE "
  set(_desktop_template [[${CMAKE_SOURCE_DIR}/packaging/servidor-serial.desktop.in]])
  set(_desktop_generated [[${CMAKE_BINARY_DIR}/desktop/servidor-serial.desktop]])
  set(_desktop_icon [[${_desktop_icon}]])
  set(_desktop_png [[${_desktop_png}]])
  set(_desktop_prefix [[${SERVIDOR_DESKTOP_PREFIX}]])
")
install(CODE [[
  set(INSTALL_DIR "${CMAKE_INSTALL_PREFIX}")
  if("$ENV{SERVIDOR_CPACK_GENERATOR}" STREQUAL "DEB")
    # A Debian package installs into the system's own share folder, never /usr/local.
    set(_desktop_prefix "/usr/share")
  elseif(_desktop_prefix STREQUAL "")
    set(_home "$ENV{HOME}")
    string(FIND "${INSTALL_DIR}/" "${_home}/" _under_home)
    if(_home AND NOT _home STREQUAL "/" AND _under_home EQUAL 0)
      set(_desktop_prefix "${_home}/.local/share")
    else()
      set(_desktop_prefix "/usr/local/share")
    endif()
  endif()
  configure_file("${_desktop_template}" "${_desktop_generated}" @ONLY)
  # file(INSTALL) puts DESTDIR in front of these absolute folders itself.
  set(_share "${_desktop_prefix}")
  file(INSTALL "${_desktop_generated}" DESTINATION "${_share}/applications")
  file(INSTALL "${_desktop_icon}" DESTINATION "${_share}/icons/hicolor/scalable/apps"
       RENAME servidor-serial.svg)
  # Optional: only there when the build made it (a build of single targets may not have).
  if(_desktop_png AND EXISTS "${_desktop_png}")
    file(INSTALL "${_desktop_png}" DESTINATION "${_share}/icons/hicolor/48x48/apps"
         RENAME servidor-serial.png)
  endif()
  # A theme folder with a cache is only searched through it: refresh it when there is one.
  find_program(_icon_cache gtk-update-icon-cache)
  set(_theme "$ENV{DESTDIR}${_share}/icons/hicolor")
  if(_icon_cache AND EXISTS "${_theme}/icon-theme.cache")
    execute_process(COMMAND "${_icon_cache}" -q -t "${_theme}")
  endif()
]])
