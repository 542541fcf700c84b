# 64-bit Arm (Debian arm64): update platform "linux-arm64".
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MAVREL_TRIPLET aarch64-linux-gnu)
set(MAVREL_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
