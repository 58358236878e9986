# Third-party libraries. On Linux they come from Debian's packages; the
# Windows cross-build points CMAKE_PREFIX_PATH at its own cross-built prefix.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
find_package(pugixml REQUIRED)

# The Linux desktop backend: XTest for keyboard input.
if(NOT WIN32)
  find_package(X11 REQUIRED)
endif()

if(VELTRANO_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELTRANO_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(VELTRANO_BENCH OFF)
  endif()
endif()

# Asio and Beast are used header-only, with OpenSSL for TLS.
add_library(veltrano_asio INTERFACE)
target_link_libraries(veltrano_asio INTERFACE Boost::headers OpenSSL::SSL OpenSSL::Crypto
                                              Threads::Threads)
target_compile_definitions(veltrano_asio INTERFACE BOOST_ASIO_NO_DEPRECATED
                                                   BOOST_BEAST_USE_STD_STRING_VIEW)
if(WIN32)
  target_link_libraries(veltrano_asio INTERFACE ws2_32 mswsock crypt32)
  target_compile_definitions(veltrano_asio INTERFACE _WIN32_WINNT=0x0A00)
endif()
