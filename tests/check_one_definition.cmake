# Every fact of the binary interface stands once in the tree, in the public
# header: no second table of result codes, row flags or callback types to
# drift from it, and the tool builds from the public headers alone.
#   cmake -DSOURCE=<project folder> -P check_one_definition.cmake

file(GLOB_RECURSE sources RELATIVE ${SOURCE}
     ${SOURCE}/*.h ${SOURCE}/*.c ${SOURCE}/*.cpp)
list(FILTER sources EXCLUDE REGEX "^(build|third_party)/")

set(header include/xbmfilter.h)
set(facts
    "a result code@RC_[A-Z_]+ *= *-?[0-9]@X\\(RC_[A-Z_]+, *-?[0-9]"
    "a table of result names@\\{ *RC_[A-Z_]+, *\"RC_"
    "a row flag@ROW_(ALWAYS|FIRST|LAST) *="
    "a host callback type@typedef[^;]*\\*(RowCallback|PrepareCallback|GetRowCallback|ReleaseCallback)\\)"
    "the format identifier@XBM_FORMAT_ID *=")
set(problems "")
foreach(source IN LISTS sources)
  file(STRINGS ${SOURCE}/${source} lines)
  foreach(fact IN LISTS facts)
    string(REPLACE "@" ";" parts "${fact}")
    list(POP_FRONT parts what)
    foreach(pattern IN LISTS parts)
      foreach(line IN LISTS lines)
        if(line MATCHES "${pattern}" AND NOT source STREQUAL header)
          string(APPEND problems "\n  ${source}: ${what} defined again: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(source MATCHES "^tools/")
    foreach(line IN LISTS lines)
      if(line MATCHES "#include \"(host|xbm|filter|kernel)/")
        string(APPEND problems "\n  ${source}: the tool includes a module header: ${line}")
      endif()
    endforeach()
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "the public header is not the one definition:${problems}")
endif()
