# Install layout. The programs find chtl.dl_ and the help pages beside their own file, so the real
# executables live together in libexec/dravist with the help pages linked in, and bin/ holds links
# to them (the programs resolve their own path through /proc/self/exe, past the link).
include(GNUInstallDirs)

set(DRAVIST_PKGDIR ${CMAKE_INSTALL_LIBEXECDIR}/dravist)
set(DRAVIST_DATADIR ${CMAKE_INSTALL_DATADIR}/dravist)

set(install_programs dravist-cli kxsim chiptool)
if(TARGET dravist)
  list(APPEND install_programs dravist)
endif()
install(TARGETS ${install_programs} RUNTIME DESTINATION ${DRAVIST_PKGDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/help/ DESTINATION ${DRAVIST_DATADIR}/help)

# Relative links, made here and installed as links.
set(link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${link_dir}/bin ${link_dir}/pkg)
file(RELATIVE_PATH bin_to_pkg ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${DRAVIST_PKGDIR})
file(RELATIVE_PATH pkg_to_data ${CMAKE_INSTALL_PREFIX}/${DRAVIST_PKGDIR} ${CMAKE_INSTALL_PREFIX}/${DRAVIST_DATADIR})
set(bin_links dravist-cli kxsim)
if(TARGET dravist)
  list(APPEND bin_links dravist)
endif()
foreach(p ${bin_links})
  file(CREATE_LINK ${bin_to_pkg}/${p} ${link_dir}/bin/${p} SYMBOLIC)
  install(FILES ${link_dir}/bin/${p} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
file(CREATE_LINK ${pkg_to_data}/help ${link_dir}/pkg/help SYMBOLIC)
install(FILES ${link_dir}/pkg/help DESTINATION ${DRAVIST_PKGDIR})

install(FILES ${PROJECT_SOURCE_DIR}/res/dravist.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/dravist.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/res/man/dravist-cli.1 ${PROJECT_SOURCE_DIR}/res/man/kxsim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/res/completion/dravist-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# cpack -G DEB: the library packages come from dpkg-shlibdeps over the installed programs.
set(CPACK_PACKAGE_NAME dravist)
set(CPACK_PACKAGE_VENDOR "Dravist developers")
set(CPACK_PACKAGE_CONTACT "Dravist developers <dravist@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Service tool for KX network adapters and RV05 converters")
set(CPACK_PACKAGE_INSTALL_DIRECTORY dravist)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program starts: telnet and ping in a terminal, the browser for the help pages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "telnet, iputils-ping, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Finds KX16, KX160 and RV05 adapters in the LAN, upgrades them from upgrade archives\n\
 (also many at once from the command line), builds and checks those archives, edits their\n\
 settings. Includes dravist-cli for scripts and kxsim, simulated adapters for training.")
include(CPack)
