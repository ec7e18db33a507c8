# 32-bit big-endian MIPS boards (MIPS32r2), most routers among them, whose
# cores (24Kc, 74Kc, 1004Kc) often have no FPU. Debian has no userland for
# them: libmd and zlib are built from its sources.
set(CROSS_TRIPLE mips-linux-gnu)
set(CROSS_PROCESSOR mips)
set(CROSS_DEB_ARCH mips)
set(CROSS_QEMU_CPU 24Kc)
set(CROSS_NO_FPU ON)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
