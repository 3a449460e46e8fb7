// The platform detection get_hw_platform on arbitrary /proc/cpuinfo content.
//
// The detection's source is part of this translation unit, so its
// process-wide cache can be reset before every input.
//
// Input: the content of /proc/cpuinfo.
//
// Properties:
// - The code equals that of a simple model of the rules: the file is read in
//   pieces of at most 255 bytes, each ending after a line feed at the latest
//   and each taken as C text; the first piece decides by the first of
//   "VARNOK" 1, "MORVIK" 2, "TANSEK" 4, "RUNDAL" 5, "FESKOR" 6 it holds;
//   otherwise "Pelko" in any piece gives 3; otherwise 0.
// - A detected platform is kept: with /proc/cpuinfo gone the next call
//   answers the same code; after no detection it answers -204.
// - The platform-gated operations follow the code: dorn_updateLinkEnable
//   writes "false" on platform 6 (no configuration file here) and leaves the
//   buffer alone elsewhere; dorn_CfgBridgeAccel has work only on 4 and 6,
//   where no platform library is loaded, so it fails with -1 there.
#include "src/front/hw_platform.cpp"

#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

int model(std::string_view text) {
    std::vector<std::string_view> all = fuzz::pieces(text, 255);
    if (all.empty()) all.push_back({});
    const std::string_view first = fuzz::c_text(all[0]);
    static const std::pair<const char *, int> kFirst[] = {
        {"VARNOK", 1}, {"MORVIK", 2}, {"TANSEK", 4}, {"RUNDAL", 5}, {"FESKOR", 6}};
    for (const auto &[word, code] : kFirst)
        if (first.find(word) != std::string_view::npos) return code;
    for (std::string_view piece : all)
        if (fuzz::c_text(piece).find("Pelko") != std::string_view::npos) return 3;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sim::Sandbox &sb = fuzz::next_input();
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    sb.write("/proc/cpuinfo", text);
    g_platform = 0;

    const int code = get_hw_platform();
    const int want = model(text);
    FUZZ_CHECK(code == want, "detected " + std::to_string(code) + ", expected " + std::to_string(want) + " for " +
                                 fuzz::shown(text));

    sb.remove("/proc/cpuinfo");
    const int again = get_hw_platform();
    FUZZ_CHECK(again == (code != 0 ? code : PLATFORM_NO_CPUINFO),
               "after detecting " + std::to_string(code) + " without /proc/cpuinfo: " + std::to_string(again));

    char buf[8] = "unset";
    dorn_updateLinkEnable(buf);
    const char *link = code == PLATFORM_FESKOR ? "false" : "unset";
    FUZZ_CHECK(std::strcmp(buf, link) == 0, "link enable " + fuzz::shown(buf) + " on platform " + std::to_string(code));

    const int accel = dorn_CfgBridgeAccel(nullptr);
    const int accel_want = code == PLATFORM_TANSEK || code == PLATFORM_FESKOR ? -1 : 0;
    FUZZ_CHECK(accel == accel_want, "bridge acceleration " + std::to_string(accel) + " on platform " +
                                        std::to_string(code));
    return 0;
}
