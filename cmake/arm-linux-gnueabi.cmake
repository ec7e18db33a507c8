# armel boards: ARMv5TE, soft float.
set(CROSS_TRIPLE arm-linux-gnueabi)
set(CROSS_PROCESSOR arm)
set(CROSS_DEB_ARCH armel)
# The tests run on an ARMv5TE core: an instruction of a later ARM shows.
set(CROSS_QEMU_CPU arm926)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
