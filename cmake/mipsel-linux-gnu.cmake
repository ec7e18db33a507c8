# 32-bit little-endian MIPS boards.
set(CROSS_TRIPLE mipsel-linux-gnu)
set(CROSS_PROCESSOR mipsel)
set(CROSS_DEB_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
