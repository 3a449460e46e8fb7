# The gateway's own build: 32-bit big-endian MIPS against musl, as the
# firmware ships it. musl comes from tests/kernel/mips/musl.sh (Debian's musl
# source package cross-built, cached); name its directory with
# -DDORN_MUSL_ROOT=DIR or DORN_MUSL_ROOT in the environment, or leave both
# unset and the cache is found (built on a cold machine). C with the
# musl-gcc wrapper over mips-linux-gnu-gcc, C++ with clang for the musl
# target on the header-only parts of libstdc++, as cmake/x86_64-linux-musl.cmake
# does: every program and library is linked by the C driver, so no C++
# runtime is linked. The simulated gateway interposes glibc and is not built.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

if(NOT DORN_MUSL_ROOT)
  set(DORN_MUSL_ROOT "$ENV{DORN_MUSL_ROOT}")
endif()
if(NOT DORN_MUSL_ROOT)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tests/kernel/mips/musl.sh
    OUTPUT_VARIABLE DORN_MUSL_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _musl_rc)
  if(NOT _musl_rc EQUAL 0)
    message(FATAL_ERROR "mips-linux-musl: no musl for MIPS (tests/kernel/mips/musl.sh failed)")
  endif()
endif()
if(NOT EXISTS "${DORN_MUSL_ROOT}/bin/musl-gcc")
  message(FATAL_ERROR "mips-linux-musl: ${DORN_MUSL_ROOT} holds no musl-gcc")
endif()
# The check builds re-read this file: they get the directory as it was found.
set(ENV{DORN_MUSL_ROOT} "${DORN_MUSL_ROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DORN_MUSL_ROOT)

set(CMAKE_C_COMPILER ${DORN_MUSL_ROOT}/bin/musl-gcc)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET mips-linux-musl)

# clang's own headers, libstdc++'s of the cross compiler, then musl's. The
# code is the cross compiler's: MIPS32r2, o32, hard float.
execute_process(COMMAND clang++ -print-resource-dir OUTPUT_VARIABLE _clang_resource OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB _cxx_dirs LIST_DIRECTORIES true /usr/mips-linux-gnu/include/c++/[0-9]*)
list(SORT _cxx_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _cxx_dirs 0 _cxx_dir)
set(CMAKE_CXX_FLAGS_INIT "-march=mips32r2 -mabi=32 -mhard-float -nostdinc -isystem ${_cxx_dir} \
-isystem ${_cxx_dir}/mips-linux-gnu -isystem ${_clang_resource}/include -isystem ${DORN_MUSL_ROOT}/include \
-include ${CMAKE_CURRENT_LIST_DIR}/musl-glibcxx-compat.h")

# Nothing from the glibc system.
set(CMAKE_FIND_ROOT_PATH ${DORN_MUSL_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler checks compile only: a C++ program cannot link without a C++ runtime for musl.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Run on the build machine through user-mode qemu with musl's loader.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips;-L;${DORN_MUSL_ROOT})
