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
install(FILES ${PROJECT_SOURCE_DIR}/res/mime/dravist.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/dravist.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/res/completion/dravist-cli ${PROJECT_SOURCE_DIR}/res/completion/dravist
        ${PROJECT_SOURCE_DIR}/res/completion/kxsim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages and the changelog go out compressed, as Debian installs them (-n: no name or time
# in the header, so the same text gives the same file).
find_program(DRAVIST_GZIP gzip REQUIRED)
set(gz_dir ${CMAKE_BINARY_DIR}/gz)
set(gz_files)
function(dravist_gzip src out)
  add_custom_command(OUTPUT ${gz_dir}/${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gz_dir}
    COMMAND ${DRAVIST_GZIP} -9n -c ${src} > ${gz_dir}/${out}
    DEPENDS ${src} VERBATIM)
  set(gz_files ${gz_files} ${gz_dir}/${out} PARENT_SCOPE)
endfunction()
foreach(page dravist.1 dravist-cli.1 kxsim.1 dravist.ini.5)
  dravist_gzip(${PROJECT_SOURCE_DIR}/res/man/${page} ${page}.gz)
endforeach()
dravist_gzip(${PROJECT_SOURCE_DIR}/res/debian/changelog changelog.gz)
add_custom_target(dravist_gz ALL DEPENDS ${gz_files})
install(FILES ${gz_dir}/dravist.1.gz ${gz_dir}/dravist-cli.1.gz ${gz_dir}/kxsim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${gz_dir}/dravist.ini.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${gz_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/res/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dravist)
install(FILES ${PROJECT_SOURCE_DIR}/res/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME dravist)

# cpack -G DEB: the library packages come from dpkg-shlibdeps over the installed programs.
set(CPACK_PACKAGE_NAME dravist)
set(CPACK_PACKAGE_VENDOR "Dravist developers")
set(DRAVIST_PACKAGE_CONTACT "Dravist developers <dravist@example.org>" CACHE STRING "the package's maintainer")
set(CPACK_PACKAGE_CONTACT "${DRAVIST_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Service tool for KX network adapters and RV05 converters")
set(CPACK_PACKAGE_INSTALL_DIRECTORY dravist)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded when the first FTP link opens, so the scan of the linked libraries misses it;
# CURLOPT_PROTOCOLS_STR needs 7.85.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# Binaries without their symbols, as Debian ships them.
set(CPACK_STRIP_FILES ON)
# What the program starts: telnet and ping in a terminal, the browser for the help pages; the
# completion of the commands needs bash-completion's helpers, the archive's file type
# shared-mime-info's database.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "telnet, iputils-ping, xdg-utils, bash-completion, shared-mime-info")
# The extended description in lines of at most 79 characters (CPack puts a blank before each).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Finds KX16, KX160 and RV05 adapters in the LAN and upgrades them from\n\
upgrade archives (also many at once from the command line), builds and\n\
checks those archives and edits the adapters' settings. Includes\n\
dravist-cli for scripts and kxsim, simulated adapters for training.")
include(CPack)
