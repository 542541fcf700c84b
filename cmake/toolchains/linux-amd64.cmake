# x86_64 (Debian amd64): update platform "linux-amd64". On an amd64 machine this
# is the native compiler under its full name, so a release names every target.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MAVREL_TRIPLET x86_64-linux-gnu)
set(MAVREL_QEMU_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
