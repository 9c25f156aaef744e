# qy_check_library_exports(<library target> <list> <mark> <test name>):
# checks, whenever the library is linked, that it exports exactly the names
# of <list> (cmake/check_library_exports.sh), and registers the same check as
# the CTest test <test name>.
include_guard(GLOBAL)

function(qy_check_library_exports lib list mark test_name)
  set(check ${PROJECT_SOURCE_DIR}/cmake/check_library_exports.sh)
  set(stamp ${CMAKE_BINARY_DIR}/${lib}_exports.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND bash ${check} $<TARGET_FILE:${lib}> ${list} --mark ${mark} --stamp ${stamp}
    DEPENDS ${lib} ${check} ${list}
    COMMENT "Checking the symbols lib${lib}.so exports")
  add_custom_target(check_${lib}_exports ALL DEPENDS ${stamp})
  add_test(NAME ${test_name}
    COMMAND bash ${check} $<TARGET_FILE:${lib}> ${list} --mark ${mark})
endfunction()
