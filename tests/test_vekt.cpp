// The real libvekt: the port list and its fixed layout, the live-interface
// fallback, module file look-up (modules.dep, then flat) and the argument checks. The simulator's
// fakes stand in front of libvekt's names in this program, so the real
// functions are taken from libvekt's own handle.
#include "support.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "vekt.h"

namespace {

using dorntest::Lines;

struct Vekt {
    decltype(&vekt_insmod) insmod = nullptr;
    decltype(&vekt_rmmod) rmmod = nullptr;
    decltype(&vekt_getInterfaceList) get = nullptr;
    decltype(&vekt_deleteInterfaceList) del = nullptr;
};

const Vekt &real() {
    static const Vekt v = [] {
        Vekt r;
        void *h = dlopen("libvekt.so.1", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) return r;
        r.insmod = reinterpret_cast<decltype(r.insmod)>(dlsym(h, "vekt_insmod"));
        r.rmmod = reinterpret_cast<decltype(r.rmmod)>(dlsym(h, "vekt_rmmod"));
        r.get = reinterpret_cast<decltype(r.get)>(dlsym(h, "vekt_getInterfaceList"));
        r.del = reinterpret_cast<decltype(r.del)>(dlsym(h, "vekt_deleteInterfaceList"));
        return r;
    }();
    return v;
}

const char *link_field(const void *entry) { return static_cast<const char *>(entry) + VEKT_IF_LINK_OFFSET; }

const char *next(const char *link) {
    const char *p = nullptr;
    memcpy(&p, link, sizeof p);
    return p;
}

// "NAME TYPE FLAG" of every entry, walked as the bring-up walks it.
Lines walk(VektIfList list) {
    Lines out;
    const char *head = link_field(list);
    size_t guard = 0;
    for (const char *l = next(head); l != head && guard < 100; l = next(l), ++guard) {
        const char *e = l - VEKT_IF_LINK_OFFSET;
        out.push_back(std::string(e + VEKT_IF_NAME_OFFSET) + " " + (e + VEKT_IF_TYPE_OFFSET) + " " +
                      (e + VEKT_IF_FLAG_OFFSET));
    }
    return out;
}

struct VektTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        ASSERT_NE(real().get, nullptr) << "libvekt.so.1 cannot be loaded: " << dlerror();
        char tmpl[] = "/tmp/vekt_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("VEKT_PORTS", (dir + "/ports").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VEKT_PORTS");
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    void ports(const std::string &text) const { std::ofstream(dir + "/ports") << text; }
    // 0 and the entries, or the failure code.
    std::pair<int, Lines> list() const {
        VektIfList l = nullptr;
        const int rc = real().get(&l, 0, 0);
        Lines entries;
        if (rc == 0) entries = walk(l);
        EXPECT_EQ(rc == 0, l != nullptr);
        real().del(&l);
        EXPECT_EQ(l, nullptr);
        return {rc, entries};
    }
};

// ------------------------------------------------------------------ port list

TEST_F(VektTest, PortListGivesItsLinesInOrder) {
    ports("# front panel, port order\n"
          "eth0_4 ETH true\n"
          "\n"
          "   wlan0\tWIFI  false\r\n"
          "eth0_1 ETH true");  // no newline at the end
    EXPECT_EQ(list(), (std::pair<int, Lines> {0, {"eth0_4 ETH true", "wlan0 WIFI false", "eth0_1 ETH true"}}));
}

TEST_F(VektTest, ListIsCircularWithTheFixedOffsets) {
    ports("a ETH true\nb X y\n");
    VektIfList l = nullptr;
    ASSERT_EQ(real().get(&l, 0, 0), 0);
    const char *head = link_field(l);
    const char *first = next(head);
    const char *second = next(first);
    EXPECT_EQ(next(second), head);
    const char *e1 = first - VEKT_IF_LINK_OFFSET;
    EXPECT_STREQ(e1 + 2048, "a");
    EXPECT_STREQ(e1 + 12288, "ETH");
    EXPECT_STREQ(e1 + 16384, "true");
    EXPECT_STREQ(second - 22528 + 2048, "b");
    real().del(&l);

    ports("# nothing listed\n");
    ASSERT_EQ(real().get(&l, 0, 0), 0);
    EXPECT_EQ(next(link_field(l)), link_field(l));  // empty: the head links to itself
    real().del(&l);
}

TEST_F(VektTest, MalformedPortListsAreRefused) {
    const char *bad[] = {"a ETH\n", "a ETH true extra\n", "ok ETH true\nb\n"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        ports(text);
        EXPECT_EQ(list().first, -EINVAL);
    }
    ports(std::string(600, 'x') + " ETH true\n");
    EXPECT_EQ(list().first, -EINVAL);
}

TEST_F(VektTest, ArgumentsAreChecked) {
    ports("a ETH true\n");
    EXPECT_EQ(real().get(nullptr, 0, 0), -EINVAL);
    VektIfList l = nullptr;
    EXPECT_EQ(real().get(&l, 1, 0), -EINVAL);
    EXPECT_EQ(real().get(&l, 0, 1), -EINVAL);
    EXPECT_EQ(l, nullptr);
    // A handle that already holds a list is not overwritten.
    ASSERT_EQ(real().get(&l, 0, 0), 0);
    VektIfList held = l;
    EXPECT_EQ(real().get(&l, 0, 0), -EINVAL);
    EXPECT_EQ(l, held);
    EXPECT_EQ(real().del(&l), 0);
    EXPECT_EQ(real().del(&l), 0);  // still null: nothing to release
    EXPECT_EQ(real().del(nullptr), -EINVAL);
}

// ------------------------------------------------------------------ on the simulated gateway
// (the paths stay under the gateway's prefixes: the shim hands a failing
// call elsewhere back with a stale errno)

TEST_F(VektTest, AnUnreadablePortListIsAFailureNotAFallback) {
    sim::Sandbox sb;
    sb.write("/opt/osmira/etc/not_a_dir", "");
    setenv("VEKT_PORTS", "/opt/osmira/etc/not_a_dir/ports", 1);
    EXPECT_EQ(list().first, -ENOTDIR);
}

TEST_F(VektTest, DefaultPortListLivesUnderTheFirmwareTree) {
    sim::Sandbox sb;
    unsetenv("VEKT_PORTS");
    sb.write("/opt/osmira/etc/vekt_ports", "eth1 ETH true\n");
    EXPECT_EQ(list(), (std::pair<int, Lines> {0, {"eth1 ETH true"}}));
}

TEST_F(VektTest, WithoutAPortListTheLiveInterfacesAreListedUnflagged) {
    sim::Sandbox sb;
    unsetenv("VEKT_PORTS");  // the default one, absent from the sandbox
    sb.write("/sys/class/net/eth1/type", "1\n");
    sb.write("/sys/class/net/eth0_1/type", "1\n");
    sb.write("/sys/class/net/lo/type", "772\n");
    sb.write("/sys/class/net/wlan0/type", "801\n");
    EXPECT_EQ(list(), (std::pair<int, Lines> {0,
                                              {"eth0_1 ETH false", "eth0_2 OTHER false", "eth0_3 OTHER false",
                                               "eth0_4 OTHER false", "eth1 ETH false", "lo LOOPBACK false",
                                               "wlan0 OTHER false"}}));
    sb.remove("/sys/class/net");
    EXPECT_EQ(list().first, -ENOENT);
}

Lines module_opens(const sim::Sandbox &sb) {
    Lines out;
    for (const auto &e : sb.events("open"))
        if (e.fields.at(0).rfind("/lib/modules/", 0) == 0) out.push_back(e.fields.at(0));
    return out;
}

TEST_F(VektTest, ModuleFilesAreFoundByBareOrKoName) {
    sim::Sandbox sb;
    sb.write("/lib/modules/5.4.0/l2nat.ko", "not a module");
    for (const char *name : {"l2nat", "l2nat.ko"}) {
        SCOPED_TRACE(name);
        sb.clear_events();
        const int rc = real().insmod(name, "x=1");
        // The kernel refuses the file; what matters is that it got it.
        EXPECT_LT(rc, 0);
        EXPECT_NE(rc, -ENOENT);
        EXPECT_NE(rc, -EINVAL);
        EXPECT_EQ(module_opens(sb), (Lines {"/lib/modules/5.4.0/l2nat.ko"}));
    }

    // The running kernel's directory comes first.
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    const std::string mine = std::string("/lib/modules/") + u.release + "/l2nat.ko";
    sb.write(mine, "not a module either");
    sb.clear_events();
    EXPECT_LT(real().insmod("l2nat", nullptr), 0);
    EXPECT_EQ(module_opens(sb), (Lines {mine}));

    sb.clear_events();
    EXPECT_EQ(real().insmod("no_such_module", nullptr), -ENOENT);
}

// The .ko files opened under /lib/modules, modules.dep left out.
Lines ko_opens(const sim::Sandbox &sb) {
    Lines out;
    for (const auto &p : module_opens(sb))
        if (p.size() > 3 && p.compare(p.size() - 3, 3, ".ko") == 0) out.push_back(p);
    return out;
}

std::string running_kernel_dir() {
    struct utsname u {};
    if (uname(&u) != 0) return "/lib/modules/unknown/";
    return std::string("/lib/modules/") + u.release + "/";
}

// The path the module `name` is looked up at, "" when none was opened; the
// kernel refuses these files, what counts is which one it got.
std::string found(const sim::Sandbox &sb, const char *name) {
    const int rc = real().insmod(name, nullptr);
    EXPECT_NE(rc, 0) << name;
    const Lines opens = ko_opens(sb);
    if (opens.empty()) {
        EXPECT_EQ(rc, -ENOENT) << name;
        return "";
    }
    EXPECT_EQ(opens.size(), 1u) << name;
    return opens.back();
}

TEST_F(VektTest, ModulesAreFoundThroughTheRunningKernelsModulesDep) {
    sim::Sandbox sb;
    const std::string dir = running_kernel_dir();
    const std::string timer = dir + "kernel/drivers/leds/trigger/ledtrig-timer.ko";
    const std::string l2nat = dir + "extra/l2nat.ko";
    const std::string abs = dir + "updates/dkms/abs_mod.ko";
    // A dependency list longer than any line buffer, naming modules in pieces.
    std::string deps;
    for (int i = 0; deps.size() < 9000; ++i) deps += " kernel/x/ledtrig-timer.ko kernel/y/mod" + std::to_string(i) + ".ko";
    sb.write(dir + "modules.dep",
             "kernel/net/big.ko:" + deps + "\n" +
             "kernel/drivers/leds/trigger/ledtrig-timer.ko:\n"
             "kernel/drivers/leds/trigger/ledtrig-heartbeat.ko.xz:\n"
             "kernel/drivers/net/gone.ko:\n"
             "kernel/drivers/leds/ledtrig.ko:\n"
             "extra/l2nat.ko: kernel/net/big.ko\n" +
             abs + ":\n");
    for (const auto &f : {timer, l2nat, abs, dir + "kernel/drivers/leds/ledtrig.ko"}) sb.write(f, "not a module");
    sb.write(dir + "l2nat.ko", "flat copy, not the listed one");
    sb.write(dir + "ledtrig-heartbeat.ko", "flat, uncompressed");
    sb.write("/lib/modules/0.0.1/kernel/gone.ko", "another kernel's");
    sb.write("/lib/modules/0.0.1/modules.dep", "kernel/gone.ko:\n");
    // Another kernel's flat files: the first directory in name order that has one.
    sb.write("/lib/modules/0.0.1/other.ko", "a later kernel's");
    sb.write("/lib/modules/0.0.0/other.ko", "the first in name order");
    sb.write("/lib/modules/.hidden/other.ko", "not a directory the wildcard matches");

    struct Case {
        const char *name;
        std::string path;  // "" when nothing is found
    } cases[] = {
        // Any depth, '-' and '_' the same, bare or ".ko".
        {"ledtrig-timer", timer},
        {"ledtrig_timer", timer},
        {"ledtrig_timer.ko", timer},
        {"ledtrig", dir + "kernel/drivers/leds/ledtrig.ko"},  // a name is matched whole
        {"l2nat", l2nat},                                   // the listed file before a flat one
        {"abs_mod", abs},                                   // depmod of old wrote absolute paths
        // Compressed or missing: the flat look-up of before.
        {"ledtrig-heartbeat", dir + "ledtrig-heartbeat.ko"},
        {"gone", ""},  // and only the running kernel's modules.dep counts
        {"big", ""},
        {"mod3", ""},  // a dependency is not an entry
        {"other", "/lib/modules/0.0.0/other.ko"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb.clear_events();
        EXPECT_EQ(found(sb, c.name), c.path);
    }
}

TEST_F(VektTest, WithoutModulesDepTheFlatLookUpRemains) {
    sim::Sandbox sb;
    const std::string dir = running_kernel_dir();
    sb.write(dir + "kernel/drivers/deep.ko", "not a module");
    sb.write("/lib/modules/5.4.0/flat.ko", "not a module");
    sb.clear_events();
    EXPECT_EQ(found(sb, "deep"), "");
    sb.clear_events();
    EXPECT_EQ(found(sb, "flat"), "/lib/modules/5.4.0/flat.ko");
    // An unreadable modules.dep is no modules.dep.
    sb.mkdir(dir + "modules.dep");
    sb.clear_events();
    EXPECT_EQ(found(sb, "flat"), "/lib/modules/5.4.0/flat.ko");
}

TEST_F(VektTest, ModuleNamesThatCouldLeaveTheModulesTreeAreRefused) {
    sim::Sandbox sb;
    const std::string longname(300, 'm');
    const char *bad[] = {"", ".ko", "a/b", "../5.4.0/l2nat", "l2na*", "l2na?", "[l]2nat", "l2 nat", longname.c_str()};
    for (const char *name : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(real().insmod(name, nullptr), -EINVAL);
        EXPECT_EQ(real().rmmod(name, 0), -EINVAL);
    }
    EXPECT_EQ(real().insmod(nullptr, nullptr), -EINVAL);
    EXPECT_EQ(real().rmmod(nullptr, 0), -EINVAL);
    EXPECT_TRUE(module_opens(sb).empty());
}

TEST_F(VektTest, RemovalTakesNoFlagsAndReportsTheKernelsAnswer) {
    EXPECT_EQ(real().rmmod("vekt_test_absent", 1), -EINVAL);
    const int rc = real().rmmod("vekt_test_absent", 0);
    EXPECT_TRUE(rc == -ENOENT || rc == -EPERM || rc == -ENOSYS) << rc;
}

}  // namespace
