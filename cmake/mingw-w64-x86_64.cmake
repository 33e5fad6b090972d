# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# flavour: std::thread and std::mutex need it). scripts/windows uses it for
# build/windows/ and for the dependencies it builds.
#
# KIVO_MINGW_PREFIXES: the install folders of the dependencies built for this
# target (scripts/windows passes them); they and the compiler's own folder are
# the only places libraries, headers, packages and pkg-config files are taken
# from, never the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIVO_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER ${KIVO_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${KIVO_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${KIVO_MINGW_TRIPLE}-windres REQUIRED)
set(CMAKE_ASM_COMPILER ${CMAKE_C_COMPILER})

# try_compile projects see the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIVO_MINGW_PREFIXES)

set(CMAKE_FIND_ROOT_PATH /usr/${KIVO_MINGW_TRIPLE} ${KIVO_MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target alone.
set(_kivo_pc_dirs /usr/${KIVO_MINGW_TRIPLE}/lib/pkgconfig)
foreach(_kivo_prefix IN LISTS KIVO_MINGW_PREFIXES)
  list(APPEND _kivo_pc_dirs ${_kivo_prefix}/lib/pkgconfig ${_kivo_prefix}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" _kivo_pc_path "${_kivo_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_kivo_pc_path}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# wxWidgets answers through its wx-config, the one of the wxMSW built for
# this target (the build machine's own would describe its GTK build).
foreach(_kivo_prefix IN LISTS KIVO_MINGW_PREFIXES)
  if(EXISTS ${_kivo_prefix}/bin/wx-config)
    set(wxWidgets_CONFIG_EXECUTABLE ${_kivo_prefix}/bin/wx-config CACHE FILEPATH
      "the wx-config of the wxMSW built for this target" FORCE)
  endif()
endforeach()

# Libraries found by their CMake modules are taken as static archives, as
# the programs link everything in (zlib comes with an import library too).
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# Programs carry their C and C++ runtimes: Wine, like a Windows machine
# without MinGW, has no libstdc++ or winpthread DLL to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
