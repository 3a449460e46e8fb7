// The gateway a dornsim run uses: temporary, or kept in a directory across
// runs; scenario files and trees laid over it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dornsim.h"
#include "gateway_facts.h"
#include "internal.h"

namespace dornsim {

namespace {

using namespace sim::detail;

// "\n" and "\t" become a newline and a tab; a backslash before any other character just drops out,
// so "\\" gives one backslash. A lone backslash at the end of the text stays as it is.
std::string unescape_text(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Lays `from` over `to`, recursing through directories. Only contents are carried over, not modes,
// and stat() follows symbolic links, so a link is copied as what it points to. Files already in
// `to` under other names stay.
bool copy_tree(const std::string &from, const std::string &to) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        bool ok = false;
        const std::string content = read_file(from, &ok);
        return ok && write_file(to, content);
    }
    make_dirs(to);
    DIR *d = ::opendir(from.c_str());
    if (d == nullptr) return false;
    bool ok = true;
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The recursive call stands left of && so that it runs even after an earlier entry failed;
        // one bad file makes the result false but does not stop its siblings.
        ok = copy_tree(from + "/" + e->d_name, to + "/" + e->d_name) && ok;
    }
    ::closedir(d);
    return ok;
}

// Lines: "file PATH CONTENT", "append PATH CONTENT", "mkdir PATH", "rm PATH",
// "set KEY=VALUE", "unset KEY"; '#' starts a comment line.
bool apply_scenario_file(const std::string &root, const std::string &file) {
    bool ok = false;
    const std::string text = read_file(file, &ok);
    if (!ok) {
        std::fprintf(stderr, "dornsim: cannot read scenario %s\n", file.c_str());
        return false;
    }
    size_t start = 0;
    int lineno = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; `start` then passes the size
        // and ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find(' ');
        const std::string verb = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        const size_t sp2 = rest.find(' ');
        const std::string path = rest.substr(0, sp2);
        // Content is all that follows the second space, inner spaces included: "file /tmp/x a b\n"
        // writes "a b" and a newline to /tmp/x.
        const std::string content = sp2 == std::string::npos ? "" : unescape_text(rest.substr(sp2 + 1));
        const bool gateway_path = !path.empty() && path[0] == '/';
        if ((verb == "file" || verb == "append") && gateway_path) {
            const std::string old = verb == "append" ? read_file(root + path) : "";
            write_file(root + path, old + content);
        } else if (verb == "mkdir" && gateway_path) {
            make_dirs(root + path);
        } else if (verb == "rm" && gateway_path) {
            remove_tree(root + path);
        } else if (verb == "set" && rest.find('=') != std::string::npos) {
            // The split is at the first '=' of the whole rest, not of `path`, so a key may hold
            // spaces and a value may hold '=': "set cmd.status.ls -l=1" sets "cmd.status.ls -l" to
            // "1".
            const std::string value = rest.substr(rest.find('=') + 1);
            set_setting(root, rest.substr(0, rest.find('=')), &value);
        } else if (verb == "unset" && !rest.empty()) {
            set_setting(root, rest, nullptr);
        } else {
            // Also reached by a known verb with a relative path or a "set" without '='. Lines
            // before this one have already taken effect.
            std::fprintf(stderr, "dornsim: %s:%d: cannot understand: %s\n", file.c_str(), lineno, line.c_str());
            return false;
        }
    }
    return true;
}

bool apply_scenario(const std::string &root, const std::string &what) {
    struct stat st;
    if (::stat(what.c_str(), &st) != 0) {
        std::fprintf(stderr, "dornsim: no scenario %s\n", what.c_str());
        return false;
    }
    // A directory is a tree of gateway files laid over the gateway.
    if (S_ISDIR(st.st_mode)) return copy_tree(what, root);
    return apply_scenario_file(root, what);
}

bool is_dir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A kept directory holds a gateway once its settings exist.
bool holds_gateway(const std::string &root) { return ::access((root + "/.sim/settings").c_str(), F_OK) == 0; }

// Only what a gateway consists of: the top directories of its paths and
// the simulator's own. Anything else in the directory stays.
void remove_gateway(const std::string &root) {
    remove_tree(root + "/.sim");
    for (const char *prefix : dorn::facts::kPrefixes) {
        const std::string p(prefix);
        // The search starts at 1 to skip the leading slash, so a prefix like "/a/b/" removes "/a".
        remove_tree(root + p.substr(0, p.find('/', 1)));
    }
}

// Joins by text only, leaving ".." and links unresolved. An empty result means the working
// directory is unknown; prepare() refuses it.
std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    return std::string(cwd) + "/" + path;
}

}  // namespace

// Sets up the base gateway first, then applies the scenarios in order, so a later one overrides an
// earlier one. `gw` is filled in before that and names the directory even when a scenario fails.
bool prepare(const std::string &keep, bool reset, const std::vector<std::string> &scenarios, Gateway &gw) {
    if (keep.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/dornsim.XXXXXX";
        // mkdtemp() writes the chosen name over the X's, so it needs a writable buffer ending in a
        // null.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) {
            std::fprintf(stderr, "dornsim: cannot make a temporary gateway: %s\n", std::strerror(errno));
            return false;
        }
        gw.root = buf.data();
        gw.temporary = true;
        populate_default(gw.root);
    } else {
        gw.root = absolute(keep);
        while (gw.root.size() > 1 && gw.root.back() == '/') gw.root.pop_back();
        // A failed make_dirs() is accepted as long as the directory is there.
        if (gw.root.empty() || (!make_dirs(gw.root) && !is_dir(gw.root))) {
            std::fprintf(stderr, "dornsim: cannot keep a gateway in %s\n", keep.c_str());
            return false;
        }
        // Without the settings file nothing is removed, so a reset aimed at some other directory
        // leaves its files alone.
        if (reset && holds_gateway(gw.root)) remove_gateway(gw.root);
        // Asked again because a reset may just have removed the settings; the gateway is then
        // populated afresh.
        if (holds_gateway(gw.root))
            write_file(gw.root + "/.sim/events", "");  // the events of this run only
        else
            populate_default(gw.root);
    }
    for (const std::string &s : scenarios)
        if (!apply_scenario(gw.root, s)) return false;
    return true;
}

}  // namespace dornsim
