// The /proc/modules look-up check_loaded_modules on arbitrary file content
// and arbitrary module names.
//
// Input: the module name up to the first NUL, then the content of /proc/modules.
//
// Property: the answer is that of a simple model of the look-up. The base
// name is the name without its last three characters when ".ko" occurs in
// it; a base name of 64 characters or more is never loaded. The file is read
// in pieces of at most 999 bytes, each ending after a line feed at the latest
// and each taken as a line of C text; a piece's first token is the text after
// any leading blanks up to the next blank. 0 when some token equals the base
// name, else -1.
#include <string>

#include "fuzz_support.h"

namespace {

int model(std::string_view text, std::string_view name) {
    std::string_view base = name;
    if (name.find(".ko") != std::string_view::npos) base = name.substr(0, name.size() - 3);
    if (base.size() >= 64) return -1;
    for (std::string_view piece : fuzz::pieces(text, 999)) {
        const std::string_view line = fuzz::c_text(piece);
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) continue;
        const size_t end = line.find(' ', start);
        if (line.substr(start, end == std::string_view::npos ? end : end - start) == base) return 0;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sim::Sandbox &sb = fuzz::next_input();
    const fuzz::Split in = fuzz::split_at_nul(std::string_view(reinterpret_cast<const char *>(data), size));
    sb.write("/proc/modules", in.rest);
    const int got = check_loaded_modules(in.head.c_str());
    const int want = model(in.rest, in.head);
    FUZZ_CHECK(got == want, "answered " + std::to_string(got) + ", expected " + std::to_string(want) + " for " +
                                fuzz::shown(in.head.c_str()) + " in " + fuzz::shown(in.rest));
    return 0;
}
