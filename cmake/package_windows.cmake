# The Windows package, beside the Linux packages' rules:
#   t42rm-upgrade-<version>-win64.zip  the programs and the README (CPack ZIP)
#   t42rm-upgrade-<version>-win64.exe  an installer with a Start menu entry for
#                                      the dialog (CPack NSIS, when makensis is
#                                      installed)
# Build with `cpack` in the Windows build folder (scripts/package-windows).
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

set(CPACK_PACKAGE_NAME t42rm-upgrade)
set(CPACK_PACKAGE_VENDOR "T42RM")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Upgrades a T42RM device over an RS-232 line")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME t42rm-upgrade-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "T42RM Upgrade")
# The programs are in the bin folder of the package; the dialog gets a Start
# menu entry.
set(CPACK_PACKAGE_EXECUTABLES t42rm-upgrade-gui "T42RM Upgrade")
set(CPACK_GENERATOR ZIP)

find_program(T42RM_MAKENSIS makensis)
if(T42RM_MAKENSIS)
  list(APPEND CPACK_GENERATOR NSIS)
  set(CPACK_NSIS_EXECUTABLE ${T42RM_MAKENSIS})
  # makensis builds 32-bit installers unless told otherwise; those install
  # nothing under a 64-bit-only Windows (or Wine) and still exit 0.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  # Per machine under Program Files: only administrators can write there, so
  # nothing can be put beside the programs. Another folder must be protected
  # the same way (the README says so).
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_DISPLAY_NAME "T42RM Upgrade ${PROJECT_VERSION}")
  set(CPACK_NSIS_PACKAGE_NAME "T42RM Upgrade")
  set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\t42rm-upgrade-gui.exe)
  set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/app/win32/t42rm-upgrade-gui.ico)
  set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/app/win32/t42rm-upgrade-gui.ico)
endif()

include(CPack)
