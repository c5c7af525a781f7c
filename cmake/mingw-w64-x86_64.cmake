# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, for
# std::thread and std::mutex). libgcc, libstdc++ and winpthread are linked in statically, so
# the DLLs and programs need nothing beyond the system's own DLLs.
#
# KVCONFIG_WINDEPS (cache or environment): the folder where the Windows builds of the
# dependencies (TinyXML, GoogleTest) are installed; it is searched first for libraries,
# headers, CMake packages and pkg-config files.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kv_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kv_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kv_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_kv_triplet}-windres)
set(CMAKE_AR ${_kv_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kv_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KVCONFIG_WINDEPS AND DEFINED ENV{KVCONFIG_WINDEPS})
  set(KVCONFIG_WINDEPS $ENV{KVCONFIG_WINDEPS})
endif()
set(KVCONFIG_WINDEPS "${KVCONFIG_WINDEPS}" CACHE PATH "Windows builds of the dependencies")
# Try-compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KVCONFIG_WINDEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_kv_triplet})
if(KVCONFIG_WINDEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KVCONFIG_WINDEPS})
  # pkg-config looks only at the Windows packages, never at the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${KVCONFIG_WINDEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 and later: BCryptDeriveKeyPBKDF2 and the other calls the library makes. The C
# library's printf family as C99 has it (%zu, %lld, flags), the same on both OSes.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 __USE_MINGW_ANSI_STDIO=1)

# -static takes the static builds of the compiler's own libraries; the system DLLs are still
# imported through their import libraries.
set(_kv_static_runtime "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kv_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kv_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kv_static_runtime}")

# Windows names for the DLLs (utilsdll.dll, kvconfigd.dll, not libutilsdll.dll). The platform
# files set the "lib" prefix after this file is read, so the override comes in afterwards.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-names.cmake)

# The programs and DLLs side by side, as they are installed on Windows (a program finds its
# DLLs in its own folder).
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# The Windows programs run under Wine on the build machine (ctest, and the test lists of
# gtest_discover_tests): the loader on the PATH, else where Debian installs it, through
# wine_run.sh, which starts again a program that Wine failed to start. The caller chooses the
# Wine prefix (WINEPREFIX) for the run.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  execute_process(COMMAND sh -c "command -v wine64" OUTPUT_VARIABLE _kv_wine
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _kv_wine AND EXISTS /usr/lib/wine/wine64)
    set(_kv_wine /usr/lib/wine/wine64)
  endif()
  if(_kv_wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${_kv_wine}
        CACHE STRING "runs the Windows programs")
  endif()
endif()
