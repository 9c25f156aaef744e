# qy_order_library_loads(<program target> <test name> [<program argument>...]):
# links the program with every library it loads named up front, in an order
# that resolves its libraries' symbol references in fewer steps and to the
# same definitions (cmake/load_order.py); call it once the program's sources,
# options and libraries are set. A program that loads a framework
# of ~300 libraries spends a good part of its start there. <test name> checks,
# by the loader's own record, that every reference binds as before (the
# program runs with the arguments given).
include_guard(GLOBAL)
option(QY_ORDER_LIBRARY_LOADS "Link the framework front ends with their libraries in a fast-start order" ON)

function(qy_order_library_loads target test_name)
  # A sanitizer's runtime must stay the first library loaded.
  if(NOT QY_ORDER_LIBRARY_LOADS OR NOT EXISTS "${QY_TEST_PYTHON}"
     OR CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    return()
  endif()
  set(script ${PROJECT_SOURCE_DIR}/cmake/load_order.py)
  set(probe ${target}_load_probe)
  set(rsp ${CMAKE_BINARY_DIR}/load-order/${target}.rsp)
  # The probe is the program itself, built from the same sources and linked
  # the same way, less the order: it loads what the program would, in the
  # order it would (libtorch's link options turn --as-needed on, so what is
  # loaded depends on what the program's code refers to).
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
  add_executable(${probe} ${sources})
  foreach(property LINK_LIBRARIES COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES LINK_OPTIONS
                   BUILD_RPATH INSTALL_RPATH BUILD_WITH_INSTALL_RPATH)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${probe} PROPERTY ${property} ${value})
    endif()
  endforeach()
  set_target_properties(${probe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/load-order)
  # What the probe loads also depends on the libraries Debian's alternatives
  # links name (libblas.so.3: the reference BLAS, or OpenBLAS and the
  # definitions it adds): a change of those links orders again.
  set(alternatives)
  if(EXISTS /etc/alternatives)
    set(alternatives /etc/alternatives)
  endif()
  add_custom_command(OUTPUT ${rsp}
    COMMAND ${QY_TEST_PYTHON} ${script} order $<TARGET_FILE:${probe}> ${rsp}
    DEPENDS ${probe} ${script} ${alternatives}
    COMMENT "Choosing the load order of the libraries of ${target}")
  add_custom_target(${target}_load_order DEPENDS ${rsp})
  add_dependencies(${target} ${target}_load_order)
  # Before the program's objects and libraries, so its DT_NEEDED list starts
  # with these, in this order.
  target_link_options(${target} PRIVATE "LINKER:@${rsp}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${rsp})
  add_test(NAME ${test_name}
    COMMAND ${QY_TEST_PYTHON} ${script} check $<TARGET_FILE:${probe}> $<TARGET_FILE:${target}> ${ARGN})
endfunction()
