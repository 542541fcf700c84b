# 32-bit Arm with hardware float (Debian armhf): update platform "linux-arm".
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MAVREL_TRIPLET arm-linux-gnueabihf)
set(MAVREL_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
