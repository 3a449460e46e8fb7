// The registry rewrite dorn_setIfData and the reader dorn_getIfData on
// arbitrary file content and arbitrary keys, on a plain temporary path.
//
// The registry's source is part of this translation unit, so the reader's
// line buffer can be checked against the pointer it returns.
//
// Input: 4 bytes of value, the key up to the first NUL, then the file content.
//
// A valid key is non-empty, holds neither "=" nor a newline, and its line
// "key=value" fits in 254 characters. Properties:
// - The reader, for any key, returns null or a pointer into its own line
//   buffer, and the text it returns is that of a simple model: the first line
//   that begins with key "=", cut to the 255 bytes one read takes and at a
//   NUL byte, after the key and the run of "=", up to the next "="; null when
//   nothing is left.
// - For a valid key the rewrite returns 0 and the new file is the old one
//   line for line with every line of the key replaced by "key=value" (or that
//   line added at the end when there was none): every foreign line byte for
//   byte, a last line without newline given one. The key then has exactly one
//   line when it had at most one before (every line of it is rewritten in
//   place otherwise), the reader returns the new value, and no temporary file
//   is left.
// - For any other key the rewrite returns -1 and leaves the file as it was.
#include "src/ifstate/registry.cpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_support.h"

namespace {

std::string g_path, g_tmp;

// A plain path, not a gateway one: the rewrite takes any path.
void make_paths() {
    if (!g_path.empty()) return;
    g_path = fuzz::sandbox().root() + "/registry";
    mkdir(g_path.c_str(), 0755);
    g_path += "/interfaces.txt";
    g_tmp = g_path + ".tmp";
}

void put(const std::string &path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string get(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

bool begins_with_key(std::string_view line, std::string_view key) {
    return line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=';
}

bool valid_key(std::string_view key, int value) {
    return !key.empty() && key.find_first_of("=\n") == std::string_view::npos &&
           key.size() + 1 + std::to_string(value).size() <= 254;
}

// What the reader should return; `found` false for null.
std::string model_get(std::string_view text, std::string_view key, bool &found) {
    found = false;
    bool lineStart = true;
    for (std::string_view piece : fuzz::pieces(text, kLineSize - 1)) {
        const std::string_view line = fuzz::c_text(piece);
        if (lineStart && begins_with_key(line, key)) {
            const size_t v = line.find_first_not_of('=', key.size());
            if (v == std::string_view::npos) return {};
            found = true;
            return std::string(line.substr(v, line.find('=', v) - v));
        }
        lineStart = piece.back() == '\n';
    }
    return {};
}

std::string model_set(std::string_view text, std::string_view key, int value, size_t &before) {
    const std::string entry = std::string(key) + "=" + std::to_string(value) + "\n";
    std::string out;
    before = 0;
    for (std::string_view line : fuzz::lines(text)) {
        if (begins_with_key(line, key)) {
            ++before;
            out += entry;
        } else {
            out += line;
            if (line.back() != '\n') out += '\n';
        }
    }
    if (before == 0) out += entry;
    return out;
}

size_t lines_of_key(std::string_view text, std::string_view key) {
    size_t n = 0;
    for (std::string_view line : fuzz::lines(text)) n += begins_with_key(line, key);
    return n;
}

void check_read(std::string_view text, const std::string &key) {
    bool found = false;
    const std::string want = model_get(text, key, found);
    const char *got = dorn_getIfData(g_path.c_str(), key.c_str());
    const std::string where = "key " + fuzz::shown(key.c_str()) + " in " + fuzz::shown(text);
    if (!found) {
        FUZZ_CHECK(got == nullptr, "read " + fuzz::shown(got) + ", expected null, " + where);
        return;
    }
    FUZZ_CHECK(got != nullptr, "read null, expected " + fuzz::shown(want.c_str()) + ", " + where);
    FUZZ_CHECK(got >= g_line && got < g_line + sizeof g_line, "pointer outside the line buffer, " + where);
    const size_t n = strnlen(got, static_cast<size_t>(g_line + sizeof g_line - got));
    FUZZ_CHECK(got + n < g_line + sizeof g_line, "value not terminated within the line buffer, " + where);
    FUZZ_CHECK(std::string(got, n) == want,
               "read " + fuzz::shown(got) + ", expected " + fuzz::shown(want.c_str()) + ", " + where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    make_paths();
    (void)fuzz::next_input();
    if (size < 4) return -1;
    int value;
    std::memcpy(&value, data, sizeof value);
    const fuzz::Split in = fuzz::split_at_nul(std::string_view(reinterpret_cast<const char *>(data) + 4, size - 4));
    const std::string &key = in.head;
    const std::string_view text = in.rest;
    put(g_path, text);

    check_read(text, key);

    const int rc = dorn_setIfData(g_path.c_str(), key.c_str(), value);
    const std::string after = get(g_path);
    const std::string where = "key " + fuzz::shown(key.c_str()) + " value " + std::to_string(value) + " in " +
                              fuzz::shown(text);
    FUZZ_CHECK(!exists(g_tmp), "temporary file left, " + where);
    if (!valid_key(key, value)) {
        FUZZ_CHECK(rc == -1, "invalid key accepted (" + std::to_string(rc) + "), " + where);
        FUZZ_CHECK(after == text, "invalid key changed the file to " + fuzz::shown(after) + ", " + where);
        return 0;
    }
    size_t before = 0;
    const std::string want = model_set(text, key, value, before);
    FUZZ_CHECK(rc == 0, "rewrite returned " + std::to_string(rc) + ", " + where);
    FUZZ_CHECK(after == want, "rewrote to " + fuzz::shown(after) + ", expected " + fuzz::shown(want) + ", " + where);
    const size_t now = lines_of_key(after, key);
    FUZZ_CHECK(now == (before == 0 ? 1 : before), std::to_string(now) + " lines of the key, " + where);
    check_read(after, key);
    const char *got = dorn_getIfData(g_path.c_str(), key.c_str());
    FUZZ_CHECK(got != nullptr && std::string(got) == std::to_string(value) + "\n",
               "new value read as " + fuzz::shown(got) + ", " + where);
    return 0;
}
