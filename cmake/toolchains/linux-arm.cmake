# 32-bit Arm with hardware float (Debian armhf): update platform "linux-arm".
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MAVREL_TRIPLET arm-linux-gnueabihf)
set(MAVREL_QEMU_ARCH arm)
# GCC notes on every std::map that the ABI of GCC 7.1 changed; nothing here is built with GCC < 7.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
