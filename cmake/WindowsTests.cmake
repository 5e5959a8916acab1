# The Windows test programs of tests/windows: cross-built with MinGW-w64 as a
# project of their own, and run under Wine as part of this project's CTest
# suite with the label "windows". Wine works in a private prefix in the build
# folder, made afresh once per ctest run by the fixture test windows_wine_prefix.

option(VANTREL_WINDOWS_TESTS "Build the Windows test programs with MinGW-w64 and run them under Wine" ON)
if(NOT VANTREL_WINDOWS_TESTS)
    return()
endif()

set(VANTREL_WINDOWS_TEST_PROGRAMS tst_win_commandline tst_win_askpass tst_win_toolsearch tst_win_sweep)

find_program(VANTREL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT VANTREL_MINGW_CXX)
    # Left out quietly, the Windows code paths would look tested when they are not.
    message(WARNING "MinGW-w64 is missing (Debian package g++-mingw-w64-x86-64-posix): the Windows tests fail until "
                    "it is installed and the project is configured again.")
    foreach(name IN LISTS VANTREL_WINDOWS_TEST_PROGRAMS)
        add_test(NAME ${name} COMMAND sh -c "echo 'FAIL: MinGW-w64 is not installed (g++-mingw-w64-x86-64-posix; \
scripts/test installs it), so the Windows test programs were not built'; exit 1")
        set_tests_properties(${name} PROPERTIES LABELS windows)
    endforeach()
    return()
endif()

set(windowsBuild ${CMAKE_BINARY_DIR}/windows)
include(ExternalProject)
ExternalProject_Add(windows_test_programs
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/windows
    # Its steps' stamps live in its build folder too, so that removing that folder rebuilds it whole.
    PREFIX ${windowsBuild}
    BINARY_DIR ${windowsBuild}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/MinGW-w64-x86_64.cmake
        -DCMAKE_BUILD_TYPE=Debug
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${windowsBuild} -j2
    # Its own build tool decides what is out of date.
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")

set(wine sh ${PROJECT_SOURCE_DIR}/tests/windows/wine.sh)
set(winePrefix ${CMAKE_BINARY_DIR}/wine-prefix)

add_test(NAME windows_wine_prefix COMMAND ${wine} setup ${winePrefix})
# The slow start of a fresh prefix goes first, beside the other tests.
set_tests_properties(windows_wine_prefix PROPERTIES FIXTURES_SETUP wine LABELS windows TIMEOUT 300 COST 1000)
add_test(NAME windows_wine_stop COMMAND ${wine} cleanup ${winePrefix})
set_tests_properties(windows_wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS windows TIMEOUT 60)

foreach(name IN LISTS VANTREL_WINDOWS_TEST_PROGRAMS)
    add_test(NAME ${name} COMMAND ${wine} run ${winePrefix} ${windowsBuild}/bin/${name}.exe)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS windows TIMEOUT 300)
endforeach()

# The whole program for Windows, with its tests in the same Wine prefix.
include(${PROJECT_SOURCE_DIR}/cmake/WindowsProgram.cmake)
