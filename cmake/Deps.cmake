# Third-party libraries. On Linux they come from Debian's packages; cpp-httplib is a
# compiled library there, so its compile flags must come from pkg-config (the class
# layouts differ with and without its SSL/zlib/brotli macros).
# On Windows (cross-built with cmake/mingw-w64.cmake) they come from WIN_DEPS_PREFIX,
# which scripts/build-windows fills: static libcrypto and RE2, cpp-httplib's split
# implementation file and header, and the nlohmann-json headers.
if(WIN32)
  if(NOT WIN_DEPS_PREFIX)
    message(FATAL_ERROR "The Windows build needs WIN_DEPS_PREFIX (see scripts/build-windows)")
  endif()
  find_package(Threads REQUIRED)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(OPENSSL_ROOT_DIR ${WIN_DEPS_PREFIX})
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  find_package(re2 CONFIG REQUIRED)

  add_library(orl_nlohmann_json INTERFACE)
  target_include_directories(orl_nlohmann_json SYSTEM INTERFACE ${WIN_DEPS_PREFIX}/include)
  add_library(nlohmann_json::nlohmann_json ALIAS orl_nlohmann_json)

  # Built like Debian's library but without TLS, compression or poll(): the product
  # speaks plain HTTP, and select() is the dependable choice on older Windows.
  add_library(orl_httplib STATIC ${WIN_DEPS_PREFIX}/src/httplib/httplib.cc)
  target_include_directories(orl_httplib SYSTEM PUBLIC ${WIN_DEPS_PREFIX}/include)
  target_compile_definitions(orl_httplib PUBLIC
    _WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
  target_link_libraries(orl_httplib PUBLIC ws2_32)
  add_library(httplib::httplib ALIAS orl_httplib)
  return()
endif()

find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(httplib::httplib ALIAS PkgConfig::HTTPLIB)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
add_library(re2::re2 ALIAS PkgConfig::RE2)
