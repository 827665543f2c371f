# Installs the build into a scratch prefix and checks what lands there: the
# program, which runs, and its manual page, which renders with `man -l` and,
# like the README's "Using it", names every option that `qlpack --help` lists.
# cmake -DBUILD=<build folder> -DPREFIX=<scratch prefix> -DREADME=<README.md>
#       -P install_check.cmake
foreach(var BUILD PREFIX README)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_check.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()
foreach(file bin/qlpack share/man/man1/qlpack.1)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "the install has no ${file}:\n${out}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/qlpack" --help
                RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT help MATCHES "Usage: qlpack")
  message(FATAL_ERROR "the installed program does not run (${status}):\n${help}${err}")
endif()

find_program(MAN_PROGRAM man)
if(NOT MAN_PROGRAM)
  message(FATAL_ERROR "man is missing (scripts/deps.sh installs man-db)")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C MANWIDTH=100 MAN_KEEP_FORMATTING=
                        "${MAN_PROGRAM}" -l "${PREFIX}/share/man/man1/qlpack.1"
                RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT page MATCHES "EXIT STATUS")
  message(FATAL_ERROR "the manual page does not render (${status}):\n${err}${page}")
endif()
# Emphasis may come out as overstriking: keep the last of each struck pair.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" page "${page}")

file(READ "${README}" readme)
# Its "Using it" section, up to the next heading.
string(FIND "${readme}" "## Using it" start)
if(start EQUAL -1)
  message(FATAL_ERROR "the README has no \"Using it\" section")
endif()
string(SUBSTRING "${readme}" ${start} -1 readme)
string(FIND "${readme}" "\n## " end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${readme}" 0 ${end} readme)
endif()
string(REGEX MATCHALL "--[a-z]+" options "${help}")
list(REMOVE_DUPLICATES options)
foreach(option IN LISTS options)
  string(FIND "${page}" "${option}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page does not name ${option}")
  endif()
  string(FIND "${readme}" "${option}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README's \"Using it\" does not name ${option}")
  endif()
endforeach()
foreach(word QLPACK_THREADS QLPACK_ENCODER_HELPERS QLPACK_ENCODER_JOBS DISPLAY
             UpdateVersionList_v2.txt)
  string(FIND "${page}" "${word}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page does not name ${word}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
