# Run by CPack once the files are staged: writes the installation format into the staged program
# after its tag, where the program reads it back (the bytes after the tag are NUL until then).
set(_tag "PELKO_BUNDLE_TYPE=")
file(GLOB_RECURSE _programs LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/${CPACK_PELKO_PROGRAM}")
list(LENGTH _programs _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "Expected one staged ${CPACK_PELKO_PROGRAM}, found: ${_programs}")
endif()
execute_process(
  COMMAND grep -obaF "${_tag}" "${_programs}"
  OUTPUT_VARIABLE _hits RESULT_VARIABLE _status ENCODING NONE)
string(REGEX MATCHALL "[0-9]+:" _offsets "${_hits}")
list(LENGTH _offsets _count)
if(NOT _status EQUAL 0 OR NOT _count EQUAL 1)
  message(FATAL_ERROR "The tag ${_tag} is not found once in ${_programs}: ${_hits}")
endif()
string(REPLACE ":" "" _offset "${_offsets}")
string(LENGTH "${_tag}" _length)
math(EXPR _at "${_offset} + ${_length}")
execute_process(
  COMMAND sh -c "printf %s \"$1\" | dd of=\"$2\" bs=1 seek=\"$3\" conv=notrunc status=none"
          record "${CPACK_PELKO_BUNDLE_TYPE}" "${_programs}" "${_at}"
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "The installation format could not be written into ${_programs}")
endif()
message(STATUS "Recorded the installation format ${CPACK_PELKO_BUNDLE_TYPE} in ${_programs}")
