# Shared body of the cross toolchain files: Debian's cross compiler for
# MAVREL_TRIPLET and the target's libraries from its multiarch folders
# (installed by scripts/install-cross-deps).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MAVREL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MAVREL_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${MAVREL_TRIPLET})

# pkg-config must see only the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MAVREL_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# Debian cannot install every -dev package for two architectures at once
# (yaml-cpp among them): those are unpacked into a folder of their own.
get_filename_component(_mavrel_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(MAVREL_CROSS_SYSROOT ${_mavrel_root}/.cross/${MAVREL_TRIPLET})
list(APPEND CMAKE_PREFIX_PATH ${MAVREL_CROSS_SYSROOT}/usr)
list(APPEND CMAKE_LIBRARY_PATH ${MAVREL_CROSS_SYSROOT}/usr/lib/${MAVREL_TRIPLET})
list(APPEND CMAKE_INCLUDE_PATH ${MAVREL_CROSS_SYSROOT}/usr/include)

# Tests run under user-mode emulation; binfmt_misc is not needed.
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR)
  find_program(MAVREL_QEMU NAMES qemu-${MAVREL_QEMU_ARCH}-static qemu-${MAVREL_QEMU_ARCH})
  if(MAVREL_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MAVREL_QEMU})
  endif()
endif()
