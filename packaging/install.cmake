# What `cmake --install` puts in place, and the Debian package CPack makes
# of it (`cpack -G DEB`). Included from the top CMakeLists.txt once the
# program and the desktop host are defined.
include(GNUInstallDirs)

set(VUMBLE_APP_ID org.vumble.Vumble)
set(VUMBLE_MAINTAINER "The Vumble developers <developers@vumble.invalid>")
set(VUMBLE_RELEASE_DATE 2026-12-22)
set(VUMBLE_RELEASE_DATE_RFC "Tue, 22 Dec 2026 12:00:00 +0000")
set(VUMBLE_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/vumble")
set(VUMBLE_PACKAGING "${PROJECT_SOURCE_DIR}/packaging")
set(VUMBLE_PACKAGED "${PROJECT_BINARY_DIR}/packaging")

find_package(Qt6 REQUIRED COMPONENTS Gui)
find_program(VUMBLE_GZIP gzip REQUIRED)

install(TARGETS vumble RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${VUMBLE_PACKAGING}/${VUMBLE_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

# The application icon, from the program's own icon resource.
add_executable(vumble_render_icon "${VUMBLE_PACKAGING}/render_icon.cpp")
target_link_libraries(vumble_render_icon PRIVATE vumble_program Qt6::Gui)
set(VUMBLE_ICON_SIZES 32 48 64 128 256)
set(icons)
foreach(size IN LISTS VUMBLE_ICON_SIZES)
  set(png "${VUMBLE_PACKAGED}/icons/${size}/${VUMBLE_APP_ID}.png")
  add_custom_command(
    OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${VUMBLE_PACKAGED}/icons/${size}"
    # Qt keeps some memory to the end; a sanitised build must not fail on it.
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
            "$<TARGET_FILE:vumble_render_icon>" ${size} "${png}"
    DEPENDS vumble_render_icon
    COMMENT "Rendering the ${size} pixel application icon")
  list(APPEND icons "${png}")
  install(FILES "${png}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

# The manual page and the changelog, compressed as Debian wants them
# (gzip -n: no name or time in the header, so a build is repeatable).
configure_file("${VUMBLE_PACKAGING}/vumble.1" "${VUMBLE_PACKAGED}/vumble.1" @ONLY)
configure_file("${VUMBLE_PACKAGING}/changelog.in" "${VUMBLE_PACKAGED}/changelog" @ONLY)
configure_file("${VUMBLE_PACKAGING}/${VUMBLE_APP_ID}.metainfo.xml.in"
               "${VUMBLE_PACKAGED}/${VUMBLE_APP_ID}.metainfo.xml" @ONLY)
set(compressed)
foreach(name vumble.1 changelog)
  add_custom_command(
    OUTPUT "${VUMBLE_PACKAGED}/${name}.gz"
    COMMAND "${VUMBLE_GZIP}" -9 -n -c "${VUMBLE_PACKAGED}/${name}" > "${VUMBLE_PACKAGED}/${name}.gz"
    DEPENDS "${VUMBLE_PACKAGED}/${name}")
  list(APPEND compressed "${VUMBLE_PACKAGED}/${name}.gz")
endforeach()
add_custom_target(vumble_desktop_files ALL DEPENDS ${icons} ${compressed})

install(FILES "${VUMBLE_PACKAGED}/vumble.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${VUMBLE_PACKAGED}/${VUMBLE_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${VUMBLE_PACKAGING}/copyright" "${VUMBLE_PACKAGED}/changelog.gz"
        DESTINATION "${VUMBLE_DOCDIR}")
# "Move to Vumble" in the file managers' menus, for selected files and
# folders, in the folders each one reads such entries from: Dolphin's
# service menus, Nemo's actions, and the actions PCManFM, pcmanfm-qt and
# Caja (with caja-actions) read.
set(VUMBLE_MENUS "${VUMBLE_PACKAGING}/menus")
set(VUMBLE_SERVICE_MENUS "${CMAKE_INSTALL_DATADIR}/kio/servicemenus")
install(FILES "${VUMBLE_MENUS}/dolphin.desktop"
        DESTINATION "${VUMBLE_SERVICE_MENUS}" RENAME "${VUMBLE_APP_ID}.desktop")
install(FILES "${VUMBLE_MENUS}/nemo.nemo_action"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/nemo/actions"
        RENAME "${VUMBLE_APP_ID}.nemo_action")
install(FILES "${VUMBLE_MENUS}/file-manager-action.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/file-manager/actions"
        RENAME "${VUMBLE_APP_ID}.desktop")
# Dolphin runs a service menu from outside the system's folders only when
# the file is executable ("You are not authorized to execute this file."
# otherwise): one installed under the user's home, a ~/.local prefix, is
# made so. Decided when installing, where the prefix is known.
install(CODE "
  set(menu \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VUMBLE_SERVICE_MENUS}/${VUMBLE_APP_ID}.desktop\")
  string(FIND \"\${CMAKE_INSTALL_PREFIX}/\" \"\$ENV{HOME}/\" at)
  if(DEFINED ENV{HOME} AND NOT \"\$ENV{HOME}\" STREQUAL \"/\" AND at EQUAL 0)
    file(CHMOD \"\${menu}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()")

# Not enabled: a user copies it to ~/.config/autostart to start at login.
install(FILES "${VUMBLE_PACKAGING}/autostart/${VUMBLE_APP_ID}.desktop"
        DESTINATION "${VUMBLE_DOCDIR}/examples/autostart")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vumble)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Vumble developers")
set(CPACK_PACKAGE_CONTACT "${VUMBLE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wastebasket on the desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Vumble puts a can on the desktop. Files dropped on it from a file manager
are trashed: hidden from the file manager and recorded, but not moved or
deleted. Opening the can shows the trash list, where a double-click takes a
file back; emptying the trash deletes the trashed files for good, asking
first before it deletes a read-only file.
.
Removing the package leaves the trashed files hidden: take them back, or
empty the trash, first. Without the program, a trashed file is shown again
by deleting its name from the .hidden file in its folder;
~/.config/vumble/VUMBLE.INI lists where they are.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VUMBLE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What shlibdeps cannot see: Qt loads its platform plugins at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
