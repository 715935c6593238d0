# Run by cpack -G DEB on the staged files before packing them: Debian's
# packages hold their man pages compressed, with no name or time in the
# gzip header.
file(GLOB_RECURSE _files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_page IN LISTS _files)
  if(_page MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$")
    execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "gzip ${_page}: exit status ${_rc}")
    endif()
  endif()
endforeach()
