# Adds each listed subdirectory that has a CMakeLists.txt, so areas can grow independently.
function(oblenta_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Keeps only the sources that exist yet.
function(oblenta_existing out)
  set(result "")
  foreach(f IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
      list(APPEND result "${f}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A GoogleTest program registered with CTest under the given labels.
# oblenta_test(NAME name SOURCES a.cpp ... LIBS lib ... LABELS unit ...)
function(oblenta_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${OBLENTA_GTEST_MAIN})
  target_compile_definitions(${T_NAME} PRIVATE
    OBLENTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OBLENTA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Under Wine every start and every window costs several times what it costs natively.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  if("gui" IN_LIST T_LABELS)
    add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-gui-test.sh
             ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(WIN32 AND CMAKE_CROSSCOMPILING AND OBLENTA_MINGW_PREFIX)
    # Under Wine: Tcl's and Tk's DLLs from the libraries' prefix, and their script libraries
    # (the installed program finds them beside itself; a test program is not installed).
    set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT
      "WINEPATH=Z:${OBLENTA_MINGW_PREFIX}/bin"
      "TCL_LIBRARY=Z:${OBLENTA_MINGW_PREFIX}/lib/tcl8.6")
  endif()
endfunction()
