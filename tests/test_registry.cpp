// Interface ids and the interface state registry: the file's exact bytes after
// each update, the reader, failures that must leave the old file, and
// updates from several processes at once or killed half way.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <atomic>
#include <utility>
#include <vector>

#include "support.h"
#include "unreadable_read.h"

namespace {
// Set by a test: run once inside the library's next fsync, with its update under way.
std::function<void()> g_in_fsync;
// Set by a test: the bytes the kernel's generator hands out next (cycled).
std::string g_random;
}  // namespace

extern "C" ssize_t getrandom(void *buf, size_t n, unsigned int flags) {
    if (g_random.empty()) return syscall(SYS_getrandom, buf, n, flags);
    for (size_t i = 0; i < n; ++i) static_cast<char *>(buf)[i] = g_random[i % g_random.size()];
    return static_cast<ssize_t>(n);
}

extern "C" int fsync(int fd) {
    if (auto hook = std::exchange(g_in_fsync, nullptr)) hook();
    using Fn = int (*)(int);
    static const auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    return next(fd);
}

namespace {

using dorntest::Lines;
using dorntest::read_file;

constexpr const char *kRegistry = "/tmp/interfaces.txt";
constexpr const char *kTemp = "/tmp/interfaces.txt.tmp";

TEST(IfNames, TableOfTwentyTwoInterfaces) {
    const char *const expected[DORN_IF_COUNT] = {
        "BOOTING", "LAN",   "ETHWAN", "DSLWAN",   "GPONWAN",  "WIFI2", "WIFI5", "WIFI5G2",
        "FXS1",    "FXS2",  "SFP",    "LTE",      "VDSL1",    "VDSL2", "POWER", "INITDONE",
        "INTERNET", "DECT", "VOIP0",  "VOIP1",    "WPS",      "SHDAP"};
    static_assert(sizeof caIfName / sizeof caIfName[0] == DORN_IF_COUNT);
    for (unsigned i = 0; i < DORN_IF_COUNT; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(caIfName[i], nullptr);
        EXPECT_STREQ(caIfName[i], expected[i]);
    }
}

struct RegistryTest : dorntest::SandboxTest {
    void SetUp() override { unsystem_dornLogLevel = 6; }

    size_t led_writes() const { return writes_under("/sys/class/leds/").size(); }
};

// ------------------------------------------------------------------ the state entries

TEST_F(RegistryTest, StatesAreRecordedInFirstReportedOrder) {
    EXPECT_FALSE(sb.exists(kRegistry));
    EXPECT_EQ(DORN_InterfaceSetState(1, 1, nullptr), 0);
    EXPECT_EQ(sb.read(kRegistry), "LAN=1\n");
    EXPECT_EQ(log(6), Lines{"Varnok_SetInterface:Invalid Interface 1 state 1 for Varnok \n"});
    EXPECT_EQ(log(3), Lines{});

    EXPECT_EQ(DORN_InterfaceSetState(7, 2, nullptr), 0);  // WIFI5G2
    EXPECT_EQ(DORN_InterfaceSetState(1, 0, nullptr), 0);
    EXPECT_EQ(DORN_InterfaceSetState(6, 3, nullptr), 0);  // WIFI5, a prefix of WIFI5G2
    EXPECT_EQ(DORN_InterfaceSetState(21, 1, nullptr), 0);
    EXPECT_EQ(sb.read(kRegistry), "LAN=0\nWIFI5G2=2\nWIFI5=3\nSHDAP=1\n");
    EXPECT_STREQ(dorn_getIfData(kRegistry, "WIFI5"), "3\n");
    EXPECT_STREQ(dorn_getIfData(kRegistry, "WIFI5G2"), "2\n");
    EXPECT_EQ(dorntest::temps_left(sb, kRegistry), Lines{});
}

TEST_F(RegistryTest, OutOfRangeIsRefusedBeforeAnythingHappens) {
    struct Case {
        unsigned ifId, state;
        const char *message;
    } cases[] = {{22, 0, "DORN_InterfaceSetState:Invalid interface 22\n"},
                 {UINT_MAX, 0, "DORN_InterfaceSetState:Invalid interface -1\n"},
                 {5, 6, "DORN_InterfaceSetState:Invalid State 6\n"},
                 {5, UINT_MAX, "DORN_InterfaceSetState:Invalid State -1\n"},
                 {22, 6, "DORN_InterfaceSetState:Invalid interface 22\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        sb.clear_events();
        EXPECT_EQ(DORN_InterfaceSetState(c.ifId, c.state, nullptr), -1);
        EXPECT_EQ(log(6), Lines{c.message});
        EXPECT_FALSE(sb.exists(kRegistry));
        EXPECT_EQ(led_writes(), 0u);
    }
    // Exported on its own: an id past the name table is refused there too.
    sb.clear_events();
    EXPECT_EQ(Interface_setState(22, 1, nullptr), -1);
    EXPECT_EQ(log(6), Lines{"Interface_setState:Invalid interface 22\n"});
    EXPECT_FALSE(sb.exists(kRegistry));
}

TEST_F(RegistryTest, RefusedStateIsStillRecorded) {
    EXPECT_EQ(DORN_InterfaceSetState(12, 4, nullptr), -1);  // VDSL1 has no pattern for 4
    EXPECT_EQ(sb.read(kRegistry), "VDSL1=4\n");
    EXPECT_EQ(log(6), Lines{"Varnok_SetInterface:Invalid State for VDSL\n"});
    EXPECT_EQ(led_writes(), 0u);

    EXPECT_EQ(DORN_InterfaceSetState(12, 2, nullptr), 0);
    EXPECT_EQ(sb.read(kRegistry), "VDSL1=2\n");
    EXPECT_EQ(dorntest::led_trigger(sb, "broadband_led"), "timer");
}

TEST_F(RegistryTest, InternetRecordReachesThePolicy) {
    LEDAttr_cfg_t rec{};
    snprintf(rec.netdev.caDeviceName, sizeof rec.netdev.caDeviceName, "%s", "ppp0");
    EXPECT_EQ(DORN_InterfaceSetState(16, 1, &rec), 0);
    EXPECT_EQ(sb.read(kRegistry), "INTERNET=1\n");
    EXPECT_EQ(dorntest::led_attr(sb, "internet_led", "device_name"), "ppp0");
    EXPECT_EQ(rec.netdev.unMode, 7);
    EXPECT_EQ(rec.netdev.nBrightness, 100);
    EXPECT_EQ(rec.netdev.nInterval, 100);
}

// A registry that cannot be rewritten still lets the backend act.
TEST_F(RegistryTest, FailedRecordStillDrivesTheLed) {
    sb.write(kRegistry, "VDSL2=0\n");
    sb.set(std::string("fault.rename.") + kRegistry, "5");
    EXPECT_EQ(DORN_InterfaceSetState(13, 1, nullptr), 0);
    EXPECT_EQ(sb.read(kRegistry), "VDSL2=0\n");
    EXPECT_EQ(dorntest::led_trigger(sb, "broadband_led1"), "default-on");
    EXPECT_EQ(log(6), Lines{"Interface_setState:dorn_setIfData Returned error\n"});
}

// ------------------------------------------------------------------ the writer

TEST_F(RegistryTest, RewriteKeepsEveryOtherLine) {
    const std::string l255(255, 'x'), l254(254, 'y'), l256(256, 'z'), l509(509, 'p'), l510(510, 'q'), l1000(1000, 'r');
    struct Case {
        const char *name;
        const char *initial;  // nullptr: no file
        std::string content;
        const char *key;
        int value;
        std::string expected;
    } cases[] = {
        {"missing file", nullptr, "", "LAN", 1, "LAN=1\n"},
        {"empty file", "", "", "LAN", 1, "LAN=1\n"},
        {"rewrite in place", "", "A=1\nLAN=1\nB=2\n", "LAN", 0, "A=1\nLAN=0\nB=2\n"},
        {"append", "", "A=1\n", "LAN", 5, "A=1\nLAN=5\n"},
        {"prefix key is its own", "", "WIFI5G2=2\n", "WIFI5", 1, "WIFI5G2=2\nWIFI5=1\n"},
        {"longer key is its own", "", "WIFI5=1\n", "WIFI5G2", 4, "WIFI5=1\nWIFI5G2=4\n"},
        {"name without =", "", "LAN\nLAN 1\nLANX=1\n", "LAN", 2, "LAN\nLAN 1\nLANX=1\nLAN=2\n"},
        {"blank and foreign lines", "", "\n# set by wps\n\nfoo bar baz\nLAN=1\n\n", "LAN", 3,
         "\n# set by wps\n\nfoo bar baz\nLAN=3\n\n"},
        {"last line without newline", "", "A=1\nB=2", "A", 3, "A=3\nB=2\n"},
        {"key line without newline", "", "A=1\nB=2", "B", 3, "A=1\nB=3\n"},
        {"every line of the key", "", "A=1\nB=0\nA=2\n", "A", 9, "A=9\nB=0\nA=9\n"},
        {"negative value", "", "", "K", -3, "K=-3\n"},
        {"value text kept as found", "", "A==7=x\n", "A", 1, "A=1\n"},
        {"long foreign lines", "", "a\n" + l254 + "\n" + l255 + "\n" + l256 + "\n" + l509 + "\n" + l510 + "\n" + l1000 + "\nLAN=1\n",
         "LAN", 0, "a\n" + l254 + "\n" + l255 + "\n" + l256 + "\n" + l509 + "\n" + l510 + "\n" + l1000 + "\nLAN=0\n"},
        {"long foreign line at the end", "", "LAN=1\n" + l1000, "LAN", 2, "LAN=2\n" + l1000 + "\n"},
        // The key inside a long line is not the start of a line.
        {"key after 255 characters", "", l255 + "LAN=7\n", "LAN", 1, l255 + "LAN=7\nLAN=1\n"},
        {"long line of the key", "", "LAN=" + l1000 + "\nB=1\n", "LAN", 4, "LAN=4\nB=1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb.remove(kRegistry);
        if (c.initial != nullptr) sb.write(kRegistry, c.content);
        EXPECT_EQ(dorn_setIfData(kRegistry, c.key, c.value), 0);
        EXPECT_EQ(sb.read(kRegistry), c.expected);
        EXPECT_EQ(dorntest::temps_left(sb, kRegistry), Lines{});
    }
}

// The new file replaces the old one by rename, with no moment without a registry.
TEST_F(RegistryTest, UpdateRenamesOverTheRegistryWithoutRemovingIt) {
    sb.write(kRegistry, "LAN=1\n");
    sb.clear_events();
    EXPECT_EQ(dorn_setIfData(kRegistry, "LAN", 0), 0);
    const auto renames = sb.events("rename");
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(dorntest::stem_of(renames[0].fields.at(0)), kTemp);
    EXPECT_EQ(renames[0].fields.at(1), kRegistry);
    for (const auto &e : sb.events("unlink")) EXPECT_NE(e.fields.at(0), kRegistry);
    EXPECT_EQ(dorntest::temp_writes(sb, kRegistry), std::vector<std::string>{"LAN=0\n"});
}

// Every failure that loses the update is an ERROR line naming the file and the error.
std::string not_saved(const std::string &what) { return "dorn_setIfData:/tmp/interfaces.txt not saved: " + what + "\n"; }

TEST_F(RegistryTest, FailedUpdateLeavesTheOldRegistryByteForByte) {
    const std::string old = "LAN=1\n\n# foreign\nWIFI5=2\n" + std::string(300, 'w') + "\n";
    const std::string reg = kRegistry, tmp = kTemp;
    struct Case {
        const char *name;
        std::string key, error;
        Lines errors;
    } cases[] = {
        {"disk full", "fault.write." + tmp, "28", {not_saved("write: No space left on device")}},
        {"write error", "fault.write." + tmp, "5", {not_saved("write: Input/output error")}},
        {"fsync error", "fault.fsync." + tmp, "5", {not_saved("fsync: Input/output error")}},
        {"close error", "fault.close." + tmp, "5", {not_saved("close: Input/output error")}},
        {"rename error", "fault.rename." + reg, "5", {not_saved("rename: Input/output error")}},
        {"temporary file cannot be made", "fault.open." + tmp, "13",
         {not_saved("creating a temporary file: Permission denied")}},
        {"registry cannot be read", "fault.open." + reg, "13",
         {not_saved("opening it: Permission denied"), "dorn_setIfData:file open failed\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb.write(kRegistry, old);
        sb.set(c.key, c.error);
        sb.clear_events();
        errno = 0;
        EXPECT_EQ(dorn_setIfData(kRegistry, "WIFI5", 3), -1);
        EXPECT_EQ(errno, std::stoi(c.error));  // the failed call's, whatever was logged after it
        EXPECT_EQ(sb.read(kRegistry), old);
        EXPECT_EQ(dorntest::temps_left(sb, kRegistry), Lines{});
        EXPECT_EQ(log(3), c.errors);
        // Nothing is stuck: the next update goes through.
        sb.unset(c.key);
        EXPECT_EQ(dorn_setIfData(kRegistry, "WIFI5", 3), 0);
        EXPECT_EQ(sb.read(kRegistry), "LAN=1\n\n# foreign\nWIFI5=3\n" + std::string(300, 'w') + "\n");
    }
}

// A registry that cannot be read to its end is not replaced by part of it.
TEST_F(RegistryTest, AReadErrorLeavesTheRegistryAsItWas) {
    const std::string old = "LAN=1\nWPS=0\n";
    sb.write(kRegistry, old);
    struct stat st {};
    ASSERT_EQ(stat(sb.host(kRegistry).c_str(), &st), 0);
    g_unreadable = st.st_ino;
    errno = 0;
    const int rc = dorn_setIfData(kRegistry, "WPS", 1);
    const int e = errno;
    g_unreadable = 0;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(e, EIO);
    EXPECT_EQ(sb.read(kRegistry), old);
    EXPECT_EQ(dorntest::temps_left(sb, kRegistry), Lines{});
    EXPECT_EQ(log(3), Lines{not_saved("reading it: Input/output error")});
}

// A write() that takes only part of the bytes is continued where it stopped.
TEST_F(RegistryTest, ShortWritesStillGiveTheWholeRegistry) {
    const std::string old = "LAN=1\n# foreign line of another writer\n" + std::string(600, 'w') + "\n";
    sb.write(kRegistry, old);
    sb.set(std::string("short.write.") + kTemp, "7");
    EXPECT_EQ(dorn_setIfData(kRegistry, "WPS", 2), 0);
    EXPECT_EQ(sb.read(kRegistry), old + "WPS=2\n");
    const auto pieces = dorntest::temp_writes(sb, kRegistry);
    EXPECT_GT(pieces.size(), 90u);
    for (const auto &p : pieces) EXPECT_LE(p.size(), 7u);
    EXPECT_EQ(log(3), Lines{});
}

// A child forked (without exec) while an update holds the lock shares the
// lock's open file; once the parent's update is done the lock is free all the
// same, so the parent's next update does not wait for the child.
TEST_F(RegistryTest, AChildForkedDuringAnUpdateDoesNotKeepTheLock) {
    // A lock the child kept would make the second update wait 3 s and fail.
    pid_t child = -1;
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    g_in_fsync = [&] {
        child = fork();
        if (child == 0) {
            char c;
            (void)!read(done[0], &c, 1);  // lives, with its copies, until the parent has updated again
            _exit(0);
        }
    };
    EXPECT_EQ(dorn_setIfData(kRegistry, "LAN", 1), 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(dorn_setIfData(kRegistry, "WAN", 2), 0);
    (void)!write(done[1], "x", 1);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    close(done[0]);
    close(done[1]);
    EXPECT_EQ(sb.read(kRegistry), "LAN=1\nWAN=2\n");
    EXPECT_EQ(log(3), Lines{});
}

// /tmp is every user's: a directory someone made at the registry's name is
// moved aside and a fresh registry takes its place.
TEST_F(RegistryTest, ADirectoryAtTheRegistryPathIsMovedAside) {
    sb.mkdir(kRegistry);
    EXPECT_EQ(dorn_setIfData(kRegistry, "LAN", 1), 0);
    EXPECT_EQ(log(3), Lines{"dorn_setIfData:/tmp/interfaces.txt was a directory, replaced by the writer's own\n"});
    EXPECT_EQ(sb.read(kRegistry), "LAN=1\n");
    EXPECT_EQ(dorntest::temps_left(sb, kRegistry), Lines{});
}

// In /tmp the temporary name is drawn from the kernel's generator for every
// update, so no two updates use the same one and nobody can know it before.
TEST_F(RegistryTest, TemporaryNamesInTmpComeFromTheKernelsGenerator) {
    const auto renamed_from = [this] {
        const auto renames = sb.events("rename");
        return renames.size() == 1 ? renames[0].fields.at(0) : std::string("(not one rename)");
    };
    struct Case {
        std::string bytes;
        const char *name;
    } cases[] = {
        {std::string("\0\1\2\3\4\5", 6), "/tmp/interfaces.txt.tmp.ABCDEF"},
        {std::string("\x3d\x58\xc8\xff\x7c\x01", 6), "/tmp/interfaces.txt.tmp.9aOHAB"},  // each byte mod 62
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_random = c.bytes;
        sb.clear_events();
        EXPECT_EQ(dorn_setIfData(kRegistry, "LAN", 1), 0);
        EXPECT_EQ(renamed_from(), c.name);
    }
    g_random.clear();
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        sb.clear_events();
        EXPECT_EQ(dorn_setIfData(kRegistry, "LAN", i), 0);
        names.push_back(renamed_from());
        EXPECT_TRUE(dorntest::is_temporary_of(names.back(), kRegistry)) << names.back();
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(sb.read(kRegistry), "LAN=1\n");
    EXPECT_EQ(log(3), Lines{});
}

// A writer killed inside its update leaves its temporary file; the next
// writer removes exactly that one, known by the name recorded in the lock,
// and nothing else that looks like it.
TEST_F(RegistryTest, LeftoverOfAKilledUpdateIsRemovedByItsRecordedName) {
    sb.write(kRegistry, "LAN=1\n");
    sb.write("/tmp/interfaces.txt.tmp.OTHERS", "not the writer's leftover\n");
    g_random = std::string("\x24\x22\x25\x25\x1e\x1d", 6);  // "killed": the name the killed writer draws
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        g_in_fsync = [] { _exit(0); };
        (void)dorn_setIfData(kRegistry, "LAN", 2);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not die in its update";
    g_random.clear();
    const std::string leftover = "/tmp/interfaces.txt.tmp.killed";
    EXPECT_EQ(sb.read(leftover), "LAN=2\n");
    EXPECT_EQ(sb.read(kRegistry), "LAN=1\n");
    EXPECT_EQ(dorn_setIfData(kRegistry, "WPS", 1), 0);
    EXPECT_FALSE(sb.exists(leftover));
    EXPECT_EQ(sb.read("/tmp/interfaces.txt.tmp.OTHERS"), "not the writer's leftover\n");
    EXPECT_EQ(sb.read(kRegistry), "LAN=1\nWPS=1\n");
    EXPECT_EQ(log(3), Lines{});
}

// The reader takes a file of exactly 1 MiB and refuses one byte more; an
// update that would make the registry larger than that fails and leaves it
// as it was, so no update ever writes a registry the next read refuses.
TEST_F(RegistryTest, ExactlyOneMebibyteIsAcceptedAndOneByteMoreRefused) {
    const auto padded = [](size_t total, const std::string &head) {
        return head + std::string(total - head.size() - 1, 'x') + "\n";
    };
    struct Case {
        size_t size;
        const char *read;  // LAN's value, or null
        Lines errors;
    } reads[] = {
        {1u << 20, "1\n", {}},
        {(1u << 20) + 1, nullptr, {"dorn_getIfData:/tmp/interfaces.txt holds more than 1048576 bytes, refused\n"}},
    };
    for (const auto &c : reads) {
        SCOPED_TRACE(c.size);
        sb.write(kRegistry, padded(c.size, "LAN=1\n"));
        sb.clear_events();
        const char *v = dorn_getIfData(kRegistry, "LAN");
        EXPECT_EQ(v == nullptr ? "(null)" : std::string(v), c.read == nullptr ? "(null)" : c.read);
        EXPECT_EQ(log(3), c.errors);
    }
    struct Update {
        size_t after;  // the registry's size the update would make
        int result;
        Lines errors;
    } updates[] = {
        {1u << 20, 0, {}},
        {(1u << 20) + 1, -1, {"dorn_setIfData:/tmp/interfaces.txt not saved: write: File too large\n"}},
    };
    for (const auto &u : updates) {
        SCOPED_TRACE(u.after);
        const std::string old = padded(u.after - 6, "LAN=1\n");  // "WPS=1\n" makes it u.after
        sb.write(kRegistry, old);
        sb.clear_events();
        errno = 0;
        EXPECT_EQ(dorn_setIfData(kRegistry, "WPS", 1), u.result);
        EXPECT_EQ(sb.read(kRegistry), u.result == 0 ? old + "WPS=1\n" : old);
        EXPECT_EQ(sb.read(kRegistry).size(), u.result == 0 ? u.after : u.after - 6);
        if (u.result != 0) {
            EXPECT_EQ(errno, EFBIG);
        }
        EXPECT_EQ(dorntest::temps_left(sb, kRegistry), Lines{});
        EXPECT_EQ(log(3), u.errors);
    }
}

// Every path the old contract allows ("%s.tmp" of at most 255 characters)
// works in /tmp: the temporary name is shortened to fit, never the path.
TEST_F(RegistryTest, LongPathsInTmpStillWork) {
    for (const size_t length : {250u, 251u}) {
        SCOPED_TRACE(length);
        const std::string path = kRegistry + std::string(length - strlen(kRegistry), 'n');
        sb.clear_events();
        EXPECT_EQ(dorn_setIfData(path.c_str(), "LAN", 1), 0);
        EXPECT_EQ(sb.read(path), "LAN=1\n");
        const auto renames = sb.events("rename");
        ASSERT_EQ(renames.size(), 1u);
        const std::string from = renames[0].fields.at(0);
        EXPECT_EQ(from.size() - from.rfind('/') - 1, 255u);  // the longest name there is
        EXPECT_EQ(from.substr(from.size() - 11, 5), ".tmp.");
        EXPECT_EQ(renames[0].fields.at(1), path);
        EXPECT_EQ(log(3), Lines{});
    }
}

// "/tmp//interfaces.txt" and "/tmp/./interfaces.txt" are the registry
// itself: an update under either name waits for the same lock.
TEST_F(RegistryTest, TwoSpellingsOfTheRegistryShareItsLock) {
    EXPECT_EQ(dorn_setIfData(kRegistry, "LAN", 1), 0);
    DIR *d = opendir(sb.host("/run/sysdorn").c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> locks;
    for (const dirent *e; (e = readdir(d)) != nullptr;)
        if (e->d_name[0] != '.') locks.push_back(e->d_name);
    closedir(d);
    ASSERT_EQ(locks.size(), 1u);
    const int held = open(sb.host("/run/sysdorn/" + locks[0]).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    for (const char *spelling : {"/tmp//interfaces.txt", "/tmp/./interfaces.txt"}) {
        SCOPED_TRACE(spelling);
        sb.clear_events();
        EXPECT_EQ(dorn_setIfData(spelling, "LAN", 2), -1);
        EXPECT_EQ(log(3), Lines{"dorn_setIfData:/run/sysdorn/" + locks[0] + " still locked after 3 seconds, update abandoned\n"});
    }
    close(held);
    EXPECT_EQ(dorn_setIfData("/tmp//interfaces.txt", "LAN", 3), 0);
    EXPECT_EQ(sb.read(kRegistry), "LAN=3\n");
}

// Outside /tmp nothing at the registry's name is replaced: a directory
// there is refused, with the contract's open failure after the reason.
TEST_F(RegistryTest, ADirectoryAtAPathOthersCannotWriteIsRefused) {
    const char *path = "/opt/osmira/config/states.txt";
    sb.mkdir(path);
    EXPECT_EQ(dorn_setIfData(path, "LAN", 1), -1);
    EXPECT_EQ(log(3), (Lines{"dorn_setIfData:/opt/osmira/config/states.txt is not a regular file, refused\n",
                             "dorn_setIfData:file open failed\n"}));
    EXPECT_EQ(dorntest::temps_left(sb, path), Lines{});
}

TEST_F(RegistryTest, NullArgumentsFail) {
    EXPECT_EQ(dorn_setIfData(nullptr, "LAN", 1), -1);
    EXPECT_EQ(dorn_setIfData(kRegistry, nullptr, 1), -1);
    EXPECT_EQ(dorn_getIfData(nullptr, "LAN"), nullptr);
    EXPECT_EQ(dorn_getIfData(kRegistry, nullptr), nullptr);
    EXPECT_FALSE(sb.exists(kRegistry));
}

// ------------------------------------------------------------------ the reader

TEST_F(RegistryTest, ReaderFindsTheKeysValue) {
    const std::string l255(255, 'x');
    struct Case {
        std::string content;
        const char *key;
        const char *value;  // nullptr: none
    } cases[] = {
        {"LAN=1\n", "LAN", "1\n"},
        {"WIFI5G2=2\nWIFI5=3\n", "WIFI5", "3\n"},
        {"WIFI5G2=2\n", "WIFI5", nullptr},
        {"A=1\nLAN==5\n", "LAN", "5\n"},
        {"LAN=5=6\n", "LAN", "5"},
        {"LAN=\n", "LAN", "\n"},
        {"LAN=", "LAN", nullptr},
        {"LAN=4", "LAN", "4"},
        {"A=1\nB=2\n", "LAN", nullptr},
        {l255 + "LAN=7\n", "LAN", nullptr},
        {l255 + "LAN=7\nLAN=8\n", "LAN", "8\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        sb.write(kRegistry, c.content);
        sb.clear_events();
        const char *got = dorn_getIfData(kRegistry, c.key);
        if (c.value == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.value);
        }
        EXPECT_EQ(log(3), Lines{});
    }
}

TEST_F(RegistryTest, ReaderOfMissingFileLogsTheOpenFailure) {
    EXPECT_EQ(dorn_getIfData(kRegistry, "LAN"), nullptr);
    EXPECT_EQ(log(3), Lines{"dorn_getIfData:file : /tmp/interfaces.txt open failed\n"});
}

// ------------------------------------------------------------------ real processes, plain files

struct RegistryDir : ::testing::Test {
    std::string dir, path;

    void SetUp() override {
        // Memory-backed when there is one: 1600 updates with two fsyncs each are
        // slow on a busy disk, and what is tested does not depend on the disk.
        const char *base = getenv("TMPDIR");
        if (base == nullptr) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/dorn_registry_XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        path = dir + "/interfaces.txt";
    }
    void TearDown() override {
        for (const char *suffix : {"", ".tmp", ".lock"}) (void)unlink((path + suffix).c_str());
        (void)rmdir(dir.c_str());
    }
};

// The simulator's pass-through wrappers (no sandbox here) hand back the caller's
// old errno instead of the failing call's, which hides the ENOENT of a missing
// registry; these tests therefore start from an existing, empty one.
void touch(const std::string &path) { std::ofstream(path, std::ios::binary).flush(); }

TEST_F(RegistryDir, ConcurrentProcessesLoseNoUpdate) {
    constexpr int kProcs = 8, kUpdates = 200;
    touch(path);
    std::vector<pid_t> kids;
    for (int k = 0; k < kProcs; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string key = "IF" + std::to_string(k);
            for (int i = 1; i <= kUpdates; ++i)
                if (dorn_setIfData(path.c_str(), key.c_str(), i) != 0) _exit(1);
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = read_file(path);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kProcs)) << text;
    for (int k = 0; k < kProcs; ++k) {
        const std::string want = "IF" + std::to_string(k) + "=" + std::to_string(kUpdates);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << want << "\n" << text;
    }
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
}

// Runs `body` in a child whose descriptors are limited to those open now
// plus `spare`, its console lines going to a pipe; "EXIT|CONSOLE".
std::string with_descriptors_left(int spare, const std::function<int()> &body) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        (void)dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setvbuf(stdout, nullptr, _IONBF, 0);
        unsystem_dornLogType = 2;  // the console only: syslog would take a descriptor
        int highest = 0;
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) != -1) highest = fd;
        // Holes filled, so the free numbers are the spare ones above the highest.
        for (int fd = 0; fd < highest; ++fd)
            if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != fd) _exit(100);
        const rlimit lim = {static_cast<rlim_t>(highest + 1 + spare), static_cast<rlim_t>(highest + 1 + spare)};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(101);
        _exit(body());
    }
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    // Only the message text: the console line's colours, time and line number go.
    std::string lines;
    for (size_t at = 0; (at = text.find("system_dorn{", at)) != std::string::npos;) {
        const size_t colon = text.find("}:", at);
        const size_t end = text.find('\n', colon);
        lines += text.substr(colon + 2, end - colon - 1);
        at = end;
    }
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 200) + "|" + lines;
}

// With no descriptor or one left, an update fails at once with the cause.
TEST_F(RegistryDir, NoDescriptorLeftFailsAtOnceWithTheCause) {
    touch(path);
    for (const int spare : {0, 1}) {
        SCOPED_TRACE(spare);
        const std::string got = with_descriptors_left(spare, [&] {
            const auto start = std::chrono::steady_clock::now();
            errno = 0;
            const int rc = dorn_setIfData(path.c_str(), "LAN", 1);
            const int e = errno;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            return rc == -1 && e == EMFILE && ms < 500 ? 0 : 1;
        });
        const std::string step = spare == 0 ? "opening its directory" : "opening its lock file";
        EXPECT_EQ(got, "0|" + path + " not saved: " + step + ": Too many open files\nfile open failed\n");
    }
    EXPECT_EQ(read_file(path), "");
}

int open_descriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
}

// A thread cancelled (deferred) inside its update, while it waits for the
// lock or in its fsync, ends the update first: the record is written, no
// descriptor and no lock are left, and the cancel takes effect at the
// thread's next cancellation point after the call.
TEST_F(RegistryDir, ACancelledThreadFinishesItsUpdateAndLeavesNothingHeld) {
    struct Run {
        const char *path;
        std::atomic<int> result {99};
        std::atomic<bool> after {false};
    };
    for (const bool in_fsync : {false, true}) {
        SCOPED_TRACE(in_fsync ? "cancelled in its fsync" : "cancelled while it waits for the lock");
        touch(path);
        ASSERT_EQ(dorn_setIfData(path.c_str(), "LAN", 0), 0);
        const int before = open_descriptors();
        const int held = open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        if (!in_fsync) {
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        }
        Run run;
        run.path = path.c_str();
        if (in_fsync) g_in_fsync = [] { (void)pthread_cancel(pthread_self()); };
        pthread_t t;
        ASSERT_EQ(pthread_create(
                      &t, nullptr,
                      [](void *arg) -> void * {
                          auto *r = static_cast<Run *>(arg);
                          r->result = dorn_setIfData(r->path, "LAN", 1);
                          pthread_testcancel();
                          r->after = true;  // never reached: the cancel is due here
                          return nullptr;
                      },
                      &run),
                  0);
        if (!in_fsync) {
            usleep(100000);  // the thread polls for the lock meanwhile
            ASSERT_EQ(pthread_cancel(t), 0);
            usleep(100000);
        }
        close(held);
        void *how = nullptr;
        ASSERT_EQ(pthread_join(t, &how), 0);
        g_in_fsync = nullptr;
        EXPECT_EQ(how, PTHREAD_CANCELED);
        EXPECT_EQ(run.result.load(), 0);
        EXPECT_FALSE(run.after.load());
        EXPECT_EQ(read_file(path), "LAN=1\n");
        EXPECT_EQ(open_descriptors(), before);
        const int probe = open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
        close(probe);
    }
}

// Every complete registry the writer below can leave: all keys, in order, one state each.
bool is_whole_registry(const std::string &text, int keys) {
    std::istringstream in(text);
    int k = 0;
    for (std::string l; std::getline(in, l); ++k) {
        const std::string head = "IF" + std::to_string(k) + "=";
        if (l.compare(0, head.size(), head) != 0 || l.size() == head.size()) return false;
        if (l.find_first_not_of("0123456789", head.size()) != std::string::npos) return false;
    }
    return k == keys && !text.empty() && text.back() == '\n';
}

TEST_F(RegistryDir, KilledWriterNeverLeavesAPartialRegistry) {
    // Large enough that one rewrite takes several write() calls.
    constexpr int kKeys = 600;
    std::string seed;
    for (int k = 0; k < kKeys; ++k) seed += "IF" + std::to_string(k) + "=0\n";
    {
        std::ofstream out(path, std::ios::binary);
        out << seed;
    }
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i) {
                const std::string key = "IF" + std::to_string(i % kKeys);
                (void)dorn_setIfData(path.c_str(), key.c_str(), i);
            }
        }
        usleep(static_cast<useconds_t>(delay_us(rng)));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << "registry missing";
        ASSERT_TRUE(is_whole_registry(read_file(path), kKeys)) << "registry partial";
    }
    // A killed writer's lock and temporary file do not stand in the way.
    EXPECT_EQ(dorn_setIfData(path.c_str(), "IF0", -5), 0);
    EXPECT_EQ(read_file(path).substr(0, 7), "IF0=-5\n");
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
}

TEST_F(RegistryDir, PathWhoseTemporaryNameWouldBeCutIsRefused) {
    // The temporary name, "<path>.tmp", holds at most 255 characters.
    std::string name = dir + "/";
    name += std::string(251 - name.size(), 'n');
    touch(name);
    EXPECT_EQ(dorn_setIfData(name.c_str(), "LAN", 1), 0);
    EXPECT_EQ(read_file(name), "LAN=1\n");
    const std::string longer = name + "n";
    EXPECT_EQ(dorn_setIfData(longer.c_str(), "LAN", 1), -1);
    EXPECT_NE(access(longer.c_str(), F_OK), 0);
    EXPECT_NE(access((longer + ".t").c_str(), F_OK), 0);  // what a cut "%s.tmp" would name
    for (const std::string &p : {name, name + ".lock"}) (void)unlink(p.c_str());
}

TEST_F(RegistryDir, LockFileIsNeverOpenedThroughALink) {
    touch(path);
    const std::string target = dir + "/planted";
    ASSERT_EQ(symlink(target.c_str(), (path + ".lock").c_str()), 0);
    EXPECT_EQ(dorn_setIfData(path.c_str(), "LAN", 1), -1);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    EXPECT_EQ(read_file(path), "");
}

// In a directory only its owner may write, "<path>.tmp" is the temporary
// name: whatever an interrupted update left there is removed first, and a
// link there is never written through.
TEST_F(RegistryDir, LeftoverAtTheTemporaryNameIsRemovedNotWrittenThrough) {
    touch(path);
    const std::string target = dir + "/planted";
    std::ofstream(target, std::ios::binary) << "keep\n";
    ASSERT_EQ(symlink(target.c_str(), (path + ".tmp").c_str()), 0);
    EXPECT_EQ(dorn_setIfData(path.c_str(), "LAN", 1), 0);
    EXPECT_EQ(read_file(target), "keep\n");
    EXPECT_EQ(read_file(path), "LAN=1\n");
    struct stat st {};
    EXPECT_NE(lstat((path + ".tmp").c_str(), &st), 0);
    std::ofstream(path + ".tmp", std::ios::binary) << "LAN=7\n";
    EXPECT_EQ(dorn_setIfData(path.c_str(), "WPS", 1), 0);
    EXPECT_EQ(read_file(path), "LAN=1\nWPS=1\n");
    EXPECT_NE(lstat((path + ".tmp").c_str(), &st), 0);
    (void)unlink(target.c_str());
}

}  // namespace
