# qy_check_library_exports(<library target> <list> <mark> <test name> [<option> <file>]...):
# checks, whenever the library is linked, that it exports exactly the names
# of <list> (cmake/check_library_exports.sh), and registers the same check as
# the CTest test <test name>. The options after the test name go to the
# script as they are (--entries <names.h> for the backend); their files are
# dependencies of the check.
include_guard(GLOBAL)

function(qy_check_library_exports lib list mark test_name)
  # The lists are the optimised libraries' tables. Unoptimised (a Debug
  # build with no -O level of its own) the compiler keeps the inline
  # functions, the schema's accessors among them, out of line and visible,
  # and hides a constructor where an inline copy is kept: hundreds of names
  # that say nothing of the export marks. The check is left to the
  # optimised builds (the test command's two builds are).
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  string(REGEX MATCHALL "(^| )-O[^ ]*" levels "${CMAKE_CXX_FLAGS_${config}} ${CMAKE_CXX_FLAGS}")
  list(POP_BACK levels level)
  string(STRIP "${level}" level)
  if(level STREQUAL "" OR level STREQUAL "-O0" OR level STREQUAL "-Og")
    message(STATUS "lib${lib}.so: its exports are not checked in an unoptimised build")
    return()
  endif()
  set(check ${PROJECT_SOURCE_DIR}/cmake/check_library_exports.sh)
  set(stamp ${CMAKE_BINARY_DIR}/${lib}_exports.checked)
  set(extra_files)
  foreach(arg IN LISTS ARGN)
    if(NOT arg MATCHES "^--")
      list(APPEND extra_files ${arg})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${stamp}
    COMMAND bash ${check} $<TARGET_FILE:${lib}> ${list} ${ARGN} --mark ${mark} --stamp ${stamp}
    DEPENDS ${lib} ${check} ${list} ${extra_files}
    COMMENT "Checking the symbols lib${lib}.so exports")
  add_custom_target(check_${lib}_exports ALL DEPENDS ${stamp})
  add_test(NAME ${test_name}
    COMMAND bash ${check} $<TARGET_FILE:${lib}> ${list} ${ARGN} --mark ${mark})
endfunction()
