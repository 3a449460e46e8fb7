// ioctl's request parameter is unsigned long in glibc and int in musl; a
// request number is handed over as whichever the C library declares.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

namespace dorn {

template <class Request>
Request ioctl_request_type(int (*)(int, Request, ...));
using IoctlRequest = decltype(ioctl_request_type(&::ioctl));

constexpr IoctlRequest ioctl_request(uint32_t request) { return static_cast<IoctlRequest>(request); }

}  // namespace dorn
