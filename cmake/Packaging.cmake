# The Debian package, made by CPack's DEB generator from the install rules:
# scripts/package.sh is the command that builds it. Included last, so that the
# install step below runs after every other install rule.

set(PDXSCRIBE_MAINTAINER "pdxscribe developers <developers@pdxscribe.example.org>"
    CACHE STRING "The package's maintainer, name and address")

# The documents every Debian package carries: the copyright notice and the
# change log, compressed as Debian's tools compress them.
set(pkg_doc ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
# The change log holds every release of packaging/releases.
pdxscribe_releases_changelog(pkg_changelog ${PROJECT_NAME} "${PDXSCRIBE_MAINTAINER}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/changelog.new "${pkg_changelog}")
configure_file(${PROJECT_BINARY_DIR}/packaging/changelog.new ${PROJECT_BINARY_DIR}/packaging/changelog COPYONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_target(pdx_package_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${pkg_doc})

# The manual pages are installed compressed, dated with the release's day and naming its
# version (their .TH lines in the sources carry whatever they last had).
install(CODE "set(pkg_man1 \"${CMAKE_INSTALL_MANDIR}/man1\")")
install(CODE "set(pkg_date \"${PDXSCRIBE_RELEASE_DATE}\")")
install(CODE "set(pkg_version \"${PROJECT_VERSION}\")")
install(CODE [[
  if(NOT IS_ABSOLUTE "${pkg_man1}")
    set(pkg_man1 "${CMAKE_INSTALL_PREFIX}/${pkg_man1}")
  endif()
  foreach(page pdx.1 pdxscribe.1)
    set(file "$ENV{DESTDIR}${pkg_man1}/${page}")
    if(EXISTS "${file}")
      file(READ "${file}" text)
      string(REGEX REPLACE "(^|\n)\\.TH ([^ ]+) ([0-9]+) \"[^\"]*\" \"[^\"]*\""
             "\\1.TH \\2 \\3 \"${pkg_date}\" \"pdxscribe ${pkg_version}\"" text "${text}")
      file(WRITE "${file}" "${text}")
      execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PDXSCRIBE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "C++ source that recreates the structure of Paradox tables")
set(CPACK_PACKAGE_DESCRIPTION "\
pdxscribe lists the database aliases it knows and the Paradox tables of a
chosen one, and for a chosen table writes the C++ source that defines each
field, and each index that has at least one option, on a TTable and then
creates the table; an index without any option is left out.
The source is shown in a read-only pane and copied to the clipboard.
.
Its engine reads Paradox tables of every level, 3.0 to 7, with their primary
and secondary indexes. The package also holds pdx, a command-line companion
that gives the same listings and table descriptions to scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The debug symbols go into a package of their own, pdxscribe-dbgsym (a .ddeb beside the .deb),
# found by build id; the DEB generator strips the programs of the main package itself, so
# CPACK_STRIP_FILES stays off (stripped before, they would have no symbols to give).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# Depends: from the libraries the programs link, as dpkg-shlibdeps finds them, and libpq5,
# which pdx loads itself when export --connect connects (dpkg-shlibdeps cannot see it). Its
# version is the one libpq5's symbols file gives for the newest function pdx takes from it
# (PQconninfo, 9.3), as dpkg-shlibdeps would write it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpq5 (>= 9.3~)")
# The dialogs' fonts are drawn with the Liberation fonts where the system has them;
# on a Wayland desktop without its plugin, Qt runs through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
include(CPack)
