# The Windows zip and installer, made by cpack from the cross build (scripts/windows.sh):
# the window and the command line, the Qt and compiler DLLs they load, Qt's windows platform
# plugin and a style, and a short read-me. Unzipped anywhere, the folder runs as it is.
# Everything that runs goes into bin\: the installer's Start menu and desktop links lead there,
# and bin\ is the folder it puts on the PATH when asked; without it that choice does nothing.
set(_programs ${BREVANTOR_WINDOW_PROGRAM} ${BREVANTOR_CLI_PROGRAM})
install(TARGETS ${_programs} RUNTIME DESTINATION bin)

install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
              $<TARGET_FILE:Qt6::SerialPort>
        DESTINATION bin)
# Qt looks for its plugins in these folders beside the program.
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION bin/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION bin/styles)

# libgcrypt, which checks the approval of upgrade files, and the error library it loads: Debian's
# mingw-w64 builds of them (libgcrypt-mingw-w64-dev, libgpg-error-mingw-w64-dev).
foreach(dll libgcrypt-20.dll libgpg-error-0.dll)
  find_file(_dll_${dll} ${dll} PATH_SUFFIXES bin REQUIRED)
  install(FILES ${_dll_${dll}} DESTINATION bin)
endforeach()

# The compiler's own run-time, as the cross compiler links against it.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not find ${dll}, which the programs load")
  endif()
  install(FILES ${_path} DESTINATION bin)
endforeach()

# The DLLs come with their symbols, which a technician has no use for: stripped as the programs
# are when cpack asks for it.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE _dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
    foreach(_dll IN LISTS _dlls)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_dll}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# Windows's own line ends, so that Notepad shows the lines.
configure_file(README-Windows.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY
               NEWLINE_STYLE WIN32)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_PACKAGE_NAME ${BREVANTOR_WINDOW_PROGRAM})
set(CPACK_PACKAGE_VENDOR Brevantor)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for Brevantor RTUs over the serial cable")
set(CPACK_PACKAGE_FILE_NAME ${BREVANTOR_WINDOW_PROGRAM}-${PROJECT_VERSION}-win64)
# The installer's file name differs from the zip's.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows-cpack.cmake)
set(CPACK_STRIP_FILES ON)

set(CPACK_PACKAGE_INSTALL_DIRECTORY "Brevantor Update Tool")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Brevantor Update Tool")
set(CPACK_NSIS_PACKAGE_NAME "Brevantor Update Tool ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "Brevantor Update Tool")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer for the 64-bit programs; Unicode, for install folders of any name.
set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_SOURCE_DIR}/makensis-amd64.sh)
# The Start menu entry for the window, and its desktop link if the technician ticks it.
set(CPACK_PACKAGE_EXECUTABLES ${BREVANTOR_WINDOW_PROGRAM} "Brevantor Update Tool")
set(CPACK_CREATE_DESKTOP_LINKS ${BREVANTOR_WINDOW_PROGRAM})
# The icon "Apps & features" shows beside the entry.
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\${BREVANTOR_WINDOW_PROGRAM}.exe")
# A page that offers to put bin\, and with it the command line, on the PATH; a silent install
# (/S) leaves the PATH alone.
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_CONTACT "Brevantor Service <service@brevantor.example>")
include(CPack)
