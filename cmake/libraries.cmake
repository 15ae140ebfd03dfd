find_package(Boost 1.81 REQUIRED CONFIG)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Each becomes the target PkgConfig::<name>.
foreach(library
    cjose gumbo jemalloc libargon2 libcares libcurl libidn2 libpq libprofiler libpsl libqrencode
    libutf8proc libxcrypt libxml-2.0 libzip re2 vips xmlsec1-openssl zlib)
  pkg_check_modules(${library} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${library})
endforeach()

# RE2 asks for the standard that it was built with, which would override ours.
set_property(TARGET PkgConfig::re2 PROPERTY INTERFACE_COMPILE_OPTIONS "")
