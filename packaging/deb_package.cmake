# The Debian packages: t42rm-upgrade (command line and simulator, no Qt) and
# t42rm-upgrade-gui (the dialog), which depends on the same version of the
# first. Library dependencies come from dpkg-shlibdeps.
set(T42RM_PACKAGE_MAINTAINER "T42RM Upgrade Tool Team <t42rm-upgrade@example.com>"
    CACHE STRING "Maintainer field of the Debian packages")
set(T42RM_COPYRIGHT_HOLDER "T42RM Upgrade Tool Team"
    CACHE STRING "Copyright holder named in the Debian packages")

# Debian wants a copyright file and a changelog in each package's doc folder.
# The changelog has one entry, for the version built; its date is the
# configuration's (SOURCE_DATE_EPOCH when set, for reproducible packages).
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(doc_packages cli t42rm-upgrade)
if(TARGET t42rm-upgrade-gui)
  list(APPEND doc_packages gui t42rm-upgrade-gui)
endif()
set(changelogs)
while(doc_packages)
  list(POP_FRONT doc_packages component package)
  set(changelog ${gen_dir}/doc/${package}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}/doc/${package}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/make_changelog.py ${package}
            ${PROJECT_VERSION} ${T42RM_PACKAGE_MAINTAINER} ${changelog_date} ${changelog}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_changelog.py
    COMMENT "Changelog of ${package}" VERBATIM)
  list(APPEND changelogs ${changelog})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endwhile()
add_custom_target(t42rm_changelogs ALL DEPENDS ${changelogs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME t42rm-upgrade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${T42RM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET t42rm-upgrade-gui)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_COMPONENT_GUI_DEPENDS cli)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${T42RM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME t42rm-upgrade)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "bash-completion, man-db")
set(CPACK_DEBIAN_CLI_DESCRIPTION
"upgrade a T42RM device over an RS-232 serial line
t42rm-upgrade sends firmware, boot loader, module and channel data images to a
T42RM device on a serial port (115200 baud, 8N1), checks images offline and
lists the serial ports. t42rm-sim plays the device on a pseudo-terminal for
tests and demonstrations. Command line only: no desktop libraries needed.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME t42rm-upgrade-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_GUI_DESCRIPTION
"T42RM upgrade dialog for the desktop
The technician's dialog for upgrading a T42RM device over a serial line: pick
the port, the upgrade mode and the image, and follow the transfer on a progress
bar. It opens from the desktop's menu as T42RM Upgrade.")
# (No double quotes in the descriptions: CPack's DEB generator mangles them.)
