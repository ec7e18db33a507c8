# 64-bit little-endian MIPS boards (n64), with or without an FPU.
set(CROSS_TRIPLE mips64el-linux-gnuabi64)
set(CROSS_PROCESSOR mips64el)
set(CROSS_DEB_ARCH mips64el)
set(CROSS_QEMU_CPU 5KEc)
set(CROSS_NO_FPU ON)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
