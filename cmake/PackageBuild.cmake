# Initial cache for the build that makes the Debian package (cmake -C): an
# optimised build of the programs alone, with the compiler and linker flags
# Debian builds its own packages with (all hardening), without debug information
# (the package's programs are stripped anyway).
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
set(VANTREL_BUILD_TESTS OFF CACHE BOOL "")

foreach(kind CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            dpkg-buildflags --get ${kind} OUTPUT_VARIABLE flags_${kind}
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags is missing (Debian package dpkg-dev)")
    endif()
endforeach()
string(REGEX REPLACE "(^| )-g( |$)" " " flags_CXXFLAGS "${flags_CXXFLAGS}")
set(CMAKE_CXX_FLAGS "${flags_CXXFLAGS} ${flags_CPPFLAGS}" CACHE STRING "")
# Debian's -O2 stands; Release would add -O3.
set(CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "${flags_LDFLAGS}" CACHE STRING "")
