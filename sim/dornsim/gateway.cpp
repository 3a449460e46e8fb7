// The gateway a dornsim run uses: temporary, or kept in a directory across
// runs, with the scenarios laid over it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dornsim.h"
#include "gateway_facts.h"
#include "../sim_facts.h"
#include "../fixture/internal.h"

namespace dornsim {

namespace {

using namespace sim::detail;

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
    for (const char *prefix : sim::facts::kPrefixes) {
        const std::string p(prefix);
        remove_tree(root + p.substr(0, p.find('/', 1)));
    }
}

std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    return std::string(cwd) + "/" + path;
}

}  // namespace

bool prepare(const std::string &keep, bool reset, const std::vector<Step> &steps, Gateway &gw) {
    if (keep.empty()) {
        gw.root = make_temp_dir("dornsim");
        if (gw.root.empty()) {
            std::fprintf(stderr, "dornsim: cannot make a temporary gateway: %s\n", std::strerror(errno));
            return false;
        }
        gw.temporary = true;
        populate_default(gw.root);
    } else {
        gw.root = absolute(keep);
        while (gw.root.size() > 1 && gw.root.back() == '/') gw.root.pop_back();
        if (gw.root.empty() || (!make_dirs(gw.root) && !is_dir(gw.root))) {
            std::fprintf(stderr, "dornsim: cannot keep a gateway in %s\n", keep.c_str());
            return false;
        }
        if (reset && holds_gateway(gw.root)) remove_gateway(gw.root);
        if (holds_gateway(gw.root))
            write_file(gw.root + "/.sim/events", "");  // the events of this run only
        else
            populate_default(gw.root);
    }
    if (apply(gw.root, steps)) return true;
    if (gw.temporary) remove_tree(gw.root);
    return false;
}

}  // namespace dornsim
