# armel boards: ARMv5TE, soft float.
set(CROSS_TRIPLE arm-linux-gnueabi)
set(CROSS_PROCESSOR arm)
set(CROSS_DEB_ARCH armel)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
