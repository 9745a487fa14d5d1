# Adds each listed subdirectory; a missing one is an error, never a smaller build.
function(oblenta_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt is missing")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# oblenta_headers(target [PUBLIC entries...] [PRIVATE entries...] [INTERFACE entries...])
# Gives target the headers it names and no others: an entry is a folder of the source tree (its
# own *.h, not those of its subfolders) or one header. Each header is linked into a folder of the
# build kept for that target, which becomes the target's include folder; a source that includes
# a header of a library it does not link then fails to compile.
function(oblenta_headers target)
  cmake_parse_arguments(H "" "" "PUBLIC;PRIVATE;INTERFACE" ${ARGN})
  foreach(scope PUBLIC PRIVATE INTERFACE)
    if(NOT H_${scope})
      continue()
    endif()
    set(root ${PROJECT_BINARY_DIR}/headers/${target}/${scope})
    file(REMOVE_RECURSE ${root})
    foreach(entry IN LISTS H_${scope})
      if(entry MATCHES "\\.h$")
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${entry})
          message(FATAL_ERROR "${target}: header ${entry} is missing")
        endif()
        set(headers ${entry})
      else()
        if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${entry})
          message(FATAL_ERROR "${target}: folder ${entry} is missing")
        endif()
        file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
             ${PROJECT_SOURCE_DIR}/${entry}/*.h)
      endif()
      foreach(h IN LISTS headers)
        get_filename_component(dir ${root}/${h} DIRECTORY)
        file(MAKE_DIRECTORY ${dir})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${h} ${root}/${h} SYMBOLIC)
      endforeach()
    endforeach()
    target_include_directories(${target} ${scope} ${root})
  endforeach()
endfunction()

# Test programs, test helpers and benchmarks see the trees of the tests and benchmarks
# ("tests/fakes/...", "bench/...") besides the headers of the libraries they link.
function(oblenta_test_headers target)
  set(root ${PROJECT_BINARY_DIR}/headers/tests)
  foreach(tree tests bench)
    if(NOT EXISTS ${root}/${tree})
      file(MAKE_DIRECTORY ${root})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${tree} ${root}/${tree} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# A GoogleTest program registered with CTest under the given labels.
# oblenta_test(NAME name SOURCES a.cpp ... LIBS lib ... LABELS unit ...)
function(oblenta_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${OBLENTA_GTEST_MAIN})
  oblenta_test_headers(${T_NAME})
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
