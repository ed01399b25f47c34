# Run by `cmake --install`: refreshes the MIME cache of the folder the desktop entry went to, so
# "local-corvex:" links find their handler at once. MW_DESKTOP_DIR is set by the install rule.
if(IS_ABSOLUTE "${MW_DESKTOP_DIR}")
  set(dir "$ENV{DESTDIR}${MW_DESKTOP_DIR}")
else()
  set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${MW_DESKTOP_DIR}")
endif()
find_program(MW_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(MW_UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${MW_UPDATE_DESKTOP_DATABASE}" -q "${dir}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "update-desktop-database ${dir} failed (${rc}): local-corvex links find "
      "CorVex after the desktop's next cache update")
  endif()
else()
  message(STATUS "update-desktop-database is not installed (desktop-file-utils): local-corvex "
    "links find CorVex after the desktop's next cache update")
endif()
