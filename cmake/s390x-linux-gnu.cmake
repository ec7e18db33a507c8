# s390x: not shipped, built and tested as the big-endian witness.
set(CROSS_TRIPLE s390x-linux-gnu)
set(CROSS_PROCESSOR s390x)
set(CROSS_DEB_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
