// The dornsim runner's parts: the gateway it runs on, and the summary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace dornsim {

// One instruction of a scenario, checked. For set and unset `path` is the
// key as the shim reads it and `content` the value; for a tree, the
// directory laid over the gateway.
struct Step {
    enum Verb { kFile, kAppend, kMkdir, kRm, kSet, kUnset, kTree } verb;
    std::string path;
    std::string content;
};

// Reads and checks the scenarios in the order given. False after printing
// "FILE:LINE: why" to stderr: nothing has been touched then.
bool load_scenarios(const std::vector<std::string> &names, std::vector<Step> &steps);
// Lays checked steps over the gateway in `root`; false after printing why.
bool apply(const std::string &root, const std::vector<Step> &steps);

// The gateway of one run, ready for the program.
struct Gateway {
    std::string root;
    bool temporary = false;  // made for this run and removed after it
};

// A temporary gateway, or the one kept in `keep` (made when it holds none,
// made afresh with `reset`); then the steps in order. False after printing
// why to stderr, with no temporary gateway left behind.
bool prepare(const std::string &keep, bool reset, const std::vector<Step> &steps, Gateway &gw);

// How the program is started: its command line (qemu-ARCH first for a
// program of another architecture) and the shim it gets preloaded.
struct Launch {
    std::vector<std::string> argv;
    std::string shim;
    std::string under;  // "qemu-mips", or empty for a native program
    std::string error;  // why it cannot be started
};
// False with `error` set when the program cannot be run on the simulator.
bool plan_launch(const std::vector<std::string> &command, const std::string &self_dir, Launch &out);
// In a child: runs the program on the gateway in `root` (DORNSIM_TRACE set
// to `trace` when it is not empty); exits 127 when it cannot.
[[noreturn]] void exec_launch(const Launch &launch, const std::string &root, const std::string &trace);

// The gateway after the run, as text or as one JSON object.
void summary(FILE *out, const std::string &root, bool json);

// The faults set (fault.* settings in force) that fired on nothing in this
// run, each named; nothing when all fired.
void unfired_faults(FILE *out, const std::string &root, bool json);

// The settings a scenario may set: one "KEY=VALUE  what it does" line each.
void list_settings(FILE *out);

// Whether the options ask for a sweep (--sweep before "--").
bool sweep_requested(int argc, char **argv);
// dornsim --sweep: every effect of the program failed once, in runs of
// its own; the exit status (non-zero on a crash or a hang).
int sweep(int argc, char **argv, const std::string &self_dir);
// The page of a run (--html): an unnamed file the JSON trace of the run is
// gathered in, and the page made from it; false after printing why.
FILE *page_trace_open();
bool write_page(const std::string &file, FILE *trace, const std::vector<std::string> &command);
// The same kind of page from a guest's final state (scripts/dornvm --html):
// `dir` holds "state" (its PAGE lines), "console", "status" and "guest".
bool guest_page(const std::string &dir, const std::string &file, const std::vector<std::string> &command);

// `s` as a JSON string.
std::string json_string(const std::string &s);

}  // namespace dornsim
