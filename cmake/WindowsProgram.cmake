# The whole program built for Windows: the same sources cross-built with
# MinGW-w64 against the Qt for Windows of the toolchain archive (made by
# scripts/build-qt-windows), unpacked once into the build folder. The build
# itself is the first Windows test (windows_build), so that it goes on beside
# the rest of the suite; the Qt test programs that need neither OpenSSH nor a
# POSIX server then run under Wine with a private Xvfb, and the installer is
# installed, started and removed there. Included by WindowsTests.cmake, whose
# Wine prefix these tests share.

option(VANTREL_WINDOWS_PROGRAM "Build Vantrel for Windows with the Qt of the toolchain archive and test it under Wine" ON)
if(NOT VANTREL_WINDOWS_PROGRAM)
    return()
endif()

set(qtArchiveName qt-6.4.2-windows-mingw-w64-x86_64.tar.xz)
if(NOT VANTREL_QT_WINDOWS_ARCHIVE)
    if(DEFINED ENV{VANTREL_QT_WINDOWS_ARCHIVE})
        set(VANTREL_QT_WINDOWS_ARCHIVE $ENV{VANTREL_QT_WINDOWS_ARCHIVE})
    else()
        get_filename_component(VANTREL_QT_WINDOWS_ARCHIVE ${PROJECT_SOURCE_DIR}/../shared/toolchains/${qtArchiveName}
                               ABSOLUTE)
    endif()
endif()
if(NOT EXISTS "${VANTREL_QT_WINDOWS_ARCHIVE}")
    add_test(NAME windows_build COMMAND sh -c "echo 'FAIL: there is no Qt for Windows at ${VANTREL_QT_WINDOWS_ARCHIVE}: \
set VANTREL_QT_WINDOWS_ARCHIVE to ${qtArchiveName}, or make it with scripts/build-qt-windows'; exit 1")
    set_tests_properties(windows_build PROPERTIES LABELS windows)
    return()
endif()

# Unpacked again only when the archive changes.
set(qtFolder ${CMAKE_BINARY_DIR}/qt-windows)
set(qtPrefix ${qtFolder}/vantrel-qt6-mingw)
file(TIMESTAMP "${VANTREL_QT_WINDOWS_ARCHIVE}" archiveTime "%s" UTC)
file(SIZE "${VANTREL_QT_WINDOWS_ARCHIVE}" archiveSize)
set(unpackedFrom "${VANTREL_QT_WINDOWS_ARCHIVE} ${archiveSize} ${archiveTime}")
set(stamp ${qtFolder}/unpacked-from)
set(previous "")
if(EXISTS ${stamp})
    file(READ ${stamp} previous)
endif()
if(NOT previous STREQUAL unpackedFrom OR NOT EXISTS ${qtPrefix}/lib/cmake/Qt6/qt.toolchain.cmake)
    message(STATUS "Unpacking the Qt for Windows: ${VANTREL_QT_WINDOWS_ARCHIVE}")
    file(REMOVE_RECURSE ${qtFolder})
    file(ARCHIVE_EXTRACT INPUT "${VANTREL_QT_WINDOWS_ARCHIVE}" DESTINATION ${qtFolder})
    file(WRITE ${stamp} "${unpackedFrom}")
endif()

set(windowsProgramBuild ${CMAKE_BINARY_DIR}/windows-program)
add_test(NAME windows_build
         COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows/build-program.sh ${PROJECT_SOURCE_DIR} ${windowsProgramBuild}
                 ${qtPrefix}/lib/cmake/Qt6/qt.toolchain.cmake)
# The longest step of the Windows tests goes first, beside the rest of the suite.
set_tests_properties(windows_build PROPERTIES FIXTURES_SETUP windows_program LABELS windows TIMEOUT 3000 COST 5000)

# The Qt test programs that run under Wine: their tests that need OpenSSH or a
# POSIX server are left out of the Windows build or skip there, saying why.
set(windowsQtTests tst_platform tst_keys tst_cli tst_widgets tst_dialogs tst_console tst_host_profiles tst_known_hosts
    tst_trust_store tst_ssh_options tst_key_locations_store tst_app)
# The window tests run on Qt's own Windows platform, with Wine's display (the
# private Xvfb): Qt's offscreen platform has no fonts on Windows, and the
# shell's own questions need real windows. Wine hands a Windows program no
# environment variable whose name begins with QT_, so the suite's
# QT_QPA_PLATFORM never reaches them: the platform is named on their command line.
set(windowsQtWindowTests tst_widgets tst_dialogs tst_app)
foreach(name IN LISTS windowsQtTests)
    set(platform)
    if(name IN_LIST windowsQtWindowTests)
        set(platform -platform windows)
    endif()
    add_test(NAME windows_${name} COMMAND ${wine} run-qt ${winePrefix} ${windowsProgramBuild}/bin/${name}.exe ${platform})
    set_tests_properties(windows_${name} PROPERTIES FIXTURES_REQUIRED "wine;windows_program" LABELS windows
                         TIMEOUT 600)
endforeach()
# The tests that show windows on Wine's one display take it in turns: Wine
# makes each new window the active one, so a window test running beside them
# takes the keyboard from VantrelConfirm, and its main windows have the title
# the installer's check looks for.
set_tests_properties(windows_tst_widgets windows_tst_dialogs windows_tst_app PROPERTIES RESOURCE_LOCK wine_display)
# Their pictures go beside the Linux build's, named windows-*.png.
foreach(name tst_dialogs tst_app)
    set_property(TEST windows_${name} APPEND PROPERTY ENVIRONMENT
                 "VANTREL_WINDOWS_SCREENSHOTS=${windowsProgramBuild}/screenshots:${CMAKE_BINARY_DIR}/screenshots")
endforeach()
# Wine moves what goes to the Recycle Bin into the freedesktop trash of the
# XDG_DATA_HOME it starts with: the main window's deletions get one of their own.
set_property(TEST windows_tst_app APPEND PROPERTY ENVIRONMENT "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/wine-data")

add_test(NAME windows_installer
         COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows/check-installer.sh ${winePrefix}
                 ${windowsProgramBuild}/Vantrel-${PROJECT_VERSION}-win64-setup.exe ${windowsProgramBuild}/Vantrel
                 ${PROJECT_SOURCE_DIR}/tests/keys/listing)
set_tests_properties(windows_installer PROPERTIES FIXTURES_REQUIRED "wine;windows_program" LABELS windows TIMEOUT 600
                     RESOURCE_LOCK wine_display)

# The agent's confirmation helper, answered by key presses on the private Xvfb.
add_test(NAME windows_confirm
         COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows/check-confirm.sh ${winePrefix}
                 ${windowsProgramBuild}/Vantrel/VantrelConfirm.exe ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(windows_confirm PROPERTIES FIXTURES_REQUIRED "wine;windows_program" LABELS windows TIMEOUT 600
                     RESOURCE_LOCK wine_display)

# The names of the code that only Windows compiles, read from the Windows build.
find_program(VANTREL_CLANG_TIDY NAMES clang-tidy-14 clang-tidy)
if(VANTREL_CLANG_TIDY)
    add_test(NAME windows_naming
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-names ${windowsProgramBuild} ${VANTREL_CLANG_TIDY} --windows)
    set_tests_properties(windows_naming PROPERTIES FIXTURES_REQUIRED windows_program LABELS "windows;naming" TIMEOUT 900)
endif()
