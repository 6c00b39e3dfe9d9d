# Cross build for 64-bit Windows with Debian's mingw-w64 (GCC with POSIX threads, so std::thread
# works). Programs are linked statically: they import only system DLLs and run from any folder.
#
# Settings the build script passes (all optional when the defaults fit):
#   QUILLON_MINGW_OPENSSL  prefix of OpenSSL's static mingw build (include/, lib/)
#   QUILLON_MINGW_SYSROOT  private include folder holding links to host header-only libraries
#                          (boost, firebird); never /usr/include itself, which would drag glibc's
#                          headers into the cross compile
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLON_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLON_MINGW_TRIPLET}-windres)
set(CMAKE_MC_COMPILER ${QUILLON_MINGW_TRIPLET}-windmc)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLON_MINGW_TRIPLET})
if(QUILLON_MINGW_OPENSSL)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUILLON_MINGW_OPENSSL})
  set(OPENSSL_ROOT_DIR ${QUILLON_MINGW_OPENSSL})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 API level: GetAddrInfoW, inet_ntop, WSAAddressToStringW, condition variables.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
if(QUILLON_MINGW_SYSROOT)
  include_directories(SYSTEM ${QUILLON_MINGW_SYSROOT})
  set(Boost_INCLUDE_DIR ${QUILLON_MINGW_SYSROOT})
  set(Boost_NO_BOOST_CMAKE ON)
endif()
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
