# veltrano_package(<name>
#   SOURCES <files...>        library sources (headers need not be listed)
#   DEPS <targets...>         other packages and libraries it links
#   TESTS <files...>          GoogleTest sources of the package test binary
#   TEST_DEPS <targets...>    extra libraries for the test binary
#   TEST_PROPERTIES <k v...>  extra ctest properties (for example ENVIRONMENT)
# )
# Makes the static library vt_<name> (alias veltrano::<name>) and, when tests are
# on, the test binary <name>_test registered with ctest.
set(VELTRANO_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

function(veltrano_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;TESTS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  set(lib vt_${name})
  if(P_SOURCES)
    add_library(${lib} STATIC ${P_SOURCES})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${lib} PRIVATE ${VELTRANO_WARNINGS})
    target_link_libraries(${lib} PUBLIC ${P_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE ${P_DEPS})
  endif()
  add_library(veltrano::${name} ALIAS ${lib})

  if(VELTRANO_TESTS AND P_TESTS)
    add_executable(${name}_test ${P_TESTS})
    target_compile_options(${name}_test PRIVATE ${VELTRANO_WARNINGS})
    target_link_libraries(${name}_test PRIVATE ${lib} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      VELTRANO_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${P_TEST_PROPERTIES})
  endif()
endfunction()

# veltrano_package_dir(<name> DEPS ... [TEST_DEPS ...] [TEST_PROPERTIES ...])
# Same as veltrano_package, with the sources taken from the package folder:
# every *.cpp is a library source and every *_test.cpp a test source. Files
# ending in _linux.cpp build only on Linux, _windows.cpp only on Windows, and
# _posix.cpp everywhere but Windows.
function(veltrano_package_dir name)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  file(GLOB all_cpp CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(srcs)
  set(tests)
  foreach(f IN LISTS all_cpp)
    get_filename_component(base ${f} NAME_WE)
    if(WIN32 AND (base MATCHES "_linux(_test)?$" OR base MATCHES "_posix(_test)?$"))
      continue()
    endif()
    if(NOT WIN32 AND base MATCHES "_windows(_test)?$")
      continue()
    endif()
    if(base MATCHES "_test$")
      list(APPEND tests ${f})
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  veltrano_package(${name} SOURCES ${srcs} DEPS ${P_DEPS} TESTS ${tests}
    TEST_DEPS ${P_TEST_DEPS} TEST_PROPERTIES ${P_TEST_PROPERTIES})
endfunction()
