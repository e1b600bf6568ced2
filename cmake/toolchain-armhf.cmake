# Cross build for the board's architecture (32-bit ARM, hard float) with
# Debian's multiarch cross compiler and :armhf libraries; scripts/test-armhf.sh
# installs them. The test programs run under qemu user emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# GCC's notes on the ARM parameter-passing change of GCC 7 concern only code
# mixed with objects of GCC 6 and older.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# Libraries and headers come from the multiarch paths of this system; build
# tools (the D-Bus code generator) stay the native ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
# Libraries that cannot be installed beside their amd64 twins are unpacked
# into a side prefix (ZR_ARMHF_PREFIX); its pkg-config files come first.
if(DEFINED ENV{ZR_ARMHF_PREFIX})
    set(ZR_ARMHF_PREFIX "$ENV{ZR_ARMHF_PREFIX}" CACHE PATH "Side prefix of armhf libraries")
endif()
# try_compile projects read this file again in the same process: hand them the
# prefix too, or they would set PKG_CONFIG_LIBDIR back without it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZR_ARMHF_PREFIX)
if(ZR_ARMHF_PREFIX)
    list(APPEND CMAKE_PREFIX_PATH "${ZR_ARMHF_PREFIX}/usr")
    set(ENV{PKG_CONFIG_LIBDIR}
        "${ZR_ARMHF_PREFIX}/usr/lib/arm-linux-gnueabihf/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()

find_program(ZR_QEMU_ARM NAMES qemu-arm-static qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZR_QEMU_ARM})
