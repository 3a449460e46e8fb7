// oflcmd: the offload engine's command-line tool. "oflcmd init" is the
// platform bring-up's fallback when its own engine start fails; only the exit
// status is relied on.
#include <sysdorn.h>

#include <cstdio>
#include <cstring>

namespace {

// Starts the offload engine with one fixed configuration when called as "oflcmd init", and
// otherwise prints help, the version or a usage error. main checks the arguments and engine_init
// turns the library's status into the exit status: 0 for success, 1 for a failed start, with 2
// kept for usage errors.
constexpr const char kHelp[] =
    "Usage: oflcmd COMMAND\n"
    "       oflcmd --help | --version\n"
    "\n"
    "Commands:\n"
    "  init    start the offload engine through /dev/qel_ofl with the driver's\n"
    "          defaults: minimum hits 10, the driver's maximum of LAN, WAN,\n"
    "          multicast and bridge sessions, MTU 1500, MIB mode 0, high flags set\n"
    "\n"
    "Exit status: 0 the engine was started; 1 it was not (the status is printed\n"
    "on standard error); 2 usage error.\n"
    "\n"
    "Example:\n"
    "  oflcmd init\n";

// Prints "oflcmd: <what>[ '<arg>']..." and returns the usage status.
int usage(const char *what, const char *arg = nullptr) {
    if (arg)
        std::fprintf(stderr, "oflcmd: %s '%s'\nTry 'oflcmd --help'.\n", what, arg);
    else
        std::fprintf(stderr, "oflcmd: %s\nTry 'oflcmd --help'.\n", what);
    return 2;
}

bool is_help(const char *a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

int engine_init() {
    // Filled by position, so the values depend on the field order of OFLInit_cfg_t. kHelp
    // describes these settings to the user; change both together.
    OFLInit_cfg_t cfg = {10, -1, -1, -1, -1, -1, 0, 1};
    const int rc = OFLInit(&cfg);
    if (rc == 0) return 0;
    // The number is printed for every failure; the two known codes also get a reason, others an
    // empty string.
    std::fprintf(stderr, "oflcmd init: failed, status %d%s\n", rc,
                 rc == OFL_ERR_OPEN    ? " (the offload device /dev/qel_ofl cannot be opened)"
                 : rc == OFL_ERR_IOCTL ? " (the offload driver refused the request)"
                                       : "");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // Has to come before any use of argv[1].
    if (argc < 2) return usage("a command is needed: init");
    if (is_help(argv[1])) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("oflcmd %s\n", SYSDORN_VERSION_STRING);
        return 0;
    }
    if (std::strcmp(argv[1], "init") != 0) return usage("unknown command (accepted: init):", argv[1]);
    if (argc > 2) {
        // "oflcmd init --help" prints the help and does not start the engine. With a further
        // argument argc is 4, so it is a usage error naming argv[2].
        if (argc == 3 && is_help(argv[2])) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        return usage("init takes no argument, got", argv[2]);
    }
    return engine_init();
}
