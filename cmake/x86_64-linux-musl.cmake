# The library, libvekt, libkelda and the tools against musl on x86-64:
# C with Debian's musl-gcc (musl-tools), C++ with clang for the musl target on
# the header-only parts of libstdc++ (nothing of the C++ runtime is linked:
# every program and library is linked by the C driver, so by musl-gcc).
# The simulated gateway interposes glibc and is not built here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-linux-musl)

# clang's own headers, libstdc++'s, then musl's in place of glibc's.
execute_process(COMMAND clang++ -print-resource-dir OUTPUT_VARIABLE _clang_resource OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB _cxx_dirs LIST_DIRECTORIES true /usr/include/c++/[0-9]*)
list(SORT _cxx_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _cxx_dirs 0 _cxx_dir)
get_filename_component(_cxx_version ${_cxx_dir} NAME)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem ${_cxx_dir} -isystem /usr/include/x86_64-linux-gnu/c++/${_cxx_version} \
-isystem ${_clang_resource}/include -isystem /usr/include/x86_64-linux-musl \
-include ${CMAKE_CURRENT_LIST_DIR}/musl-glibcxx-compat.h")

# Nothing from the glibc system.
set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler checks compile only: a C++ program cannot link without a C++ runtime for musl.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
