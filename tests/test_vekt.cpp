// The real libvekt: the port list and its fixed layout, the live-interface
// fallback, module file look-up and the argument checks. The simulator's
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
