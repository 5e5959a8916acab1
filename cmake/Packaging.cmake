# What a Linux installation holds, and the Debian package made of it with
# CPack: "cmake --build <dir> --target package" writes vantrel_<version>_<arch>.deb
# into the build folder (scripts/package does this in build/package).

set(resources ${PROJECT_SOURCE_DIR}/src/resources)
set(linuxResources ${resources}/linux)
set(appId example.vantrel.Vantrel)
set(generated ${CMAKE_BINARY_DIR}/linux)

# Folders 0755 whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The programs side by side in bin: Vantrel finds VantrelAskPass beside itself.
install(TARGETS Vantrel VantrelAskPass VantrelConfirm vantrel-cli RUNTIME DESTINATION bin)
install(FILES ${linuxResources}/${appId}.desktop DESTINATION share/applications)
configure_file(${linuxResources}/${appId}.metainfo.xml.in ${generated}/${appId}.metainfo.xml @ONLY)
install(FILES ${generated}/${appId}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 24 32 48 72 256)
    install(FILES ${resources}/rendered/hicolor/${size}x${size}/vantrel.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${resources}/svg/app_icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME vantrel.svg)
install(FILES ${linuxResources}/vantrel-cli.bash DESTINATION share/bash-completion/completions RENAME vantrel-cli)

# Manual pages and the changelog compressed as Debian wants them: gzip -9, no name or time inside.
configure_file(${linuxResources}/changelog.in ${generated}/changelog @ONLY)
set(compressed)
foreach(source IN ITEMS ${linuxResources}/vantrel-cli.1 ${linuxResources}/Vantrel.1 ${linuxResources}/VantrelAskPass.1 ${linuxResources}/VantrelConfirm.1
                        ${generated}/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${generated}/${name}.gz
                       COMMAND gzip -9n -c ${source} > ${generated}/${name}.gz
                       DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${generated}/${name}.gz)
endforeach()
add_custom_target(vantrel_compressed_docs ALL DEPENDS ${compressed})
install(FILES ${generated}/vantrel-cli.1.gz ${generated}/Vantrel.1.gz ${generated}/VantrelAskPass.1.gz ${generated}/VantrelConfirm.1.gz
        DESTINATION share/man/man1)
install(FILES ${generated}/changelog.gz ${linuxResources}/copyright DESTINATION share/doc/vantrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantrel developers")
set(CPACK_PACKAGE_CONTACT "The Vantrel developers <developers@vantrel.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vantrel.example/)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Qt 6 and C++ libraries from the programs themselves; the tools it runs by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client, xterm | x-terminal-emulator")
# Loaded at run time for large key folders; fingerprints are right without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libssl3")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop manager for OpenSSH keys")
# CPack puts the summary first and indents these lines itself; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vantrel lists the public keys of your .ssh folder with their kind,
strength, fingerprint and whether the agent holds them. It generates
key pairs, loads keys into the agent, keeps host profiles (also from
~/.ssh/config) and a trust store of server host keys, tests servers,
installs a public key into a remote authorized_keys file and removes it
again, and deploys one key to the SSH servers of the local network.

All SSH work is done by the OpenSSH tools. The command vantrel-cli
offers the same services to scripts.")
include(CPack)
