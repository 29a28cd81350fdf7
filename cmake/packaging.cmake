# Installs the manual page and describes the Debian package that
# `cpack -G DEB` builds from the install tree of a release build; for Windows,
# the zip that `cpack -G ZIP` builds from the mingw build: hdrmedic.exe, the
# README, the license and the manual as text.

if(WIN32)
  find_program(HDRMEDIC_GROFF groff REQUIRED)
  set(hdrmedic_manual_text ${PROJECT_BINARY_DIR}/hdrmedic.txt)
  add_custom_command(
    OUTPUT ${hdrmedic_manual_text}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${HDRMEDIC_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/docs/hdrmedic.1
            -DOUT=${hdrmedic_manual_text} -P ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/hdrmedic.1 ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
    COMMENT "Formatting the manual as text")
  add_custom_target(hdrmedic_manual_text ALL DEPENDS ${hdrmedic_manual_text})
  install(FILES ${hdrmedic_manual_text} ${PROJECT_SOURCE_DIR}/README.md
                ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/hdrmedic.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Debian wants the license of every package as /usr/share/doc/<package>/copyright.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME copyright)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "HDRMEDIC developers")
set(CPACK_PACKAGE_CONTACT "HDRMEDIC developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION [=[
HDRMEDIC reports the records of a .dbf table that hold bad bytes (damaged
deletion flags, control characters) and repairs them, in place or into a new
file. It can also correct the record count, restore a lost end-of-file marker,
take the header from a healthy twin table and convert a table to another
dBASE generation.]=])
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "HDRMEDIC developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: from the libraries the binary links (libc, libstdc++) when the tool
# that works them out is at hand.
find_program(HDRMEDIC_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HDRMEDIC_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Debian ships manual pages compressed: the page is compressed in CPack's
# staging tree only, so that a plain install keeps it as it is.
if(NOT WIN32 AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_MANDIR}")
  set(hdrmedic_man_dir "${CMAKE_INSTALL_MANDIR}/man1")
  string(CONFIGURE [=[
find_program(gzip_program gzip)
set(page "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/@hdrmedic_man_dir@/hdrmedic.1")
if(gzip_program AND EXISTS "${page}")
  execute_process(COMMAND "${gzip_program}" -9 -n -f "${page}" COMMAND_ERROR_IS_FATAL ANY)
endif()
]=] hdrmedic_compress_code @ONLY)
  set(hdrmedic_compress_script ${PROJECT_BINARY_DIR}/hdrmedic_compress_manpage.cmake)
  file(WRITE ${hdrmedic_compress_script} "${hdrmedic_compress_code}")
  set(CPACK_PRE_BUILD_SCRIPTS ${hdrmedic_compress_script})
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/out/" "\\\\.swp$")

include(CPack)
