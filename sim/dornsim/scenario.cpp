// Scenarios: read and checked before the gateway is touched, so that a
// misspelt line is refused with its FILE:LINE instead of being ignored.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dornsim.h"
#include "gateway_facts.h"
#include "../sim_facts.h"
#include "../fixture/internal.h"
#include "../settings.h"
#include "../text.h"

namespace dornsim {

namespace {

namespace facts = dorn::facts;
using sim::settings::Key;
using sim::settings::Suffix;
using sim::settings::Value;

// Why a line cannot mean anything; empty when it can.
using Why = std::string;

// Empty pieces are dropped, so " a  b " gives "a" and "b", and an empty string gives no words at
// all.
std::vector<std::string> words(const std::string &s, char sep = ' ') {
    std::vector<std::string> out;
    for (size_t i = 0; i <= s.size();) {
        size_t j = s.find(sep, i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Base 0 lets 16, 0x10 and 020 all pass, as well as a sign. A number too large for long long is
// refused through errno.
bool whole_number(const std::string &s) {
    if (s.empty()) return false;
    // strtoll leaves errno alone on success, so an older error would otherwise refuse a good
    // number.
    errno = 0;
    char *end = nullptr;
    (void)std::strtoll(s.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && end != s.c_str();
}

std::string list_of(const char *const *names, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(names[i]);
    return out;
}

// A path the library can mean: under one of the gateway's prefixes, with no
// "." or ".." in it, and a known LED under the LED class.
Why check_path(const std::string &path) {
    if (path.empty() || path[0] != '/') return "'" + path + "' is no absolute path";
    // Only whole parts count: "/a/../b" is refused, "/a/x..y" is not.
    for (const std::string &part : words(path, '/'))
        if (part == "." || part == "..") return "'" + path + "': no '.' or '..' in a gateway path";
    bool gateway = false;
    for (const char *p : sim::facts::kPrefixes) {
        const std::string prefix = p;
        // A prefix that ends in '/' also admits the directory itself: "/a/" accepts "/a/b" and
        // "/a" but not "/ab". One without the '/' is compared as plain text, so whatever follows
        // it is accepted.
        gateway = gateway || path.rfind(prefix, 0) == 0 || (prefix.back() == '/' && path == prefix.substr(0, prefix.size() - 1));
    }
    if (!gateway) {
        std::string prefixes;
        for (const char *p : sim::facts::kPrefixes) prefixes += (prefixes.empty() ? "" : " ") + std::string(p);
        return "'" + path + "' is no gateway path; the gateway's paths start with: " + prefixes;
    }
    const std::string leds = facts::kLedClass;
    // The class directory itself passes; only what lies below it must name a known LED.
    if (path.rfind(leds, 0) == 0 && path.size() > leds.size()) {
        // When no '/' follows the name, find returns npos; the length is then huge and substr
        // stops at the end of the path.
        const std::string led = path.substr(leds.size(), path.find('/', leds.size()) - leds.size());
        // DORN_LED_COUNT, one past the last index, is the answer for a name not in the table.
        if (sim::facts::index_of(facts::kLedNames, led.c_str()) == DORN_LED_COUNT)
            return "unknown LED '" + led + "'; the LEDs are " + list_of(facts::kLedNames, DORN_LED_COUNT);
    }
    return "";
}

// Names are tried first, then a number with 0x in front; a decimal number is not accepted. Null
// tells check_setting to refuse the key.
const sim::facts::Request *request_named(const std::string &s) {
    for (const sim::facts::Request &r : sim::facts::kRequests)
        if (s == r.name) return &r;
    // More than two characters are required, so a bare "0x" is not read as a number.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        char *end = nullptr;
        const unsigned long n = std::strtoul(s.c_str(), &end, 16);
        if (*end == '\0') return sim::facts::find_request(static_cast<uint32_t>(n));
    }
    return nullptr;
}

std::string request_list() {
    std::string out;
    for (const sim::facts::Request &r : sim::facts::kRequests) {
        char number[16];
        std::snprintf(number, sizeof number, "0x%08x", r.number);
        out += (out.empty() ? "" : ", ") + std::string(r.name) + " (" + number + ")";
    }
    return out;
}

// The kind of value the table gives for the key picks the rule; the answer does not name the key,
// which check_setting puts in front.
Why check_value(const Key &k, const std::string &v) {
    switch (k.value) {
    case Value::kInt:
        return whole_number(v) ? "" : "'" + v + "' is no whole number";
    case Value::kInts: {
        const auto n = words(v);
        for (const std::string &w : n)
            if (!whole_number(w)) return "'" + w + "' is no whole number";
        // With a max_count of 4, "1 2 3 4 5" is refused as 5 numbers, and an empty value as 0.
        if (n.empty() || n.size() > k.max_count)
            return "1.." + std::to_string(k.max_count) + " whole numbers are needed, not " + std::to_string(n.size());
        return "";
    }
    case Value::kErrno:
        // Zero is free to mean "not an errno", as the accepted numbers start at 1.
        if (sim::text::parse_errno(v.c_str()) != 0) return "";
        {
            std::string names;
            for (const auto &e : sim::text::kErrNames) names += (names.empty() ? "" : " ") + std::string(e.name);
            return "'" + v + "' is no errno; accepted: a number 1..4095 or one of " + names;
        }
    case Value::kSwitch:
        return v == "0" || v == "1" ? "" : "'" + v + "' is neither 0 nor 1";
    case Value::kWords:
        return words(v).empty() ? "a list of words is needed" : "";
    case Value::kIfList:
        // Entries are split at ';' and each must have three words: "a 1 0;b 1 0" passes, "a 1"
        // does not. An empty value passes as an empty list.
        for (const std::string &entry : words(v, ';'))
            if (words(entry).size() != 3) return "'" + entry + "' is no \"NAME TYPE FLAG\" entry";
        return "";
    case Value::kClock:
        for (const std::string &t : words(v)) {
            char *end = nullptr;
            (void)std::strtod(t.c_str(), &end);
            // strtod must use up the whole word: "12.5" passes, "12.5s" leaves the "s" and is
            // refused.
            if (end == t.c_str() || *end != '\0') return "'" + t + "' is no SEC.USEC time";
        }
        return "";
    }
    return "";
}

// The placeholder shown after a key in help and error texts; a key that takes no suffix gets none.
const char *suffix_word(Suffix s) {
    switch (s) {
    case Suffix::kNone: return "";
    case Suffix::kIfName: return "IFNAME";
    case Suffix::kRequest: return "REQUEST";
    case Suffix::kModule: return "MODULE";
    case Suffix::kText: return "PREFIX";
    case Suffix::kPath: return "PATH";
    }
    return "";
}

const char *value_word(Value v) {
    switch (v) {
    case Value::kInt: return "N";
    case Value::kInts: return "N...";
    case Value::kErrno: return "ERRNO";
    case Value::kSwitch: return "0|1";
    case Value::kWords: return "WORD...";
    case Value::kIfList: return "NAME TYPE FLAG;...";
    case Value::kClock: return "SEC.USEC...";
    }
    return "";
}

std::string key_list() {
    std::string out;
    for (const Key &k : sim::settings::kKeys) out += (out.empty() ? "" : ", ") + std::string(k.key) + suffix_word(k.suffix);
    return out;
}

// Checks KEY (and its value when `value` is given); the key as the shim
// reads it (a request by its number) goes to `canonical`.
Why check_setting(const std::string &key, const std::string *value, std::string &canonical) {
    // Exact keys are tried before those that take a suffix, so a full key is never mistaken for a
    // shorter key with something after it.
    const Key *found = nullptr;
    for (const Key &k : sim::settings::kKeys)
        if (k.suffix == Suffix::kNone && key == k.key) found = &k;
    // The first match in the table wins here, so where one suffixed key begins another, the longer
    // must stand earlier in kKeys.
    for (const Key &k : sim::settings::kKeys)
        if (!found && k.suffix != Suffix::kNone && key.rfind(k.key, 0) == 0) found = &k;
    if (found == nullptr) return "unknown setting '" + key + "'; the settings are " + key_list();
    canonical = key;
    // What follows the table's key; empty for an exact key.
    const std::string rest = key.substr(std::strlen(found->key));
    switch (found->suffix) {
    case Suffix::kNone: break;
    case Suffix::kIfName:
        // Linux allows 16 bytes for an interface name, the closing NUL included.
        if (rest.empty() || rest.size() > 15) return "'" + key + "': an interface name of 1..15 characters is needed";
        break;
    case Suffix::kRequest: {
        const sim::facts::Request *r = request_named(rest);
        if (r == nullptr) return "unknown request '" + rest + "'; the requests are " + request_list();
        char number[16];
        std::snprintf(number, sizeof number, "0x%08x", r->number);
        // A name and a number for the same request end up as one key, always with eight hex
        // digits, so an unset by name removes what was set by number.
        canonical = found->key + std::string(number);
        break;
    }
    case Suffix::kModule:
    case Suffix::kText:
        if (rest.empty()) return "'" + key + "' names nothing after the '.'";
        break;
    case Suffix::kPath:
        if (Why why = check_path(rest); !why.empty()) return why;
        break;
    }
    // An unset has no value: its key is checked as strictly as for a set, and that is all.
    if (value == nullptr) return "";
    if (Why why = check_value(*found, *value); !why.empty()) return key + ": " + why;
    return "";
}

// A tree laid over the gateway: every file in it must be at a gateway path.
Why check_tree(const std::string &dir, const std::string &gw) {
    // `dir` is the place on the host, `gw` the same place as the gateway sees it. It starts empty,
    // so an entry etc at the top becomes "/etc".
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return "cannot read " + dir + ": " + std::strerror(errno);
    Why why;
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string host = dir + "/" + e->d_name, path = gw + "/" + e->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a directory is walked like a directory.
        if (::stat(host.c_str(), &st) != 0) continue;
        // Only files are held against the prefixes. A directory may be a mere step on the way to
        // one, too short to match by itself.
        if (S_ISDIR(st.st_mode)) why = check_tree(host, path);
        else if (Why bad = check_path(path); !bad.empty()) why = host + ": " + bad;
        // Leaves the loop rather than the function, so that the directory is closed; the first
        // refusal ends the walk at every level.
        if (!why.empty()) break;
    }
    ::closedir(d);
    return why;
}

// Always false, so a caller can report and fail in one expression.
bool refuse(const std::string &where, const Why &why) {
    std::fprintf(stderr, "dornsim: %s: %s\n", where.c_str(), why.c_str());
    return false;
}

// Good lines are appended to `steps` even when others are refused, so the steps are of use only
// when the result is true.
bool load_file(const std::string &file, std::vector<Step> &steps) {
    bool ok = false;
    const std::string text = sim::detail::read_file(file, &ok);
    if (!ok) return refuse(file, std::string("cannot read the scenario: ") + std::strerror(errno));
    int lineno = 0;
    bool good = true;
    // Every line is checked: each one refused is reported, not just the first.
    const auto bad = [&good](const std::string &where, const Why &why) { good = refuse(where, why) && good; };
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Blank lines and comments are counted too, which keeps FILE:LINE in step with an editor.
        ++lineno;
        const std::string where = file + ":" + std::to_string(lineno);
        // Lets a file with CRLF line ends be read; otherwise the '\r' would become part of a path
        // or value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A comment must start in the first column: with a space in front the verb is empty and
        // the line is refused.
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find(' ');
        const std::string verb = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        Step s;
        if (verb == "file" || verb == "append" || verb == "mkdir" || verb == "rm") {
            // The path ends at the first space and the rest is content, spaces included: "file
            // /a/b x y" writes "x y" to /a/b. Without a second space the content stays empty.
            const size_t sp2 = rest.find(' ');
            s.verb = verb == "file" ? Step::kFile : verb == "append" ? Step::kAppend : verb == "mkdir" ? Step::kMkdir : Step::kRm;
            s.path = rest.substr(0, sp2);
            if (sp2 != std::string::npos) {
                if (s.verb == Step::kMkdir || s.verb == Step::kRm) {
                    bad(where, verb + " takes a PATH only");
                    continue;
                }
                s.content = sim::detail::unescape(rest.substr(sp2 + 1));
            }
            if (Why why = check_path(s.path); !why.empty()) {
                bad(where, why);
                continue;
            }
        } else if (verb == "set" || verb == "unset") {
            s.verb = verb == "set" ? Step::kSet : Step::kUnset;
            // Split at the first '=', so the value may hold more of them: "k=a=b" sets k to "a=b".
            const size_t eq = rest.find('=');
            if (s.verb == Step::kSet && eq == std::string::npos) {
                bad(where, "set needs KEY=VALUE");
                continue;
            }
            if (s.verb == Step::kUnset && eq != std::string::npos) {
                bad(where, "unset takes a KEY only");
                continue;
            }
            const std::string key = rest.substr(0, eq);
            s.content = s.verb == Step::kSet ? rest.substr(eq + 1) : "";
            // For set and unset s.path carries the key, in the form check_setting made canonical;
            // apply hands it on as such.
            if (Why why = check_setting(key, s.verb == Step::kSet ? &s.content : nullptr, s.path); !why.empty()) {
                bad(where, why);
                continue;
            }
        } else {
            bad(where, "cannot understand '" + line + "'; the instructions are file, append, mkdir, rm, set and unset");
            continue;
        }
        steps.push_back(std::move(s));
    }
    return good;
}

// Lays `from` over `to` by reading and writing each file; what `to` already holds under other
// names stays.
bool copy_tree(const std::string &from, const std::string &to) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        bool ok = false;
        const std::string content = sim::detail::read_file(from, &ok);
        return ok && sim::detail::write_file(to, content);
    }
    sim::detail::make_dirs(to);
    DIR *d = ::opendir(from.c_str());
    if (d == nullptr) return false;
    bool ok = true;
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The copy stands before "&& ok", so one failure does not keep the remaining entries from
        // being copied.
        ok = copy_tree(from + "/" + e->d_name, to + "/" + e->d_name) && ok;
    }
    ::closedir(d);
    return ok;
}

}  // namespace

// Steps come in the order of the names, and every name is looked at even after one was refused. On
// false `steps` may be partly filled and must not be applied.
bool load_scenarios(const std::vector<std::string> &names, std::vector<Step> &steps) {
    bool good = true;
    for (const std::string &name : names) {
        struct stat st;
        if (::stat(name.c_str(), &st) != 0) {
            // refuse stands first in the expression because "good && refuse(...)" would swallow
            // the message after an earlier error.
            good = refuse(name, std::string("no scenario: ") + std::strerror(errno)) && good;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            good = load_file(name, steps) && good;
            continue;
        }
        // A directory is a tree of gateway files laid over the gateway.
        if (Why why = check_tree(name, ""); !why.empty()) {
            good = refuse(name, why) && good;
            continue;
        }
        // Here the path is a directory on the host, not a gateway path; apply must not put the
        // root in front of it.
        steps.push_back(Step{Step::kTree, name, ""});
    }
    return good;
}

void list_settings(FILE *out) {
    for (const Key &k : sim::settings::kKeys) {
        const std::string head = std::string(k.key) + suffix_word(k.suffix) + "=" + value_word(k.value);
        std::fprintf(out, "%-30s %s\n", head.c_str(), k.help);
    }
    std::fputs("\nA fault.KIND.PATH also fires on the temporary files that replace PATH\n"
               "(PATH.tmp, PATH.tmp.XXXXXX); a fault that fired on nothing is named after the run.\n",
               out);
}

// Steps run in order, so a later one overrides an earlier one. The first failure stops the run and
// what was done before it stays done.
bool apply(const std::string &root, const std::vector<Step> &steps) {
    using namespace sim::detail;
    for (const Step &s : steps) {
        bool ok = true;
        switch (s.verb) {
        case Step::kFile: ok = write_file(root + s.path, s.content); break;
        // An append is a read of the whole file and a write of the whole file, not a write at its
        // end.
        case Step::kAppend: ok = write_file(root + s.path, read_file(root + s.path) + s.content); break;
        case Step::kMkdir: ok = make_dirs(root + s.path); break;
        // These three leave `ok` true: no result of remove_tree or set_setting is looked at.
        case Step::kRm: remove_tree(root + s.path); break;
        case Step::kSet: set_setting(root, s.path, &s.content); break;
        // A null value removes the key, whereas an empty string would be a value.
        case Step::kUnset: set_setting(root, s.path, nullptr); break;
        case Step::kTree: ok = copy_tree(s.path, root); break;
        }
        if (!ok) {
            std::fprintf(stderr, "dornsim: cannot apply the scenario at %s: %s\n", s.path.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace dornsim
