/* Force-included in C++ builds against musl: libstdc++'s configuration
 * header asks glibc's version macro, which musl does not define. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
