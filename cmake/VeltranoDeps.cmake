# Third-party libraries. On Linux they come from Debian's packages; the
# Windows cross-build (cmake/toolchain-mingw64.cmake) finds them only in the
# prefix that scripts/win-deps cross-builds from Debian's source packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(WIN32)
  # The Windows program links everything statically.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(OpenSSL 3 REQUIRED)
if(VELTRANO_WIN_HEADERS)
  # Windows cross-build: the header-only libraries come from a private include
  # folder that holds just them (scripts/win-deps), so that the build machine's
  # /usr/include never mixes into the Windows build.
  foreach(dir boost nlohmann)
    if(NOT EXISTS ${VELTRANO_WIN_HEADERS}/${dir})
      message(FATAL_ERROR "${VELTRANO_WIN_HEADERS}/${dir} is missing; run scripts/win-deps")
    endif()
  endforeach()
  foreach(target Boost::headers Boost::boost nlohmann_json::nlohmann_json)
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${VELTRANO_WIN_HEADERS})
  endforeach()
else()
  find_package(Boost 1.81 REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
endif()
find_package(fmt REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
if(WIN32)
  # Static libraries need their own dependencies too (zlib under libpng).
  foreach(m RE2 QRENCODE PNG)
    set_property(TARGET PkgConfig::${m} APPEND PROPERTY INTERFACE_LINK_LIBRARIES
      ${${m}_STATIC_LDFLAGS})
  endforeach()
endif()
find_package(pugixml REQUIRED)

# The Linux desktop backend: XTest for keyboard input, xkbcommon for the
# characters that key symbols stand for.
if(NOT WIN32)
  find_package(X11 REQUIRED)
  if(NOT TARGET X11::xkbcommon)
    message(FATAL_ERROR "libxkbcommon is missing (scripts/bootstrap installs libxkbcommon-dev)")
  endif()
  # Wayland sessions: a uinput virtual keyboard (libevdev), with the keymap
  # read from the session's X server (xkbcommon-x11).
  pkg_check_modules(EVDEV REQUIRED IMPORTED_TARGET libevdev)
  pkg_check_modules(XKBX11 REQUIRED IMPORTED_TARGET xkbcommon-x11 xcb)
endif()

if(VELTRANO_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELTRANO_BENCH)
  # Without Google Benchmark (the Windows libraries have none) only the
  # benches that are programs of their own are built.
  find_package(benchmark QUIET)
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
