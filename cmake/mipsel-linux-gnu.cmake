# 32-bit little-endian MIPS boards, whose cores (24Kc, 74Kc, 1004Kc) often
# have no FPU.
set(CROSS_TRIPLE mipsel-linux-gnu)
set(CROSS_PROCESSOR mipsel)
set(CROSS_DEB_ARCH mipsel)
set(CROSS_QEMU_CPU 24Kc)
set(CROSS_NO_FPU ON)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
