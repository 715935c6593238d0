# Run by cpack -G DEB after it made the packages: CPack gives a package with
# a library in /usr/lib maintainer scripts that call ldconfig; Debian runs
# ldconfig through the trigger in the package's control files instead, so
# the scripts are taken out and the package rebuilt from its own contents.
foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${_package}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb -R "${_package}" "${_tree}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${_package}: exit status ${_rc}")
  endif()
  if(EXISTS "${_tree}/DEBIAN/triggers")
    foreach(_script postinst postrm)
      file(READ "${_tree}/DEBIAN/${_script}" _text)
      string(REGEX REPLACE "[ \t\n]" "" _code "${_text}")
      # Only what CPack writes: a shell, set -e and ldconfig on one action.
      if(NOT _code MATCHES "^#!/bin/shset-eif\\[\"\\$1\"=\"[a-z]+\"\\];thenldconfigfi$")
        message(FATAL_ERROR "${_package}: ${_script} does more than call ldconfig:\n${_text}")
      endif()
      file(REMOVE "${_tree}/DEBIAN/${_script}")
    endforeach()
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${_tree}" "${_package}"
                    RESULT_VARIABLE _rc OUTPUT_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b ${_package}: exit status ${_rc}")
    endif()
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
