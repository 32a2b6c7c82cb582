# Cross build for s390x, a host that stores the most significant byte
# first.  PXF_S390X_ROOT is a folder with the s390x libf2c and GoogleTest
# packages unpacked into it; the tests run under qemu user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PXF_S390X_ROOT)
set(CMAKE_FIND_ROOT_PATH ${PXF_S390X_ROOT} /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

# No binfmt_misc here: every s390x program is started through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)

# The installed program keeps finding libf2c in the unpacked root.
set(CMAKE_INSTALL_RPATH ${PXF_S390X_ROOT}/usr/lib/s390x-linux-gnu)
