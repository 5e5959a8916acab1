# The Windows build (MinGW-w64 with the Qt of the toolchain archive): every
# program of bin/ runs from there with the Qt and MinGW runtime DLLs and the
# plugins beside it; "windows_folder" makes the runnable folder Vantrel/ and,
# when NSIS's makensis is at hand, "windows_installer" the per-user installer.

get_filename_component(VANTREL_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
set(qtDlls Qt6Core Qt6Gui Qt6Network Qt6Widgets)
set(runtimeFiles)
foreach(dll IN LISTS qtDlls)
    list(APPEND runtimeFiles ${VANTREL_QT_PREFIX}/bin/${dll}.dll)
endforeach()
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE dllPath
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(dllPath "${dllPath}" ABSOLUTE)
    if(NOT EXISTS "${dllPath}")
        message(FATAL_ERROR "The MinGW-w64 runtime DLL ${dll} was not found (asked ${CMAKE_CXX_COMPILER})")
    endif()
    list(APPEND runtimeFiles ${dllPath})
endforeach()
set(platformPlugins ${VANTREL_QT_PREFIX}/plugins/platforms/qwindows.dll
                    ${VANTREL_QT_PREFIX}/plugins/platforms/qoffscreen.dll)
set(stylePlugins ${VANTREL_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll)
# The key icons are .ico resources, which Qt reads through its ICO plugin only.
set(imagePlugins ${VANTREL_QT_PREFIX}/plugins/imageformats/qico.dll)

set(binFolder ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
add_custom_target(windows_runtime ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${binFolder}/platforms ${binFolder}/styles ${binFolder}/imageformats
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${runtimeFiles} ${VANTREL_QT_PREFIX}/bin/Qt6Test.dll ${binFolder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${platformPlugins} ${binFolder}/platforms
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${stylePlugins} ${binFolder}/styles
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${imagePlugins} ${binFolder}/imageformats
    VERBATIM)

# The runnable folder: what the installer installs, and nothing else.
set(folder ${CMAKE_BINARY_DIR}/Vantrel)
set(programs Vantrel VantrelAskPass VantrelConfirm vantrel-cli)
set(programFiles)
foreach(program IN LISTS programs)
    list(APPEND programFiles $<TARGET_FILE:${program}>)
endforeach()
# Made again only when a program, a DLL or a plugin changed.
set(folderStamp ${CMAKE_BINARY_DIR}/Vantrel.stamp)
add_custom_command(OUTPUT ${folderStamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/platforms ${folder}/styles ${folder}/imageformats
    COMMAND ${CMAKE_COMMAND} -E copy ${programFiles} ${runtimeFiles} ${folder}
    # The offscreen platform stays out: the program is for a desktop.
    COMMAND ${CMAKE_COMMAND} -E copy ${VANTREL_QT_PREFIX}/plugins/platforms/qwindows.dll ${folder}/platforms
    COMMAND ${CMAKE_COMMAND} -E copy ${stylePlugins} ${folder}/styles
    COMMAND ${CMAKE_COMMAND} -E copy ${imagePlugins} ${folder}/imageformats
    COMMAND ${CMAKE_COMMAND} -E touch ${folderStamp}
    DEPENDS ${programs} ${runtimeFiles} ${platformPlugins} ${stylePlugins} ${imagePlugins}
    VERBATIM)
add_custom_target(windows_folder ALL DEPENDS ${folderStamp})

find_program(VANTREL_MAKENSIS makensis)
if(NOT VANTREL_MAKENSIS)
    message(WARNING "NSIS (makensis, Debian package nsis) is missing: no Windows installer is made.")
    return()
endif()
set(installer ${CMAKE_BINARY_DIR}/Vantrel-${PROJECT_VERSION}-win64-setup.exe)
add_custom_command(OUTPUT ${installer}
    COMMAND ${VANTREL_MAKENSIS} -V2 -NOCD -DVERSION=${PROJECT_VERSION} -DFOLDER=${folder} -DOUTFILE=${installer}
            -DICON=${PROJECT_SOURCE_DIR}/src/resources/rendered/MAINICON.ico
            ${PROJECT_SOURCE_DIR}/src/resources/windows/installer.nsi
    DEPENDS ${folderStamp} ${PROJECT_SOURCE_DIR}/src/resources/windows/installer.nsi
    VERBATIM)
add_custom_target(windows_installer ALL DEPENDS ${installer})
