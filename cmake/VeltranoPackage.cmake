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
if(WIN32)
  # The program's resource script goes through windres, which takes no -W flags.
  list(TRANSFORM VELTRANO_WARNINGS REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:C,CXX>:\\1>")
endif()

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
    target_compile_options(${name}_test PRIVATE ${VELTRANO_WARNINGS} ${VELTRANO_TEST_OPTIONS})
    target_link_libraries(${name}_test PRIVATE ${lib} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      VELTRANO_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    if(CMAKE_CROSSCOMPILING)
      veltrano_cross_test(${name}_test "${P_TEST_PROPERTIES}")
    else()
      # The package's name is the label of its tests: `ctest -L` picks packages.
      gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${name} ${P_TEST_PROPERTIES})
    endif()
  endif()
endfunction()

# veltrano_package_dir(<name> [PARTS <folders...>] DEPS ... [TEST_DEPS ...]
#                      [TEST_PROPERTIES ...])
# Same as veltrano_package, with the sources taken from the package folder
# and from each of its PARTS, subfolders that group the package's concerns
# but stay one library in the package's namespace: every *.cpp is a library
# source and every *_test.cpp a test source. Files ending in _linux.cpp
# build only on Linux, _windows.cpp only on Windows, and _posix.cpp
# everywhere but Windows. Other subfolders (testdata, tools) are not read.
function(veltrano_package_dir name)
  cmake_parse_arguments(P "" "" "PARTS;DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(part IN LISTS P_PARTS)
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${part})
      message(FATAL_ERROR "package ${name}: no part folder ${part}")
    endif()
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.cpp)
  endforeach()
  file(GLOB all_cpp CONFIGURE_DEPENDS ${globs})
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

# --- Windows cross-build -------------------------------------------------------
# Under an emulator (wine) each process start is costly, so a cross-built test
# binary is one ctest test that runs all of its cases, minus those listed in
# packaging/wine-skip.txt (cases that cannot work under wine; the file says why).
function(veltrano_cross_test target properties)
  set(skip_file ${CMAKE_SOURCE_DIR}/packaging/wine-skip.txt)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${skip_file})
  set(skips)
  if(EXISTS ${skip_file})
    file(STRINGS ${skip_file} lines)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*$" "" line "${line}")
      string(STRIP "${line}" line)
      if(line)
        list(APPEND skips ${line})
      endif()
    endforeach()
  endif()
  set(args)
  if(skips)
    list(JOIN skips ":" filter)
    set(args --gtest_filter=-${filter})
  endif()
  add_test(NAME ${target} COMMAND ${target} ${args})
  if(properties)
    set_tests_properties(${target} PROPERTIES ${properties})
  endif()
endfunction()

if(WIN32)
  enable_language(RC)
  # Runs once the whole tree is read, when the program's target exists.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL veltrano_windows_program)
endif()

# Gives veltrano.exe its icon, version block and manifest, builds the installer
# Veltrano-Setup-<version>.exe beside it, and adds the tests of both.
function(veltrano_windows_program)
  if(NOT TARGET veltrano)
    return()
  endif()
  set(pkg ${CMAKE_SOURCE_DIR}/packaging)
  set(out ${CMAKE_BINARY_DIR}/packaging)
  file(MAKE_DIRECTORY ${out})

  find_program(VELTRANO_CONVERT convert REQUIRED)
  set(VELTRANO_ICO ${out}/veltrano.ico)
  add_custom_command(OUTPUT ${VELTRANO_ICO}
    COMMAND ${VELTRANO_CONVERT} -background none mvg:${pkg}/veltrano.mvg -depth 8
            -define icon:auto-resize=256,64,48,32,24,16 ${VELTRANO_ICO}
    DEPENDS ${pkg}/veltrano.mvg
    COMMENT "Drawing veltrano.ico")
  add_custom_target(veltrano_icon DEPENDS ${VELTRANO_ICO})

  set(VELTRANO_MANIFEST ${pkg}/veltrano.manifest)
  configure_file(${pkg}/veltrano.rc.in ${out}/veltrano.rc @ONLY)
  target_sources(veltrano PRIVATE ${out}/veltrano.rc)
  set_source_files_properties(${out}/veltrano.rc TARGET_DIRECTORY veltrano
    PROPERTIES OBJECT_DEPENDS "${VELTRANO_ICO};${VELTRANO_MANIFEST}")
  add_dependencies(veltrano veltrano_icon)
  # A static program carries every library; the symbols only make it larger.
  target_link_options(veltrano PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

  if(VELTRANO_TESTS)
    add_test(NAME veltrano_version COMMAND veltrano -version)
    set_tests_properties(veltrano_version PROPERTIES
      PASS_REGULAR_EXPRESSION "^Veltrano ${PROJECT_VERSION}\r?\n$")
  endif()

  find_program(VELTRANO_MAKENSIS makensis)
  if(NOT VELTRANO_MAKENSIS)
    message(WARNING "makensis not found: no installer (install Debian's nsis)")
    return()
  endif()
  set(setup ${CMAKE_BINARY_DIR}/Veltrano-Setup-${PROJECT_VERSION}.exe)
  set(nsis_args -V2 -DVERSION=${PROJECT_VERSION} -DICON=${VELTRANO_ICO})
  # The speech model (internal/speech copies it beside the program) goes
  # with the program; the probe installer below has no use for it.
  add_custom_command(OUTPUT ${setup}
    COMMAND ${VELTRANO_MAKENSIS} ${nsis_args} -DPROGRAM=$<TARGET_FILE:veltrano>
            -DSPEECH=${VELTRANO_SPEECH_DIR} -DOUTFILE=${setup} ${pkg}/veltrano.nsi
    DEPENDS veltrano speech_model ${CMAKE_BINARY_DIR}/speech.copied ${pkg}/veltrano.nsi
            ${VELTRANO_ICO}
    COMMENT "Building Veltrano-Setup-${PROJECT_VERSION}.exe")
  add_custom_target(installer ALL DEPENDS ${setup})

  if(VELTRANO_TESTS)
    # The same installer around a probe program that only notes that it ran,
    # to see what the installer's switches do without starting Veltrano.
    add_executable(relaunch_probe WIN32 ${pkg}/relaunch_probe.c)
    set(probe_setup ${out}/Probe-Setup.exe)
    add_custom_command(OUTPUT ${probe_setup}
      COMMAND ${VELTRANO_MAKENSIS} ${nsis_args} -DPROGRAM=$<TARGET_FILE:relaunch_probe>
              -DOUTFILE=${probe_setup} ${pkg}/veltrano.nsi
      DEPENDS relaunch_probe ${pkg}/veltrano.nsi ${VELTRANO_ICO}
      COMMENT "Building the probe installer")
    add_custom_target(probe_installer ALL DEPENDS ${probe_setup})
    add_test(NAME installer
      COMMAND bash ${pkg}/installer_test.sh ${setup} ${probe_setup} ${PROJECT_VERSION})
    set_tests_properties(installer PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
