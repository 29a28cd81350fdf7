# Windows builds of hdrmedic.exe: the manifest that makes UTF-8 the process's
# code page (so names reach the file system whole through the narrow C calls,
# as on the other platforms), and in a cross build Wine to run the tests.

enable_language(RC)
target_sources(hdrmedic PRIVATE ${PROJECT_SOURCE_DIR}/src/run/hdrmedic.rc)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/run/hdrmedic.rc APPEND PROPERTY
             OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/run/hdrmedic.manifest)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(HDRMEDIC_WINE wine REQUIRED)
  find_program(HDRMEDIC_WINEBOOT wineboot REQUIRED)
  find_program(HDRMEDIC_WINESERVER wineserver REQUIRED)
  set(HDRMEDIC_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
                 @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
  # The prefix is made by the build, before any test program is listed: made
  # within a listing, it counts against the listing's time limit, and under
  # load it can take longer than that.
  add_custom_command(OUTPUT ${HDRMEDIC_WINEPREFIX}/.made
                     COMMAND ${PROJECT_BINARY_DIR}/wine-run.sh
                     COMMAND ${CMAKE_COMMAND} -E touch ${HDRMEDIC_WINEPREFIX}/.made
                     DEPENDS ${PROJECT_BINARY_DIR}/wine-run.sh
                     COMMENT "Making the Wine prefix")
  add_custom_target(hdrmedic_wineprefix DEPENDS ${HDRMEDIC_WINEPREFIX}/.made)
endif()
