# The media backends and the test services they are measured against.
if(NOT WIN32)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(media_bench PRIVATE veltrano::platform PkgConfig::GIO)
endif()
