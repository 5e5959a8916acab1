# The Debian package, made by the test build beside the test programs (an
# optimised build of its own in <build>/package, incremental like the rest),
# and the test that checks, installs, runs and removes it (label "package").

# Off by default: a developer's own builds need not make a second, optimised build;
# scripts/test turns it on.
option(VANTREL_PACKAGE_TESTS "Build the Debian package with the tests and check it" OFF)
if(NOT VANTREL_PACKAGE_TESTS)
    return()
endif()

find_program(VANTREL_DPKG dpkg)
find_program(VANTREL_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VANTREL_DPKG OR NOT VANTREL_DPKG_BUILDFLAGS)
    add_test(NAME package_deb COMMAND sh -c "echo 'FAIL: dpkg-dev is not installed (scripts/test installs it), so \
the Debian package was not built'; exit 1")
    set_tests_properties(package_deb PROPERTIES LABELS package)
    return()
endif()
execute_process(COMMAND ${VANTREL_DPKG} --print-architecture OUTPUT_VARIABLE debianArch
                OUTPUT_STRIP_TRAILING_WHITESPACE)

set(packageBuild ${CMAKE_BINARY_DIR}/package)
include(ExternalProject)
ExternalProject_Add(vantrel_package
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    PREFIX ${packageBuild}
    BINARY_DIR ${packageBuild}
    CMAKE_ARGS -C ${PROJECT_SOURCE_DIR}/cmake/PackageBuild.cmake
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${packageBuild} -j2 --target package
    # Its own build tool decides what is out of date.
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")

add_test(NAME package_deb
         COMMAND sh ${PROJECT_SOURCE_DIR}/tests/package/check-package.sh
                 ${packageBuild}/vantrel_${PROJECT_VERSION}_${debianArch}.deb ${PROJECT_VERSION})
# Other suites on this machine are kept apart by a lock inside the script.
set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 600 SKIP_RETURN_CODE 77 COST 500)
