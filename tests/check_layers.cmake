# Fails when a file of the tool includes a header from a layer above its own.
# The layers from the top: the tool's commands/, pictures/, files/ and
# platform/ folders, then tools/hostlib below them all. A file includes its
# own folder's headers by name alone and every other folder's by folder, so
# the include lines name each dependency.
# cmake -DTOOLS=<source>/tools -P check_layers.cmake
cmake_minimum_required(VERSION 3.20)
set(_layers commands pictures files platform)
set(_folders xbmtool/commands xbmtool/pictures xbmtool/files xbmtool/platform hostlib)
set(_faults "")
set(_above "")
foreach(_folder IN LISTS _folders)
  file(GLOB _files ${TOOLS}/${_folder}/*.cpp ${TOOLS}/${_folder}/*.h)
  if(NOT _files)
    message(FATAL_ERROR "no sources in ${TOOLS}/${_folder}")
  endif()
  foreach(_file IN LISTS _files)
    file(STRINGS ${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" _name "${_line}")
      foreach(_higher IN LISTS _above)
        if(_name MATCHES "(^|/)${_higher}/")
          file(RELATIVE_PATH _rel ${TOOLS} ${_file})
          string(APPEND _faults "  ${_rel} includes ${_name}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  # Everything the loop has seen is above the folders still to come.
  get_filename_component(_layer ${_folder} NAME)
  if(_layer IN_LIST _layers)
    list(APPEND _above ${_layer})
  endif()
endforeach()
if(_faults)
  message(FATAL_ERROR "a lower layer includes a higher one:\n${_faults}")
endif()
