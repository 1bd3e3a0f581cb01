# Cross build for MIPS little-endian routers: Debian's mipsel cross compiler (its glibc comes
# with it) and the static OpenSSL, zlib and GoogleTest of Debian's mipsel packages, which
# tools/deps.sh unpacks into a sysroot of their own (they cannot be installed beside the
# build machine's libraries; see there).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel-static)
if(NOT DEFINED ENV{ZV_MIPSEL_SYSROOT})
  set(ENV{ZV_MIPSEL_SYSROOT} /var/cache/zvweb/mipsel-sysroot)
endif()
set(ZV_MIPSEL_SYSROOT $ENV{ZV_MIPSEL_SYSROOT})
set(CMAKE_PREFIX_PATH ${ZV_MIPSEL_SYSROOT}/usr)
set(OPENSSL_ROOT_DIR ${ZV_MIPSEL_SYSROOT}/usr)
set(ZLIB_ROOT ${ZV_MIPSEL_SYSROOT}/usr)
# Ahead of the build machine's /usr/include, which the cross compiler also searches (Boost
# and nlohmann/json are header-only and taken from there).
# The compiler's default is position-independent code, which on MIPS loads every call
# target and global from the GOT; the static program needs none of that: direct calls
# (-mplt) and absolute addresses make the code much smaller. The prebuilt libraries stay
# position-independent and the linker joins the two kinds.
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${ZV_MIPSEL_SYSROOT}/usr/include/mipsel-linux-gnu -isystem ${ZV_MIPSEL_SYSROOT}/usr/include -fno-pie -mplt")
set(CMAKE_EXE_LINKER_FLAGS_INIT -no-pie)
set(ENV{PKG_CONFIG_LIBDIR} ${ZV_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# libcrypto uses 64-bit atomic operations, which 32-bit MIPS has no instructions for: GCC's
# libatomic provides them (last on the link line, after the static libraries that need it).
set(CMAKE_CXX_STANDARD_LIBRARIES -latomic)
