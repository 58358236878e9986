# Tools that run on the build machine during the build, each one C++17
# source with zlib: icongen draws the program's icons, webembed carries the
# web client's files into the program.
#
# veltrano_host_tool(<name> <source> [<headers>...])
# Sets <NAME>_COMMAND, what a custom command runs, and <NAME>_DEPENDS, what
# that custom command depends on. A native build compiles the tool as the
# target veltrano_<name>. A cross build takes a host binary from the cache
# variable VELTRANO_<NAME> or, without one, compiles it at configure time
# with the host's C++ compiler (VELTRANO_HOST_CXX, default c++) against the
# host's zlib (scripts/bootstrap installs zlib1g-dev).
set(VELTRANO_HOST_CXX c++ CACHE STRING "host C++ compiler for build-time tools")

function(veltrano_host_tool name source)
  string(TOUPPER ${name} up)
  set(headers ${ARGN})
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(veltrano_${name} ${source})
    target_compile_options(veltrano_${name} PRIVATE ${VELTRANO_WARNINGS})
    target_include_directories(veltrano_${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(veltrano_${name} PRIVATE PkgConfig::ZLIB)
    set(${up}_COMMAND $<TARGET_FILE:veltrano_${name}> PARENT_SCOPE)
    set(${up}_DEPENDS veltrano_${name} PARENT_SCOPE)
    return()
  endif()
  set(VELTRANO_${up} "" CACHE FILEPATH "${name} built for the build machine (cross builds)")
  if(VELTRANO_${up})
    set(exe ${VELTRANO_${up}})
  else()
    set(exe ${CMAKE_BINARY_DIR}/host-tools/${name})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-tools)
    execute_process(
      COMMAND ${VELTRANO_HOST_CXX} -std=c++17 -O2 -I${CMAKE_SOURCE_DIR} -o ${exe} ${source} -lz
      RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot build ${name} for the build machine: ${err}")
    endif()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${source} ${headers})
  endif()
  set(${up}_COMMAND ${exe} PARENT_SCOPE)
  set(${up}_DEPENDS ${source} ${headers} PARENT_SCOPE)
endfunction()

veltrano_host_tool(icongen ${CMAKE_SOURCE_DIR}/internal/app/icongen/icongen.cpp
                   ${CMAKE_SOURCE_DIR}/internal/app/icongen/drawing.h
                   ${CMAKE_SOURCE_DIR}/internal/app/icongen/png.h
                   ${CMAKE_SOURCE_DIR}/internal/base/zdeflate.h)
veltrano_host_tool(webembed ${CMAKE_SOURCE_DIR}/web/webembed.cpp
                   ${CMAKE_SOURCE_DIR}/internal/base/zdeflate.h)
