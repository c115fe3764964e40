# Dependencies of a fully static vexlo-cli (VEXLO_STATIC=ON): libcurl, libzip and ISA-L built
# static into VEXLO_STATIC_PREFIX by scripts/build-portable.sh; OpenSSL, c-ares, zlib and
# libuuid from the system's static archives.
foreach(lib libcurl.a libzip.a libisal.a)
  if(NOT EXISTS "${VEXLO_STATIC_PREFIX}/lib/${lib}")
    message(FATAL_ERROR "VEXLO_STATIC: ${VEXLO_STATIC_PREFIX}/lib/${lib} not found; "
                        "set VEXLO_STATIC_PREFIX (scripts/build-portable.sh builds it)")
  endif()
endforeach()
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
set(ZLIB_USE_STATIC_LIBS TRUE)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_library(VEXLO_CARES_STATIC NAMES libcares.a REQUIRED)
find_library(VEXLO_UUID_STATIC NAMES libuuid.a REQUIRED)

add_library(vexlo_static_deps INTERFACE)
target_include_directories(vexlo_static_deps BEFORE INTERFACE ${VEXLO_STATIC_PREFIX}/include)
target_compile_definitions(vexlo_static_deps INTERFACE CURL_STATICLIB)
# Dependents after what they use: curl needs c-ares, OpenSSL and zlib; libzip needs zlib.
target_link_libraries(vexlo_static_deps INTERFACE
  ${VEXLO_STATIC_PREFIX}/lib/libcurl.a ${VEXLO_STATIC_PREFIX}/lib/libzip.a ${VEXLO_STATIC_PREFIX}/lib/libisal.a
  ${VEXLO_CARES_STATIC}
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ${VEXLO_UUID_STATIC} Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(vexlo_static_deps INTERFACE -static)
set(VEXLO_SYSTEM_LIBS vexlo_static_deps)
