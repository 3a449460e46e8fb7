// Shared by the fuzz targets: property checks that stop the run with a
// report, the split of an input into its parts, the stdio pieces the readers
// see, and the sandbox every target reads its gateway files from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim.h"
#include "sysdorn.h"

namespace fuzz {

[[noreturn]] inline void violated(const char *file, int line, const char *what, const std::string &detail) {
    std::fprintf(stderr, "\n%s:%d: property violated: %s\n%s\n", file, line, what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// A property of the code under test; libFuzzer keeps the input that breaks it.
#define FUZZ_CHECK(cond, detail)                                         \
    do {                                                                 \
        if (!(cond)) ::fuzz::violated(__FILE__, __LINE__, #cond, detail); \
    } while (0)

// Printable form of arbitrary bytes, for the reports.
inline std::string shown(std::string_view s, size_t max = 400) {
    std::string out;
    for (size_t i = 0; i < s.size() && i < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (s.size() > max) out += "...(" + std::to_string(s.size()) + " bytes)";
    return out;
}

inline std::string shown(const char *s) { return s == nullptr ? "(null)" : "\"" + shown(std::string_view(s)) + "\""; }

// What a C string holding these bytes says: everything before the first NUL.
inline std::string_view c_text(std::string_view s) { return s.substr(0, s.find('\0')); }

// The pieces fgets hands out with a buffer of max + 1 bytes: at most `max`
// bytes each, a piece ending after a newline.
inline std::vector<std::string_view> pieces(std::string_view text, size_t max) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t n = 0;
        while (n < max && pos + n < text.size()) {
            if (text[pos + n++] == '\n') break;
        }
        out.push_back(text.substr(pos, n));
        pos += n;
    }
    return out;
}

// Lines as a text editor sees them, each with its newline when it has one.
inline std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// The input's first part, up to the first NUL (a C string cannot hold one),
// and the rest after that NUL.
struct Split {
    std::string head;
    std::string_view rest;
};
inline Split split_at_nul(std::string_view in) {
    const size_t nul = in.find('\0');
    if (nul == std::string_view::npos) return {std::string(in), {}};
    return {std::string(in.substr(0, nul)), in.substr(nul + 1)};
}

// One sandbox for the whole run, removed when the fuzzer exits. Made at the
// first input, not before: while it exists the shim emulates system(), which
// libFuzzer's merge and fork modes use to start their inner processes.
inline sim::Sandbox &sandbox() {
    static sim::Sandbox sb;
    return sb;
}

// The simulator appends an event line for everything it sees; keep the log short.
inline void trim_events(sim::Sandbox &sb) {
    static unsigned n = 0;
    if (++n % 512 == 0) sb.clear_events();
}

// The sandbox of the run, its event log trimmed: what each input starts with.
inline sim::Sandbox &next_input() {
    sim::Sandbox &sb = sandbox();
    trim_events(sb);
    return sb;
}

}  // namespace fuzz

// Every message is formatted and captured, so bad arguments reach the formatter too.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    unsystem_dornLogLevel = 7;
    unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;
    return 0;
}
