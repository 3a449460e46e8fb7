// The simulator's texts, each rule written once for the shim (which appends
// to its own buffer, without the heap) and for the fixture and dornsim (which
// use std::string): `put(const char *, size_t)` receives the output.
//
//   field / unescape  the event log's fields and a scenario's CONTENT:
//                     "\t", "\n", "\r" and "\\" escaped; unescape leaves any
//                     other backslash pair as the character after it
//   printable         a trace line: "\n", "\t", "\e" and "\xHH" for the rest
//                     of the bytes outside printable ASCII
//   json              a JSON string, quotes included; bytes outside printable
//                     ASCII as "\u00HH" (the byte's value), so any data is
//                     valid JSON whatever its encoding
//   errno names       the names a scenario may give and a trace shows
#pragma once

#include <errno.h>
#include <stddef.h>
#include <string.h>

namespace sim::text {

namespace detail {
inline constexpr char kHex[] = "0123456789abcdef";
template <class Put>
void byte_escape(Put &&put, const char *lead, unsigned char c) {
    const char t[] = {kHex[c >> 4], kHex[c & 15]};
    put(lead, strlen(lead));
    put(t, 2);
}
}  // namespace detail

template <class Put>
void field(const char *s, size_t n, Put &&put) {
    for (size_t i = 0; i < n; ++i) {
        switch (s[i]) {
        case '\t': put("\\t", 2); break;
        case '\n': put("\\n", 2); break;
        case '\r': put("\\r", 2); break;
        case '\\': put("\\\\", 2); break;
        default: put(s + i, 1);
        }
    }
}

template <class Put>
void unescape(const char *s, size_t n, Put &&put) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] != '\\' || i + 1 == n) {
            put(s + i, 1);
            continue;
        }
        const char e = s[++i];
        const char c = e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        put(&c, 1);
    }
}

template <class Put>
void printable(const char *s, size_t n, Put &&put) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n') put("\\n", 2);
        else if (c == '\t') put("\\t", 2);
        else if (c == 0x1b) put("\\e", 2);
        else if (c < 0x20 || c >= 0x7f) detail::byte_escape(put, "\\x", c);
        else put(s + i, 1);
    }
}

template <class Put>
void json(const char *s, size_t n, Put &&put) {
    put("\"", 1);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') put("\\\"", 2);
        else if (c == '\\') put("\\\\", 2);
        else if (c == '\n') put("\\n", 2);
        else if (c == '\t') put("\\t", 2);
        else if (c < 0x20 || c >= 0x7f) detail::byte_escape(put, "\\u00", c);
        else put(s + i, 1);
    }
    put("\"", 1);
}

// ---------------------------------------------------------------- errno names

struct ErrName {
    const char *name;
    int value;
};
// The values are the target's: errno numbers differ between architectures.
inline constexpr ErrName kErrNames[] = {
    {"EPERM", EPERM},       {"ENOENT", ENOENT},   {"ESRCH", ESRCH},       {"EINTR", EINTR},
    {"EIO", EIO},           {"ENXIO", ENXIO},     {"E2BIG", E2BIG},       {"ENOEXEC", ENOEXEC},
    {"EBADF", EBADF},       {"ECHILD", ECHILD},   {"EAGAIN", EAGAIN},     {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},     {"EFAULT", EFAULT},   {"EBUSY", EBUSY},       {"EEXIST", EEXIST},
    {"EXDEV", EXDEV},       {"ENODEV", ENODEV},   {"ENOTDIR", ENOTDIR},   {"EISDIR", EISDIR},
    {"EINVAL", EINVAL},     {"ENFILE", ENFILE},   {"EMFILE", EMFILE},     {"ENOTTY", ENOTTY},
    {"ETXTBSY", ETXTBSY},   {"EFBIG", EFBIG},     {"ENOSPC", ENOSPC},     {"ESPIPE", ESPIPE},
    {"EROFS", EROFS},       {"EMLINK", EMLINK},   {"EPIPE", EPIPE},       {"ERANGE", ERANGE},
    {"EDEADLK", EDEADLK},   {"ENAMETOOLONG", ENAMETOOLONG},               {"ENOLCK", ENOLCK},
    {"ENOSYS", ENOSYS},     {"ENOTEMPTY", ENOTEMPTY},                     {"ELOOP", ELOOP},
    {"ENODATA", ENODATA},   {"EOVERFLOW", EOVERFLOW},                     {"EOPNOTSUPP", EOPNOTSUPP},
    {"ETIMEDOUT", ETIMEDOUT}, {"EALREADY", EALREADY},                     {"EINPROGRESS", EINPROGRESS},
    {"ECANCELED", ECANCELED}, {"EDQUOT", EDQUOT},                         {"ESTALE", ESTALE},
};

// The name of `e`, or null.
inline const char *errno_name(int e) {
    for (const ErrName &n : kErrNames)
        if (n.value == e) return n.name;
    return nullptr;
}

// An errno given by name or as a number 1..4095; 0 when it is neither.
inline int parse_errno(const char *v) {
    for (const ErrName &n : kErrNames)
        if (strcmp(v, n.name) == 0) return n.value;
    long x = 0;
    const char *p = v;
    if (*p == '\0') return 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        x = x * 10 + (*p - '0');
        if (x >= 4096) return 0;
    }
    return *p == '\0' && x > 0 ? static_cast<int>(x) : 0;
}

}  // namespace sim::text
