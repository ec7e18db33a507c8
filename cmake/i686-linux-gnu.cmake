# 32-bit x86 boards.
set(CROSS_TRIPLE i686-linux-gnu)
set(CROSS_MULTIARCH i386-linux-gnu)
set(CROSS_PROCESSOR i686)
set(CROSS_QEMU i386)
set(CROSS_DEB_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
