// The simulated gateway itself: redirection, fake drivers, commands, faults.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "drivers.h"
#include "gateway_facts.h"
#include "sim_facts.h"
#include "sim.h"
#include "support.h"
#include "../vekt/vekt.h"
#include "../kelda/kelda.h"

namespace {

using dorntest::bytes_of;
using dorntest::read_all;

// Runs before anything else here can make a node, run a command or write.
TEST(SimPreflight, GatewayPathsLandInTheSandbox) {
    // The constructor puts this sandbox's root into DORNSIM_ROOT; the assertion after it ends the
    // test early if the two differ, before a file is written or a call made.
    sim::Sandbox sb;
    ASSERT_EQ(sb.root(), std::string(getenv("DORNSIM_ROOT")));
    sb.write("/opt/osmira/etc/probe", "in the sandbox");

    // Plain libc calls from here on, with nothing passed to them about the sandbox. Reading back
    // the probe's text shows that the call reached the sandbox's copy rather than a host file of
    // the same name.
    const int fd = open("/opt/osmira/etc/probe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "open is not redirected";
    EXPECT_EQ(read_all(fd), "in the sandbox");
    close(fd);
    FILE *fp = fopen("/opt/osmira/etc/probe", "r");
    ASSERT_NE(fp, nullptr) << "fopen is not redirected";
    fclose(fp);
    EXPECT_EQ(access("/opt/osmira/etc/probe", F_OK), 0);
    struct stat st;
    EXPECT_EQ(stat("/sys/class/net/eth0_1", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // Dot segments are resolved first: no climbing out of the sandbox.
    EXPECT_EQ(access("/proc/driver/../../../../../../../../opt/osmira/etc/probe", F_OK), 0);
    // The doubled slash collapses, "." drops out and "config/.." cancels, which leaves
    // /opt/osmira/etc/probe.
    EXPECT_EQ(access("/opt/osmira//config/./../etc/probe", F_OK), 0);

    // The sandbox's own paths are not redirected a second time.
    const int again = open(sb.host("/opt/osmira/etc/probe").c_str(), O_RDONLY | O_CLOEXEC);
    // Were the root put in front a second time, the lookup would go to <root>/<root>/opt/...,
    // where nothing was written, and the open would fail.
    ASSERT_GE(again, 0);
    close(again);
    // Paths outside the gateway prefixes are the real ones.
    EXPECT_EQ(access("/proc/self/status", F_OK), 0);
    // The sandbox holds no such file, so the successful access just above must have been answered
    // by the host's own /proc.
    EXPECT_FALSE(sb.exists("/proc/self/status"));
}

TEST(SimPreflight, ErrnoIsTheRealCallsOrLeftAlone) {
    sim::Sandbox sb;
    // This path already lies under the sandbox root and goes through unchanged, while the other
    // one is redirected. Both have to report the same ENOENT for a missing file.
    const std::string outside = sb.root() + "/.sim/no-such-file";
    for (const std::string &path : {outside, std::string("/opt/osmira/etc/no-such-file")}) {
        SCOPED_TRACE(path);
        // errno is cleared before each call; otherwise the ENOENT of the call before could satisfy
        // the check.
        errno = 0;
        EXPECT_EQ(open(path.c_str(), O_RDONLY | O_CLOEXEC), -1);
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        EXPECT_EQ(fopen(path.c_str(), "r"), nullptr);
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        EXPECT_EQ(access(path.c_str(), F_OK), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    // EDOM is a marker that open, close and usleep have no reason to set. If it is still there at
    // the end, the redirected calls that succeeded left errno alone, whatever the simulator did
    // inside them.
    errno = EDOM;
    const int fd = open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(usleep(1), 0);
    EXPECT_EQ(errno, EDOM);
}

TEST(SimSandbox, DefaultScenario) {
    sim::Sandbox sb;
    EXPECT_EQ(sb.read("/proc/modules"), "");
    // 25 is the length of the whole first line: 24 characters and the newline.
    EXPECT_EQ(sb.read("/proc/cpuinfo").substr(0, 25), "system type : VARNOK SoC\n");
    EXPECT_TRUE(sb.exists("/lib/modules/5.4.0/l2nat.ko"));
    EXPECT_TRUE(sb.exists("/lib/modules/5.4.0/kvoevent_collect.ko"));
    EXPECT_TRUE(sb.exists("/dev/qel_ofl"));
    // The counter node is absent by default, so a test that wants to open it has to make it with
    // mknod first.
    EXPECT_FALSE(sb.exists("/dev/kvoevent"));
    EXPECT_EQ(sb.read("/sys/class/leds/led33/trigger"), "[none] timer netdev nand-disk heartbeat default-on\n");
    EXPECT_EQ(sb.read("/sys/class/leds/g6fled0/brightness"), "0\n");
    EXPECT_EQ(sb.read("/sys/class/leds/g6fled0/max_brightness"), "255\n");
    EXPECT_FALSE(sb.exists("/sys/class/leds/g6fled0/device_name"));  // comes with the netdev trigger
    EXPECT_TRUE(sb.exists("/proc/driver/osm_xdsl"));
    EXPECT_FALSE(sb.exists("/opt/osmira/etc/dorn_debug"));
    EXPECT_FALSE(sb.exists("/opt/osmira/config/syscfg.cfg"));
    EXPECT_EQ(sb.net_devices(), (std::vector<std::string>{"eth0_1", "eth0_2", "eth0_3", "eth0_4", "eth1"}));
    // Neither building the sandbox nor the reads above leave an event, so tests can index the
    // event list from 0 for their own actions.
    EXPECT_TRUE(sb.events().empty());

    // Copied before the nested sandbox takes over the variable, so that there is a value to
    // compare with once the inner one is gone.
    std::string root = sb.root();
    {
        sim::Sandbox inner;
        EXPECT_EQ(getenv("DORNSIM_ROOT"), inner.root());
    }
    // The inner destructor has put the outer root back, which makes sandboxes nest like a stack.
    EXPECT_EQ(getenv("DORNSIM_ROOT"), root);
}

TEST(SimFiles, OpenWriteRenameUnlinkAreRedirectedAndRecorded) {
    sim::Sandbox sb;
    const int fd = open("/tmp/interfaces.txt.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "lan=1\n", 6), 6);
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(close(fd), 0);
    ASSERT_EQ(rename("/tmp/interfaces.txt.tmp", "/tmp/interfaces.txt"), 0);
    EXPECT_EQ(sb.read("/tmp/interfaces.txt"), "lan=1\n");
    // Writes are filed under the name the descriptor was opened by. The rename moved the content
    // to interfaces.txt, yet the recorded bytes still belong to the .tmp name.
    EXPECT_EQ(sb.writes("/tmp/interfaces.txt.tmp"), std::vector<std::string>{"lan=1\n"});

    FILE *fp = fopen("/sys/class/leds/lte_led/trigger", "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fwrite("timer", 1, 5, fp), 5u);
    ASSERT_EQ(fclose(fp), 0);
    EXPECT_EQ(sb.read("/sys/class/leds/lte_led/trigger"), "timer");
    EXPECT_EQ(sb.writes("/sys/class/leds/lte_led/trigger"), std::vector<std::string>{"timer"});
    ASSERT_EQ(unlink("/tmp/interfaces.txt"), 0);
    EXPECT_FALSE(sb.exists("/tmp/interfaces.txt"));

    const auto ev = sb.events();
    std::vector<std::string> kinds;
    for (const auto &e : ev) kinds.push_back(e.kind);
    // Three events come from the descriptor half, two from the stream and one from the unlink. The
    // fsync and the two closes succeeded and therefore do not appear.
    EXPECT_EQ(kinds, (std::vector<std::string>{"open", "write", "rename", "open", "write", "unlink"}));
    char flags[16];
    // The expected flags are formatted from the macros at run time because the numeric O_ values
    // differ between architectures.
    snprintf(flags, sizeof flags, "0x%x", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    // A successful open is recorded as path and flags alone; a result and an errno name are added
    // when it fails.
    EXPECT_EQ(ev[0].fields, (std::vector<std::string>{"/tmp/interfaces.txt.tmp", flags}));
    EXPECT_EQ(ev[2].fields, (std::vector<std::string>{"/tmp/interfaces.txt.tmp", "/tmp/interfaces.txt"}));
    EXPECT_EQ(ev[5].fields, std::vector<std::string>{"/tmp/interfaces.txt"});
}

TEST(SimFiles, AtCallsResolveTheirDirectory) {
    sim::Sandbox sb;
    const int dir = open("/opt/osmira/config", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // The name is relative, so the simulator has to combine it with the directory descriptor's
    // path. The checks below show that both the file and its recorded write end up under the full
    // gateway path.
    const int fd = openat(dir, "syscfg.cfg", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
    close(dir);
    EXPECT_EQ(sb.read("/opt/osmira/config/syscfg.cfg"), "x");
    EXPECT_EQ(sb.writes("/opt/osmira/config/syscfg.cfg"), std::vector<std::string>{"x"});
}

TEST(SimFiles, GlobResultsAreGatewayPaths) {
    sim::Sandbox sb;
    sb.write("/lib/modules/5.4.0/extra/deep.ko", "");
    glob_t g;
    ASSERT_EQ(glob("/lib/modules/*/l2nat.ko", 0, nullptr, &g), 0);
    ASSERT_EQ(g.gl_pathc, 1u);
    // The match comes back without the sandbox root in front, so code under test can print it or
    // pass it to another call as a gateway path.
    EXPECT_STREQ(g.gl_pathv[0], "/lib/modules/5.4.0/l2nat.ko");
    globfree(&g);
    EXPECT_EQ(glob("/lib/modules/*/deep.ko", 0, nullptr, &g), GLOB_NOMATCH);
    globfree(&g);
}

TEST(SimFiles, DirectoriesAreListedFromTheSandbox) {
    sim::Sandbox sb;
    // Added after the sandbox was built, so the listing has to show the directory as it is now and
    // not just the default ports.
    sb.mkdir("/sys/class/net/wlan0");
    DIR *d = opendir("/sys/class/net");
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and errno alone tells them apart, so
    // it must be zero before the loop.
    errno = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    EXPECT_EQ(errno, 0);  // no EOVERFLOW for a 32-bit reader on a 64-bit host
    closedir(d);
    // readdir promises no order; sorting makes the comparison independent of the host's file
    // system.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"eth0_1", "eth0_2", "eth0_3", "eth0_4", "eth1", "wlan0"}));
}

TEST(SimFiles, MknodMakesTheNodeOnce) {
    sim::Sandbox sb;
    const dev_t dev = makedev(350, 0);
    // Octal 020666 is the character device type 020000 plus permissions 0666. In hex that is
    // 0x2000 + 0x1b6 = 0x21b6, the mode text expected in the event below.
    ASSERT_EQ(mknod("/dev/kvoevent", 020666, dev), 0);
    EXPECT_TRUE(sb.exists("/dev/kvoevent"));
    errno = 0;
    EXPECT_EQ(mknod("/dev/kvoevent", 020666, dev), -1);
    EXPECT_EQ(errno, EEXIST);
    const auto ev = sb.events("mknod");
    // The refused second call is recorded as well, so two events are expected although one node
    // exists.
    ASSERT_EQ(ev.size(), 2u);
    char hexdev[32];
    snprintf(hexdev, sizeof hexdev, "0x%lx", static_cast<unsigned long>(dev));
    // Fields are path, mode, device number and result. Unlike open or rename, a successful mknod
    // does record its "0".
    EXPECT_EQ(ev[0].fields, (std::vector<std::string>{"/dev/kvoevent", "0x21b6", hexdev, "0"}));
}

TEST(SimFiles, InjectedFaults) {
    sim::Sandbox sb;
    sb.set("fault.open.DIR/a", "ENOENT");  // wrong path: no effect
    struct Case {
        const char *kind;
        int err;
    } cases[] = {{"open", EACCES}, {"write", ENOSPC}, {"fsync", EIO}, {"close", EIO}, {"rename", EXDEV}};
    // Each round sets one fault and then makes the whole sequence of calls. The call the fault
    // names must fail with the chosen errno, and the others must not show that failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string path = "/opt/osmira/config/f";
        const std::string key = std::string("fault.") + c.kind + "." + path;
        // The value here is the errno as a decimal number; other tests give the name, such as
        // "ENOSPC". Both forms are accepted.
        sb.set(key, std::to_string(c.err));
        errno = 0;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // A refused open gives no descriptor for the remaining steps. The key is removed here
        // because the continue skips the unset at the end of the loop, and a leftover open fault
        // would break the next rounds.
        if (std::strcmp(c.kind, "open") == 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err);
            sb.unset(key);
            continue;
        }
        ASSERT_GE(fd, 0);
        const ssize_t w = write(fd, "abc", 3);
        // errno is saved straight after each call, since the next call may overwrite it before the
        // checks run.
        const int werr = errno;
        const int s = fsync(fd);
        const int serr = errno;
        const int cl = close(fd);
        const int cerr = errno;
        // The source "g" is never created, so in the other rounds this rename fails by itself with
        // ENOENT. The checks compare the errno as well as the result, which keeps that apart from
        // the injected EXDEV. The fault is keyed by the destination path.
        const int rn = rename("/opt/osmira/config/g", path.c_str());
        const int rerr = errno;
        // Both sides are booleans. In the "write" round w is -1 with ENOSPC, so true must equal
        // true; in the "fsync" round the write succeeds, so false must equal false.
        EXPECT_EQ(w == -1 && werr == c.err, std::strcmp(c.kind, "write") == 0);
        EXPECT_EQ(s == -1 && serr == c.err, std::strcmp(c.kind, "fsync") == 0);
        EXPECT_EQ(cl == -1 && cerr == c.err, std::strcmp(c.kind, "close") == 0);
        EXPECT_EQ(rn == -1 && rerr == c.err, std::strcmp(c.kind, "rename") == 0);
        // A failing close still closes the descriptor.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        sb.unset(key);
    }
    // Streams too: a refused write reports nothing written.
    sb.set("fault.write./sys/class/leds/dect_led/brightness", "28");
    FILE *fp = fopen("/sys/class/leds/dect_led/brightness", "wb");
    ASSERT_NE(fp, nullptr);
    errno = 0;
    // An ordinary buffered stream would accept one byte here and fail later at the flush. The
    // simulator makes the refusal visible in fwrite's own result, so callers that check just
    // fwrite can be tested.
    EXPECT_EQ(fwrite("1", 1, 1, fp), 0u);
    EXPECT_EQ(errno, ENOSPC);
    fclose(fp);
    // Opening with "wb" emptied the file, and the refused byte was not written later by fclose
    // either.
    EXPECT_EQ(sb.read("/sys/class/leds/dect_led/brightness"), "");
}

// Faults of one operation of a path: an open by its direction (the other
// direction opens), an unlink (the file stays), a node.
TEST(SimFiles, FaultsOfOneOperation) {
    sim::Sandbox sb;
    const std::string f = "/opt/osmira/config/f";
    sb.write(f, "x");
    struct Case {
        const char *key;
        int err;
        bool read_fails, write_fails;
    } cases[] = {{"fault.open-read.", ENOENT, true, false}, {"fault.open-write.", EACCES, false, true},
                 {"fault.open.", EROFS, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        sb.set(c.key + f, std::to_string(c.err));
        // O_RDONLY alone counts as the read direction. O_RDWR and O_RDONLY | O_CREAT count as
        // writing, so with "fault.open-read." set they still open.
        for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_RDONLY | O_CREAT}) {
            const bool fails = flags == O_RDONLY ? c.read_fails : c.write_fails;
            errno = 0;
            const int fd = open(f.c_str(), flags | O_CLOEXEC, 0644);
            EXPECT_EQ(fd == -1 && errno == c.err, fails) << "flags " << flags;
            if (fd >= 0) close(fd);
        }
        // Streams follow the same split: "r" is a read, while "r+" counts as a write even though
        // it can read too. The file must exist for "r" and "r+", which the write at the start of
        // the test ensures.
        for (const char *mode : {"r", "w", "a", "r+"}) {
            FILE *fp = fopen(f.c_str(), mode);
            EXPECT_EQ(fp == nullptr, std::strcmp(mode, "r") == 0 ? c.read_fails : c.write_fails) << mode;
            if (fp != nullptr) fclose(fp);
        }
        sb.unset(c.key + f);
    }
    sb.set("fault.unlink." + f, "EACCES");
    errno = 0;
    EXPECT_EQ(unlink(f.c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(sb.exists(f));
    // A failed call adds two fields after its usual ones: the result and the errno's name.
    EXPECT_EQ(sb.events("unlink").back().fields, (std::vector<std::string>{f, "-1", "EACCES"}));
    sb.unset("fault.unlink." + f);
    // With the setting removed the same call succeeds, so the refusal came from the fault and not
    // from the file.
    EXPECT_EQ(unlink(f.c_str()), 0);

    sb.set("fault.mknod./dev/kvoevent", "EPERM");
    errno = 0;
    EXPECT_EQ(mknod("/dev/kvoevent", S_IFCHR | 0666, makedev(10, 3)), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(sb.exists("/dev/kvoevent"));
    const auto nodes = sb.events("mknod");
    ASSERT_EQ(nodes.size(), 1u);
    // The first three fields are path, mode and device number; what follows is the outcome. On
    // failure that is "-1" and a name, on success a single "0".
    EXPECT_EQ(std::vector<std::string>(nodes[0].fields.begin() + 3, nodes[0].fields.end()),
              (std::vector<std::string>{"-1", "EPERM"}));
}

// A failed effect is recorded with its errno (the names of events.h); a
// failed write keeps the bytes it tried but is no write of the path.
TEST(SimFiles, FailedEffectsCarryTheirErrno) {
    sim::Sandbox sb;
    using Fields = std::vector<std::string>;
    const std::string f = "/opt/osmira/config/f", g = "/opt/osmira/config/g";
    sb.set("fault.open." + f, "EACCES");
    EXPECT_EQ(open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), -1);
    sb.unset("fault.open." + f);
    const auto opens = sb.events("open");
    ASSERT_EQ(opens.size(), 1u);
    // Skips the path and the flags, leaving the outcome.
    EXPECT_EQ(Fields(opens[0].fields.begin() + 2, opens[0].fields.end()), (Fields{"-1", "EACCES"}));

    sb.set("fault.write." + f, "ENOSPC");
    int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), -1);
    // The fault is removed while the descriptor stays open, and the next write goes through.
    // Faults are thus looked up at the time of the call and not fixed when the file is opened.
    sb.unset("fault.write." + f);
    EXPECT_EQ(write(fd, "de", 2), 2);
    close(fd);
    const auto writes = sb.events("write");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].fields, (Fields{f, "-1", "ENOSPC"}));
    EXPECT_EQ(writes[0].data, "abc");
    EXPECT_EQ(writes[1].fields, Fields{f});
    // writes() leaves out the refused "abc", while the event list above still holds it for tests
    // that want to see the attempt.
    EXPECT_EQ(sb.writes(f), Fields{"de"});

    // Keyed by the destination. The failed rename leaves f in place and creates no g, and the
    // RENAME_NOREPLACE call further down needs both of these.
    sb.set("fault.rename." + g, "EXDEV");
    EXPECT_EQ(rename(f.c_str(), g.c_str()), -1);
    sb.unset("fault.rename." + g);
    EXPECT_EQ(unlink("/opt/osmira/config/none"), -1);
    // No fault is set for this one: the EEXIST checked below comes from f being there already.
    EXPECT_EQ(mknod(f.c_str(), S_IFCHR | 0600, makedev(1, 3)), -1);  // it exists
    // renameat2 is redirected as rename is.
    EXPECT_EQ(renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, g.c_str(), RENAME_NOREPLACE), 0);
    EXPECT_TRUE(sb.exists(g));
    const auto renames = sb.events("rename");
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[0].fields, (Fields{f, g, "-1", "EXDEV"}));
    EXPECT_EQ(renames[1].fields, (Fields{f, g}));
    // This failure is a real one too, and it is recorded in the same form as an injected one.
    EXPECT_EQ(sb.events("unlink").at(0).fields, (Fields{"/opt/osmira/config/none", "-1", "ENOENT"}));
    const auto nodes = sb.events("mknod");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(Fields(nodes[0].fields.begin() + 3, nodes[0].fields.end()), (Fields{"-1", "EEXIST"}));

    // A sync or close that fails is an event; one that succeeds is none.
    sb.set("fault.fsync." + g, "EIO");
    sb.set("fault.close." + g, "ENOSPC");
    // Opened without O_CREAT, since g exists from the renameat2 above.
    fd = open(g.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsync(fd), -1);
    EXPECT_EQ(close(fd), -1);
    // f was renamed away, so it has to be created again. It has no fault set, and its sync and
    // close give the successful counterpart to those of g.
    fd = open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsync(fd), 0);
    EXPECT_EQ(close(fd), 0);
    // Two syncs were made, one failing on g and one succeeding on f; a single event shows that the
    // successful one was left out. The closes are counted in the same way.
    ASSERT_EQ(sb.events("fsync").size(), 1u);
    EXPECT_EQ(sb.events("fsync")[0].fields, (Fields{g, "-1", "EIO"}));
    ASSERT_EQ(sb.events("close").size(), 1u);
    EXPECT_EQ(sb.events("close")[0].fields, (Fields{g, "-1", "ENOSPC"}));
    // Every fault that fired names its key.
    std::vector<std::string> fired;
    for (const auto &e : sb.events("fault")) fired.push_back(e.fields.at(0));
    // The order is that in which the faults fired. The unlink with ENOENT and the mknod with
    // EEXIST are missing because no setting caused them.
    EXPECT_EQ(fired, (Fields{"fault.open." + f, "fault.write." + f, "fault.rename." + g, "fault.fsync." + g,
                             "fault.close." + g}));
}

// A fault set for a file fires on the operations of its temporary files
// too: "<P>.tmp" beside it, "<P>.tmp.XXXXXX" (its base cut short when the
// name would pass 255 bytes), and the stem's own setting "<P>.tmp" for the latter.
TEST(SimFiles, FaultsOfAFileFireOnItsTemporaryFiles) {
    const std::string dir = "/opt/osmira/config/";
    const std::string longbase(250, 'b');
    // The suffix ".tmp.zZ09aq" has 11 characters, so the full 250-character base would make a name
    // of 261. Cut to 244 it comes to exactly 255, the limit for one file name.
    const std::string cut = dir + longbase.substr(0, 244) + ".tmp.zZ09aq";
    struct Case {
        const char *what;
        std::string key_path;  // the faults are set for this path
        std::string used;      // the file opened, written and synced
        // Whether a fault set for key_path must hit operations on used. The false rows guard
        // against matching too loosely, for example by a plain prefix.
        bool fires;
        bool by_descriptor;    // the shim keeps descriptors' names up to 191 bytes
    } cases[] = {
        {"its own path", dir + "cfg", dir + "cfg", true, true},
        {"beside it, <P>.tmp", dir + "cfg", dir + "cfg.tmp", true, true},
        {"random name", dir + "cfg", dir + "cfg.tmp.Ab3dE9", true, true},
        {"random name, by the stem", dir + "cfg.tmp", dir + "cfg.tmp.Ab3dE9", true, true},
        {"base cut short", dir + longbase, cut, true, false},
        {"another file's base", dir + "cfgx", dir + "cfg.tmp.Ab3dE9", false, true},
        {"not six characters", dir + "cfg", dir + "cfg.tmp.Ab3dE", false, true},
        {"a name longer than its base", dir + "cfg", dir + "cfg.tmpx", false, true},
        {"a cut base of another directory", "/opt/osmira/etc/" + longbase, cut, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sandbox per case starts with no events and no settings, which the count at the
        // end of the loop depends on.
        sim::Sandbox sb;
        sb.set("fault.open." + c.key_path, "EROFS");
        errno = 0;
        int fd = open(c.used.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(fd == -1 && errno == EROFS, c.fires);
        if (fd >= 0) close(fd);
        sb.unset("fault.open." + c.key_path);
        // A matching case has fired once so far, for the open. Write and fsync each add one below,
        // giving 1 * 3 = 3; a case that must not fire stays at 0 * 3 = 0.
        size_t fired = c.fires ? 1 : 0;
        // The cut name is 19 bytes of directory plus 255 of file name, 274 in all and over the 191
        // a descriptor's name may have, so write and fsync faults are not tried on it.
        if (c.by_descriptor) {
            sb.set("fault.write." + c.key_path, "ENOSPC");
            sb.set("fault.fsync." + c.key_path, "EIO");
            fd = open(c.used.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            // The open fault is gone by now, so this open has to succeed in the matching cases as
            // well.
            ASSERT_GE(fd, 0) << std::strerror(errno);
            errno = 0;
            const ssize_t w = write(fd, "x", 1);
            EXPECT_EQ(w == -1 && errno == ENOSPC, c.fires);
            errno = 0;
            const int s = fsync(fd);
            EXPECT_EQ(s == -1 && errno == EIO, c.fires);
            close(fd);
            fired *= 3;
        }
        EXPECT_EQ(sb.events("fault").size(), fired);
    }
}

// A request's result set by its name; the engine's state follows its start and stop.
TEST(SimDrivers, RequestByNameAndTheEngineState) {
    sim::Sandbox sb;
    // Opens and closes the device around a single request. The engine state lives in the sandbox
    // and not in the descriptor, so it carries over from one call to the next.
    auto request = [](uint32_t number) {
        const int fd = open(DORN_OFL_DEVICE, O_RDWR | O_CLOEXEC);
        // Large enough for the INIT request: the size part of 0x88407000 is 0x0840, which is 2112
        // bytes.
        char record[2112] = {};
        const int r = ioctl(fd, number, record);
        // The caller reads errno after this close, which works because a successful close leaves
        // errno as the ioctl set it.
        close(fd);
        return r;
    };
    sb.set("ioctl.result.OFL_CMD_INIT", "-1");
    errno = 0;
    EXPECT_EQ(request(OFL_CMD_INIT), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sb.events("ioctl").back().fields, (std::vector<std::string>{"qel_ofl", "0x88407000", "-1", "EINVAL"}));
    // The state file holds the state, a tab and the request or command that led to it.
    EXPECT_EQ(sb.read("/.sim/engine"), "not started\tOFL_CMD_INIT\n");
    sb.unset("ioctl.result.OFL_CMD_INIT");
    EXPECT_EQ(request(OFL_CMD_INIT), 0);
    EXPECT_EQ(sb.read("/.sim/engine"), "running\tOFL_CMD_INIT\n");
    sb.set("ioctl.result.OFL_CMD_INIT", "-1");
    EXPECT_EQ(request(OFL_CMD_INIT), -1);  // a running engine stays running
    EXPECT_EQ(sb.read("/.sim/engine"), "running\tOFL_CMD_INIT\n");
    EXPECT_EQ(request(OFL_CMD_EXIT), 0);
    EXPECT_EQ(sb.read("/.sim/engine"), "stopped\tOFL_CMD_EXIT\n");
    // The engine is stopped at this point. A failing init from there reads "not started" and does
    // not keep "stopped"; a running engine, as shown above, would have kept its state.
    sb.set("cmd.status.oflcmd init", "1");
    EXPECT_NE(system("oflcmd init"), 0);
    EXPECT_EQ(sb.read("/.sim/engine"), "not started\toflcmd init\n");
    sb.unset("cmd.status.oflcmd init");
    EXPECT_EQ(system("oflcmd init"), 0);
    EXPECT_EQ(sb.read("/.sim/engine"), "running\toflcmd init\n");
}

// Gives each test that uses it a fresh sandbox, since gtest builds a new fixture object per test,
// and sb therefore exists before the test body runs.
class SimOfl : public ::testing::Test {
protected:
    int open_dev(const char *path) { return open(path, O_RDWR | O_CLOEXEC); }
    sim::Sandbox sb;
};

// A scripted refusal carries EINVAL, or the errno set for the request.
TEST_F(SimOfl, ARefusalCarriesItsErrno) {
    const int fd = open_dev(DORN_OFL_DEVICE);
    ASSERT_GE(fd, 0);
    // Matches the size part of request 0x80407010: 0x40 is 64 bytes.
    char record[64] = {};
    sb.set("ioctl.result.0x80407010", "-1");  // OFL_CMD_ADD_LAN_IF
    errno = 0;
    EXPECT_EQ(ioctl(fd, OFL_CMD_ADD_LAN_IF, record), -1);
    EXPECT_EQ(errno, EINVAL);
    // The result setting is still -1; this second setting just replaces the default EINVAL.
    sb.set("ioctl.errno.0x80407010", "ENODEV");
    errno = 0;
    EXPECT_EQ(ioctl(fd, OFL_CMD_ADD_LAN_IF, record), -1);
    EXPECT_EQ(errno, ENODEV);
    // The errno alone refuses nothing.
    sb.unset("ioctl.result.0x80407010");
    EXPECT_EQ(ioctl(fd, OFL_CMD_ADD_LAN_IF, record), 0);
    close(fd);
    const auto ev = sb.events("ioctl");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].fields, (std::vector<std::string>{"qel_ofl", "0x80407010", "-1", "ENODEV"}));
}

TEST_F(SimOfl, RecordsTheRecordAndAnswers) {
    const int fd = open_dev(DORN_OFL_DEVICE);
    ASSERT_GE(fd, 0);

    OFLIfInfo_t info;
    // The recorded bytes are later compared with the whole struct, padding included, so all of it
    // must have a known value.
    memset(&info, 0, sizeof info);
    strcpy(info.caIntfName, "eth0_2");
    info.nWanFlag = 1;
    EXPECT_EQ(ioctl(fd, OFL_CMD_ADD_WAN_IF, &info), 0);

    char exit_buf[OFL_EXIT_BUF_SIZE] = {};
    EXPECT_EQ(ioctl(fd, OFL_CMD_EXIT, exit_buf), 0);

    OFLMaxEntries_t max;
    // A non-zero fill makes the record as sent different from both an empty one and the driver's
    // answer. The copy is taken before the call because the driver overwrites max.
    memset(&max, 0x5a, sizeof max);
    const OFLMaxEntries_t sent = max;
    EXPECT_EQ(ioctl(fd, OFL_CMD_GET_MAX_ENTRIES, &max), 0);
    EXPECT_EQ(max.nMaxLanEntries, 4096);
    EXPECT_EQ(max.nMaxWanEntries, 2048);
    EXPECT_EQ(max.nMaxMcastEntries, 512);
    EXPECT_EQ(max.nMaxBrEntries, 1024);
    // Replaces the defaults in the order LAN, WAN, multicast, bridge, so nMaxBrEntries gets the
    // fourth number, 40.
    sb.set("ofl.max", "10 20 30 40");
    EXPECT_EQ(ioctl(fd, OFL_CMD_GET_MAX_ENTRIES, &max), 0);
    EXPECT_EQ(max.nMaxBrEntries, 40);

    sb.set("ofl.portid.eth0_3", "7");
    OFLPortId_t port;
    memset(&port, 0, sizeof port);
    strcpy(port.caIntfName, "eth0_3");
    EXPECT_EQ(ioctl(fd, OFL_CMD_GET_PORTID, &port), 0);
    EXPECT_EQ(port.nPortId, 7);
    // No port id was set for this name, and the fake driver answers as for an unknown interface.
    strcpy(port.caIntfName, "wlan9");
    errno = 0;
    EXPECT_EQ(ioctl(fd, OFL_CMD_GET_PORTID, &port), -1);
    EXPECT_EQ(errno, ENODEV);

    // A negative scripted result is not returned as it stands: the caller gets -1 and finds the
    // error in errno.
    sb.set("ioctl.result.0x800c7002", "-22");
    // Three 32-bit values make 12 bytes, the 0x0c in the size part of 0x800c7002.
    int32_t en[3] = {1, 1, 0};
    errno = 0;
    EXPECT_EQ(ioctl(fd, OFL_CMD_ENABLE, en), -1);
    EXPECT_EQ(errno, EINVAL);
    // A positive result, in contrast, is handed to the caller unchanged.
    sb.set("ioctl.result.0x800c7002", "5");
    EXPECT_EQ(ioctl(fd, OFL_CMD_ENABLE, en), 5);

    // A duplicate still reaches the fake driver.
    const int dup_fd = dup(fd);
    // The original descriptor is closed first, so the next request can reach the driver through
    // the duplicate alone.
    close(fd);
    EXPECT_EQ(ioctl(dup_fd, OFL_CMD_EXIT, exit_buf), 0);
    close(dup_fd);

    const auto io = sb.ioctls();
    // In order: add WAN, exit, two maximum queries, two port queries, two enables and the exit on
    // the duplicate. The indexes below rely on this sequence.
    ASSERT_EQ(io.size(), 9u);
    EXPECT_EQ(io[0].device, "qel_ofl");
    EXPECT_EQ(io[0].request, OFL_CMD_ADD_WAN_IF);
    EXPECT_EQ(io[0].result, 0);
    EXPECT_EQ(io[0].bytes, bytes_of(info));
    EXPECT_EQ(io[1].bytes, std::string(64, '\0'));
    EXPECT_EQ(io[2].bytes, bytes_of(sent));  // before the driver wrote into it
    EXPECT_EQ(io[5].result, -1);
    EXPECT_EQ(io[6].result, -1);
    EXPECT_EQ(io[7].result, 5);
    EXPECT_EQ(io[8].request, OFL_CMD_EXIT);
}

TEST_F(SimOfl, RequestsWithoutTheirRecordFault) {
    const int fd = open_dev(DORN_OFL_DEVICE);
    ASSERT_GE(fd, 0);
    errno = 0;
    // A null record is answered with EFAULT instead of being read, and its event carries no bytes.
    EXPECT_EQ(ioctl(fd, OFL_CMD_ENABLE, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // An unknown request is refused, and its size field is not taken as the buffer's.
    char small[4] = {};
    errno = 0;
    // The size part of this number is 0x3fff, or 16383 bytes, while the buffer has 4. Copying by
    // that size would read far past the array, so the event for an unknown request must stay
    // empty.
    EXPECT_EQ(ioctl(fd, 0x7fff70ffu, small), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
    const auto io = sb.ioctls();
    ASSERT_EQ(io.size(), 2u);
    EXPECT_EQ(io[0].bytes, "");
    EXPECT_EQ(io[1].bytes, "");
}

TEST_F(SimOfl, MissingDeviceCannotBeOpened) {
    sb.remove(DORN_OFL_DEVICE);
    errno = 0;
    EXPECT_EQ(open_dev(DORN_OFL_DEVICE), -1);
    EXPECT_EQ(errno, ENOENT);
    // This node was not removed by the test; it is absent from the default sandbox.
    EXPECT_EQ(open_dev(DORN_KVO_DEVICE), -1);
}

TEST_F(SimOfl, CounterDeviceFillsEighteenCounters) {
    ASSERT_EQ(mknod(DORN_KVO_DEVICE, 020666, makedev(KVO_MAJOR, KVO_MINOR)), 0);
    const int fd = open_dev(DORN_KVO_DEVICE);
    ASSERT_GE(fd, 0);
    KVOCounters_t rec;
    memset(&rec, 0, sizeof rec);
    // Non-zero inputs let the comparison at the end show that the record was captured as sent,
    // before the counters were filled in.
    rec.nParam = 9;
    rec.nPlatform = 1;
    const KVOCounters_t sent = rec;
    ASSERT_EQ(ioctl(fd, KVO_CMD_GET_COUNTERS, &rec), 0);
    // The default counters rise by 8: the first is 0x1008 and the last, with i = 17, is 0x1000 + 8
    // + 136 = 0x1090. Distinct values reveal a counter stored in the wrong slot.
    for (unsigned i = 0; i < 18; ++i) EXPECT_EQ(rec.aullCounters[i], 0x1000u + 8u + 8u * i) << i;
    sb.set("kvo.counters", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18");
    ASSERT_EQ(ioctl(fd, KVO_CMD_GET_COUNTERS, &rec), 0);
    EXPECT_EQ(rec.aullCounters[17], 18u);
    close(fd);
    const auto io = sb.ioctls();
    ASSERT_EQ(io.size(), 2u);
    EXPECT_EQ(io[0].device, "kvoevent");
    EXPECT_EQ(io[0].bytes.size(), 152u);
    EXPECT_EQ(io[0].bytes, bytes_of(sent));
}

// Each request of the facts table is one the fake drivers know: answered,
// and recorded with exactly its record.
TEST_F(SimOfl, EveryRequestOfTheTableIsKnown) {
    ASSERT_EQ(mknod(DORN_KVO_DEVICE, 020666, makedev(KVO_MAJOR, KVO_MINOR)), 0);
    sb.set("ofl.portid.", "3");  // the port id of the empty name the zeroed record holds
    for (const auto &req : sim::facts::kRequests) {
        SCOPED_TRACE(req.name);
        // The device is opened anew for each row because the table names which of the fake devices
        // a request belongs to.
        const int fd = open_dev((std::string("/dev/") + req.device).c_str());
        ASSERT_GE(fd, 0);
        std::vector<char> record(req.record_size, '\0');
        EXPECT_EQ(ioctl(fd, req.number, record.data()), 0);
        close(fd);
    }
    const auto io = sb.ioctls();
    // One event per row in table order, which is what lets the loop below pair the two by index.
    ASSERT_EQ(io.size(), std::size(sim::facts::kRequests));
    for (size_t i = 0; i < io.size(); ++i) {
        EXPECT_EQ(io[i].request, sim::facts::kRequests[i].number);
        EXPECT_EQ(io[i].device, sim::facts::kRequests[i].device);
        EXPECT_EQ(io[i].bytes, std::string(sim::facts::kRequests[i].record_size, '\0'));
    }
}

// The default gateway holds what the facts name: every LED with the files
// it has whatever its trigger, every module file, the ports in ifindex order.
TEST(SimSandbox, DefaultGatewayHoldsTheFacts) {
    namespace facts = dorn::facts;
    sim::Sandbox sb;
    for (const char *led : facts::kLedNames)
        for (const char *attr : {"trigger", "brightness"})
            EXPECT_TRUE(sb.exists(std::string(facts::kLedClass) + led + "/" + attr)) << led << "/" << attr;
    std::vector<const char *> modules{facts::kDslLineModule};
    // The lambda is generic because the fact sets may differ in type or length; std::begin and
    // std::end work on arrays and containers alike.
    const auto add = [&](const auto &set) { modules.insert(modules.end(), std::begin(set), std::end(set)); };
    add(facts::kCommonModules);
    add(facts::kCommonExtraModules);
    add(facts::kWanDrivers);
    add(facts::kWanPair);
    add(facts::kCounterModules);
    for (const char *m : modules) EXPECT_TRUE(sb.exists(std::string("/lib/modules/5.4.0/") + m + ".ko")) << m;
    // Counts up along kPorts, so the port at position i must hold the first index plus i, followed
    // by a newline.
    int ifindex = sim::facts::kFirstIfIndex;
    for (const char *port : facts::kPorts)
        EXPECT_EQ(sb.read(std::string(facts::kNetClass) + port + "/ifindex"), std::to_string(ifindex++) + "\n") << port;
}

TEST(SimCommands, EmulatedOnTheSandbox) {
    sim::Sandbox sb;
    // The rows run in order on one sandbox and build on each other. The new name comes before the
    // old one: eth0_4 becomes eth0_4_temp, then eth0_1 becomes eth0_4, which is why the third row
    // no longer finds eth0_1.
    struct Case {
        const char *text;
        int status;
    } cases[] = {
        {"ip link set name eth0_4_temp eth0_4", 0},
        {"ip link set name eth0_4 eth0_1", 0},
        {"ip link set name eth0_2 eth0_1", 1},  // eth0_1 is gone
        {"ip link set name eth0_2 eth1", 1},    // eth0_2 exists
        {"oflcmd init", 0},
        {"insmod /lib/modules/*/xdsl_tc.ko", 0},
        {"insmod /lib/modules/*/xdsl_tc.ko", 1},  // already loaded
        {"insmod /lib/modules/*/nothere.ko", 1},
        {"echo load  0 > /proc/driver/osm_xdsl/tc_switch", 0},
        {"echo load ptm 0 > /proc/driver/nodriver/tc_switch", 1},
        {"reboot now", 0},
    };
    // system returns a wait status with the exit code in the second byte, so a command that exits
    // with 1 gives 1 << 8 = 256.
    for (const Case &c : cases) EXPECT_EQ(system(c.text), c.status << 8) << c.text;
    EXPECT_EQ(sb.net_devices(), (std::vector<std::string>{"eth0_2", "eth0_3", "eth0_4", "eth0_4_temp", "eth1"}));
    EXPECT_EQ(sb.loaded_modules(), std::vector<std::string>{"xdsl_tc"});
    // The command had two spaces between the words. As in a shell, echo receives separate words
    // and joins them with one space.
    EXPECT_EQ(sb.read("/proc/driver/osm_xdsl/tc_switch"), "load 0\n");
    EXPECT_FALSE(sb.exists("/proc/driver/nodriver"));
    std::vector<std::string> texts;
    for (const Case &c : cases) texts.push_back(c.text);
    // Failing commands are listed along with the successful ones, with their text unchanged,
    // double space included.
    EXPECT_EQ(sb.commands(), texts);
    const auto ev = sb.events("command");
    // The event holds the plain exit code, "1", and not the shifted wait status that system
    // returned.
    EXPECT_EQ(ev[2].fields, (std::vector<std::string>{"ip link set name eth0_2 eth0_1", "system", "1"}));
    // With a null command, system reports whether a shell is available, and non-zero means yes.
    EXPECT_NE(system(nullptr), 0);
}

TEST(SimCommands, ScriptedStatusAndSpawn) {
    sim::Sandbox sb;
    sb.set("cmd.status.oflcmd", "3");
    sb.set("cmd.status.oflcmd init", "4");  // the longest prefix wins
    // Both settings are prefixes of "oflcmd init", and the longer one decides. "oflcmd stop"
    // matches the shorter one alone and gets 3.
    EXPECT_EQ(system("oflcmd init"), 4 << 8);
    EXPECT_EQ(system("oflcmd stop"), 3 << 8);
    sb.set("cmd.status.ip link", "2");
    EXPECT_EQ(system("ip link set name x eth0_1"), 2 << 8);
    EXPECT_TRUE(sb.exists("/sys/class/net/eth0_1"));  // not emulated when scripted
    // Removed so that the spawned command below, which starts with the same words, is emulated
    // again.
    sb.unset("cmd.status.ip link");

    char *argv[] = {const_cast<char *>("ip"), const_cast<char *>("link"), const_cast<char *>("set"),
                    const_cast<char *>("name"), const_cast<char *>("lan1"), const_cast<char *>("eth0_1"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "ip", nullptr, nullptr, argv, environ), 0);
    EXPECT_GT(pid, 0);
    int st = -1;
    // The pid from the spawn must be one that waitpid accepts, because callers collect the exit
    // status this way. st starts at -1 so that an unfilled status is not mistaken for success.
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(sb.exists("/sys/class/net/lan1"));
    const auto ev = sb.events("command");
    // Three system calls came before the spawn, which makes it the fourth event. Its arguments are
    // joined with spaces, so spawned and system commands can be compared as the same kind of text.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[3].fields, (std::vector<std::string>{"ip link set name lan1 eth0_1", "spawn", "0"}));
}

TEST(SimLog, SyslogIsCapturedExpanded) {
    sim::Sandbox sb;
    syslog(LOG_CRIT, "system_dorn{%s, %d}:module %s failed\n", "fn", 12, "l2nat");
    // %m expands to the text of errno at the moment of the call, so errno is set directly before
    // it.
    errno = ENOENT;
    syslog(LOG_DEBUG, "err %m");
    const auto lines = sb.syslog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, 2);
    // The trailing newline of the format is kept in the captured text.
    EXPECT_EQ(lines[0].text, "system_dorn{fn, 12}:module l2nat failed\n");
    EXPECT_EQ(lines[1].priority, 7);
    EXPECT_EQ(lines[1].text, std::string("err ") + strerror(ENOENT));
}

TEST(SimTime, SleepsReturnAtOnceAndClockIsScripted) {
    sim::Sandbox sb;
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    EXPECT_EQ(usleep(500000), 0);
    const struct timespec half = {1, 500000000};
    EXPECT_EQ(nanosleep(&half, nullptr), 0);
    clock_gettime(CLOCK_MONOTONIC, &b);
    // The two sleeps ask for 0.5 s and 1.5 s. Real sleeping would move the seconds by at least 2.
    EXPECT_LT(b.tv_sec - a.tv_sec, 1);
    // Both kinds of sleep are recorded in microseconds: 1 s plus 500000000 ns is 1500000.
    EXPECT_EQ(sb.sleeps(), (std::vector<long>{500000, 1500000}));

    // Each gettimeofday takes the next value from the list. The fraction is in decimal seconds, so
    // 1.000001 gives 1 microsecond and 2.5 gives 500000.
    sb.set("clock", "1.000001 2.5");
    struct timeval tv;
    ASSERT_EQ(gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 1);
    ASSERT_EQ(gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500000);
    ASSERT_EQ(gettimeofday(&tv, nullptr), 0);
    // One billion seconds after the epoch falls in 2001, so a host clock that is set passes while
    // the scripted values 1 and 2.5 cannot.
    EXPECT_GT(tv.tv_sec, 1000000000);  // used up: the real clock
    sb.set("clock", "1.000001 2.5");   // setting it again starts over
    ASSERT_EQ(gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 1);
}

// Turns an interface list into "name type flag" strings. The list is circular and its links are
// embedded in the entries: each link's first word points to the next link, not to the start of the
// next entry. The list must not be null, since the head is read at once.
std::vector<std::string> walk(VektIfList list) {
    std::vector<std::string> out;
    char *head = reinterpret_cast<char *>(list);
    char *head_link = head + VEKT_IF_LINK_OFFSET;
    // The head carries no interface and only marks the end. An empty list is a head whose link
    // points to itself, so the loop body never runs.
    for (char *link = *reinterpret_cast<char **>(head_link); link != head_link;
         link = *reinterpret_cast<char **>(link)) {
        // Steps back from the embedded link to the start of its entry, from which the other
        // offsets are measured.
        char *entry = link - VEKT_IF_LINK_OFFSET;
        out.push_back(std::string(entry + VEKT_IF_NAME_OFFSET) + " " + (entry + VEKT_IF_TYPE_OFFSET) + " " +
                      (entry + VEKT_IF_FLAG_OFFSET));
    }
    return out;
}

TEST(SimVekt, ModulesFollowTheSandbox) {
    sim::Sandbox sb;
    EXPECT_EQ(vekt_insmod("l2nat", nullptr), 0);
    EXPECT_EQ(vekt_insmod("kvostat_noIRQ.ko", "a=1"), 0);
    // Loading a module twice counts as success here, whereas the insmod command in the sandbox
    // exits with 1 for the same thing.
    EXPECT_EQ(vekt_insmod("l2nat", nullptr), 0);  // already loaded
    // The ".ko" given to vekt_insmod is dropped from the module's name, while the event below
    // keeps the argument as it was passed.
    EXPECT_EQ(sb.loaded_modules(), (std::vector<std::string>{"l2nat", "kvostat_noIRQ"}));
    EXPECT_EQ(vekt_insmod("missing", nullptr), -ENOENT);
    sb.set("vekt.insmod.ofl_api", "-5");
    EXPECT_EQ(vekt_insmod("ofl_api", nullptr), -5);
    // The scripted failure skipped the loading as well, so ofl_api is not in the list.
    EXPECT_EQ(sb.loaded_modules(), (std::vector<std::string>{"l2nat", "kvostat_noIRQ"}));
    EXPECT_EQ(sb.read("/proc/modules"), "l2nat 16384 0 - Live 0x00000000\nkvostat_noIRQ 16384 0 - Live 0x00000000\n");
    EXPECT_EQ(vekt_rmmod("l2nat", 0), 0);
    EXPECT_EQ(vekt_rmmod("l2nat", 0), -ENOENT);
    // The key uses the name exactly as the caller passes it, suffix included.
    sb.set("vekt.rmmod.kvostat_noIRQ.ko", "-16");
    EXPECT_EQ(vekt_rmmod("kvostat_noIRQ.ko", 0), -16);
    EXPECT_EQ(sb.loaded_modules(), std::vector<std::string>{"kvostat_noIRQ"});
    const auto ev = sb.events("insmod");
    // Five calls were made, counting the repeated load, the missing module and the scripted
    // failure; none of them is left out.
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[1].fields, (std::vector<std::string>{"kvostat_noIRQ.ko", "a=1", "0"}));
    // A null parameter string is recorded as an empty field.
    EXPECT_EQ(ev[0].fields, (std::vector<std::string>{"l2nat", "", "0"}));
    EXPECT_EQ(sb.events("rmmod")[0].fields, (std::vector<std::string>{"l2nat", "0", "0"}));
}

TEST(SimVekt, InterfaceListIsCircular) {
    sim::Sandbox sb;
    VektIfList list = nullptr;
    ASSERT_EQ(vekt_getInterfaceList(&list, 0, 0), 0);
    ASSERT_NE(list, nullptr);
    // The default order starts with eth0_4 and is not sorted by name, so code that uses the list
    // should not expect sorted ports.
    EXPECT_EQ(walk(list), (std::vector<std::string>{"eth0_4 ETH true", "eth0_1 ETH true", "eth0_2 ETH true",
                                                    "eth0_3 ETH true", "eth1 ETH true"}));
    vekt_deleteInterfaceList(&list);
    EXPECT_EQ(list, nullptr);

    // Entries are separated by semicolons and give name, type and flag. eth0_2 with "false" shows
    // that the flag does not filter an entry out.
    sb.set("vekt.iflist", "wlan0 WIFI true; eth0_2 ETH false");
    ASSERT_EQ(vekt_getInterfaceList(&list, 0, 0), 0);
    EXPECT_EQ(walk(list), (std::vector<std::string>{"wlan0 WIFI true", "eth0_2 ETH false"}));
    vekt_deleteInterfaceList(&list);

    sb.set("vekt.iflist", "");
    // A successful call with no interfaces still hands out a head, which has to be freed like any
    // other list.
    ASSERT_EQ(vekt_getInterfaceList(&list, 0, 0), 0);
    EXPECT_TRUE(walk(list).empty());
    vekt_deleteInterfaceList(&list);

    sb.set("vekt.iflist.result", "-1");
    EXPECT_EQ(vekt_getInterfaceList(&list, 0, 0), -1);
    // On failure there is no list to free, but the delete below is still made to show that a null
    // list is accepted.
    EXPECT_EQ(list, nullptr);
    vekt_deleteInterfaceList(&list);
    const auto frees = sb.events("iffree");
    // Three real lists and one null were passed to the delete function. The event tells them
    // apart, so a test can check that its code freed what it was given.
    ASSERT_EQ(frees.size(), 4u);
    EXPECT_EQ(frees[0].fields, std::vector<std::string>{"list"});
    EXPECT_EQ(frees[3].fields, std::vector<std::string>{"null"});
}

TEST(SimVekt, WithoutSandbox) {
    // Holds if the sandboxes of earlier tests have removed the variable again and the environment
    // did not set it.
    EXPECT_EQ(getenv("DORNSIM_ROOT"), nullptr);
    // Module calls fail outright without a sandbox, while the interface list below still works and
    // is merely empty.
    EXPECT_EQ(vekt_insmod("l2nat", nullptr), -ENOSYS);
    VektIfList list = nullptr;
    ASSERT_EQ(vekt_getInterfaceList(&list, 0, 0), 0);
    EXPECT_TRUE(walk(list).empty());
    vekt_deleteInterfaceList(&list);
}

TEST(SimKelda, MarkersAreRecorded) {
    sim::Sandbox sb;
    log_dorn_init_msg("dorn_sys", "dorn_sys_init", 42);
    log_dorn_done_msg("dorn_common", "OFLInit", 7);
    const auto ev = sb.events("kelda");
    ASSERT_EQ(ev.size(), 2u);
    // The event starts with which marker it was, followed by the three arguments in order, the
    // number as decimal text.
    EXPECT_EQ(ev[0].fields, (std::vector<std::string>{"init", "dorn_sys", "dorn_sys_init", "42"}));
    EXPECT_EQ(ev[1].fields, (std::vector<std::string>{"done", "dorn_common", "OFLInit", "7"}));
}

TEST(SimStdout, CaptureSeesPrintf) {
    sim::StdoutCapture cap;
    printf("hello %d\n", 5);
    // The text is complete without an explicit flush here, although printf may still hold it in
    // its buffer when text() is called.
    EXPECT_EQ(cap.text(), "hello 5\n");
}

}  // namespace
