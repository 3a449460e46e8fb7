// The system configuration file: the written bytes, the reader's wider
// format, failures that must leave the old file alone, and a writer killed
// at random points.
#include "support.h"
#include "unreadable_read.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <random>

namespace {
// Set by a test: every realloc fails, as on a gateway out of memory.
std::atomic<bool> g_realloc_fails {false};
}  // namespace

extern "C" void *realloc(void *p, size_t n) {
    using Fn = void *(*)(void *, size_t);
    static const auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "realloc"));
    if (g_realloc_fails) {
        errno = ENOMEM;
        return nullptr;
    }
    return next(p, n);
}

namespace {

using dorntest::Lines;

// These tests hand SysSet, SysGet and SysUpdate no path, so this must be the path those functions
// use themselves. The fault keys and expected log lines below spell it out again, and a change
// here has to be made there too.
constexpr const char *kPath = "/opt/osmira/config/syscfg.cfg";
constexpr const char *kTmp = "/opt/osmira/config/syscfg.cfg.tmp";

// An array and not a pointer, because ShortWritesStillGiveTheWholeFile takes its length with
// sizeof. The seven lines are 86 bytes without the terminator.
const char kExample[] =
    "primarywan=1\nsecondarywan=2\nsecActivewan=0\nqosEnable=1\nipv6Ena=1\nwanlteEna=0\nwanphy=3\n";

using dorntest::same;
using dorntest::show;

struct SysCfgTest : dorntest::SimTest {};

// ------------------------------------------------------------------ writing

TEST_F(SysCfgTest, WritesTheSevenLinesAndReadsThemBack) {
    // The numbers go out as they are, but switches come back only as 0 or 1, so `back` can differ
    // from `in`. In the second case secActivewan 255, qosEnable 2 and wanlteEna 128 are written in
    // full and each read back as 1, while -7, INT32_MIN and INT32_MAX survive unchanged.
    struct Case {
        SysCfg_t in;
        const char *text;
        SysCfg_t back;  // switches read back as 0 or 1
    } cases[] = {
        {{1, 2, 0, 1, 1, 0, 3}, kExample, {1, 2, 0, 1, 1, 0, 3}},
        {{-7, INT32_MIN, 255, 2, 0, 128, INT32_MAX},
         "primarywan=-7\nsecondarywan=-2147483648\nsecActivewan=255\nqosEnable=2\nipv6Ena=0\nwanlteEna=128\n"
         "wanphy=2147483647\n",
         {-7, INT32_MIN, 1, 1, 0, 1, INT32_MAX}},
        {{0, 0, 0, 0, 0, 0, 0},
         "primarywan=0\nsecondarywan=0\nsecActivewan=0\nqosEnable=0\nipv6Ena=0\nwanlteEna=0\nwanphy=0\n",
         {0, 0, 0, 0, 0, 0, 0}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(SysSet(&c.in), 0);
        EXPECT_EQ(sb.read(kPath), c.text);
        EXPECT_EQ(dorntest::temps_left(sb, kPath), Lines{});
        // None of these values is expected in any case, so a field that SysGet leaves unset shows
        // up in the comparison.
        SysCfg_t got = {99, 98, 97, 96, 95, 94, 93};
        EXPECT_EQ(SysGet(&got), 0);
        EXPECT_TRUE(same(got, c.back)) << show(got);
    }
    EXPECT_EQ(log(), Lines{});
}

TEST_F(SysCfgTest, ReplacesTheFileThroughATemporaryFileBesideIt) {
    sb.write(kPath, "old content that is longer than the new one ..........................................\n");
    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    ASSERT_EQ(SysSet(&cfg), 0);
    EXPECT_EQ(sb.read(kPath), kExample);
    // All seven lines in one write to the temporary file, which is then renamed over the file.
    EXPECT_EQ(dorntest::temp_writes(sb, kPath), std::vector<std::string>{kExample});
    // With no write to the final path, its content changes only through the rename. A reader then
    // finds either the old record or the new one and no mixture.
    EXPECT_EQ(sb.writes(kPath), std::vector<std::string>{});
    const auto renames = sb.events("rename");
    // An ASSERT, since the lines below index the first element. The event's fields are the source,
    // then the destination.
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(dorntest::stem_of(renames[0].fields.at(0)), kTmp);
    EXPECT_EQ(renames[0].fields.at(1), kPath);
}

// Every step whose failure loses the write fails the call, with an ERROR
// line naming the file and the error; the old file stays as it was (a
// failed directory sync comes after the rename: the new record is in place
// but may not survive a power cut, so the call still fails).
TEST_F(SysCfgTest, AFailedWriteFailsTheCallWithItsErrorLine) {
    const std::string old = "primarywan=5\n# kept\nwanphy=9";
    const std::string error = "3 SysSet:/opt/osmira/config/syscfg.cfg not saved: ";
    struct Fault {
        const char *key;
        const char *value;
        std::string line;
        bool replaced;
    } faults[] = {
        {"fault.open./opt/osmira/config/syscfg.cfg.tmp", "13", error + "creating a temporary file: Permission denied\n", false},
        {"fault.write./opt/osmira/config/syscfg.cfg.tmp", "28", error + "write: No space left on device\n", false},
        {"fault.write./opt/osmira/config/syscfg.cfg.tmp", "5", error + "write: Input/output error\n", false},
        {"fault.fsync./opt/osmira/config/syscfg.cfg.tmp", "5", error + "fsync: Input/output error\n", false},
        {"fault.close./opt/osmira/config/syscfg.cfg.tmp", "5", error + "close: Input/output error\n", false},
        {"fault.rename./opt/osmira/config/syscfg.cfg", "5", error + "rename: Input/output error\n", false},
        {"fault.fsync./opt/osmira/config", "30", error + "directory fsync: Read-only file system\n", true},
    };
    for (const auto &f : faults) {
        SCOPED_TRACE(std::string(f.key) + "=" + f.value);
        sb.write(kPath, old);
        sb.set(f.key, f.value);
        sb.clear_events();
        SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
        errno = 0;
        EXPECT_EQ(SysSet(&cfg), SYSCFG_ERR_OPEN);
        EXPECT_EQ(errno, atoi(f.value));  // the failed call's, whatever was logged after it
        sb.unset(f.key);
        EXPECT_EQ(sb.read(kPath), f.replaced ? std::string(kExample) : old);
        EXPECT_EQ(dorntest::temps_left(sb, kPath), Lines{});
        EXPECT_EQ(log(), Lines{f.line});
    }
}

// A write() that takes only part of the bytes is continued where it stopped.
TEST_F(SysCfgTest, ShortWritesStillGiveTheWholeFile) {
    sb.set("short.write./opt/osmira/config/syscfg.cfg.tmp", "5");
    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    ASSERT_EQ(SysSet(&cfg), 0);
    EXPECT_EQ(sb.read(kPath), kExample);
    const auto pieces = dorntest::temp_writes(sb, kPath);
    // Rounded-up division: 86 bytes at 5 a write are (86 + 4) / 5 = 18 pieces, seventeen full ones
    // and a last one of a single byte. More pieces would mean bytes sent twice, fewer a lost tail.
    EXPECT_EQ(pieces.size(), (sizeof kExample - 1 + 4) / 5);
    for (const auto &p : pieces) EXPECT_LE(p.size(), 5u);
    EXPECT_EQ(log(), Lines{});
}

// A record the file already holds is not written again: no temporary file,
// no rename, nothing on the flash; a change is written.
TEST_F(SysCfgTest, AnUnchangedRecordWritesNothing) {
    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    ASSERT_EQ(SysSet(&cfg), 0);
    // Forgets the first call's own write and rename, so that the zero counts below are about the
    // repeated calls only.
    sb.clear_events();
    EXPECT_EQ(SysSet(&cfg), 0);
    EXPECT_EQ(SysUpdate(&cfg, SYSCFG_FIELDS_ALL), 0);
    EXPECT_EQ(sb.events("rename").size(), 0u);
    EXPECT_EQ(dorntest::temp_writes(sb, kPath), Lines{});
    EXPECT_EQ(sb.read(kPath), kExample);
    // The same values in another form are a change: the file becomes what SysSet writes.
    sb.write(kPath, "wanphy=3\nprimarywan=1\nsecondarywan=2\nqosEnable=1\nipv6Ena=1\n");
    // The file lacks secActivewan and wanlteEna, which SysUpdate would take as 0, and has its
    // lines in another order. The record is the same, yet it is written, so the test for
    // "unchanged" has to look at the file's text and not just at the parsed values.
    EXPECT_EQ(SysSet(&cfg), 0);
    EXPECT_EQ(sb.read(kPath), kExample);
    EXPECT_EQ(log(), Lines{});
}

// The no-change shortcut compares the whole file: the record followed by
// more lines is rewritten, so the reader then finds what was written.
TEST_F(SysCfgTest, TheRecordFollowedByMoreLinesIsRewritten) {
    const std::string trailing = std::string(kExample) + "primarywan=9\n";
    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "SysSet" : "SysUpdate");
        sb.write(kPath, trailing);
        EXPECT_EQ(whole ? SysSet(&cfg) : SysUpdate(&cfg, SYSCFG_FIELD_PRIMARYWAN), 0);
        EXPECT_EQ(sb.read(kPath), kExample);
        SysCfg_t got {};
        EXPECT_EQ(SysGet(&got), 0);
        EXPECT_EQ(got.primarywan, 1);
    }
    EXPECT_EQ(log(), Lines{});
}

// A file SysSet may not read is replaced all the same, looked at once under
// the lock it holds for the whole update.
TEST_F(SysCfgTest, SysSetLooksAtAFileItCannotReadUnderItsLock) {
    const std::string path = kPath;
    sb.write(kPath, "primarywan=5\n");
    sb.set("fault.open." + path, "13");
    sb.set("fault.open." + path + ".tmp", "0");  // the file alone, not its temporary file
    sb.clear_events();
    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    EXPECT_EQ(SysSet(&cfg), 0);
    sb.unset("fault.open." + path);
    sb.unset("fault.open." + path + ".tmp");
    EXPECT_EQ(sb.read(kPath), kExample);
    Lines opens;
    for (const auto &e : sb.events("open"))
        if (e.fields.at(0).rfind(path, 0) == 0) opens.push_back(e.fields.at(0));
    EXPECT_EQ(opens, (Lines{path + ".lock", path, path + ".tmp"}));
    EXPECT_EQ(log(), Lines{});
}

// A line SysGet cannot have (a read error, no memory to grow its buffer)
// fails the read: never a record short of the file's later lines reported
// as read to its end.
TEST_F(SysCfgTest, ALineThatCannotBeReadFailsTheRead) {
    sb.write(kPath, "primarywan=7\n# " + std::string(100, 'x') + "\nwanphy=9\n");
    struct stat st {};
    ASSERT_EQ(stat(sb.host(kPath).c_str(), &st), 0);
    struct Case {
        const char *what;
        int error;
        const char *line;
    } cases[] = {
        {"a read error", EIO, "3 SysGet:/opt/osmira/config/syscfg.cfg cannot be read to its end: Input/output error\n"},
        {"no memory to grow", ENOMEM, "3 SysGet:/opt/osmira/config/syscfg.cfg cannot be read to its end: Cannot allocate memory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sb.clear_events();
        SysCfg_t got = {4, 4, 4, 4, 4, 4, 4};
        g_unreadable = c.error == EIO ? st.st_ino : 0;
        g_realloc_fails = c.error == ENOMEM;
        errno = 0;
        const int rc = SysGet(&got);
        const int e = errno;
        g_unreadable = 0;
        g_realloc_fails = false;
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(e, c.error);
        EXPECT_TRUE(same(got, SysCfg_t{4, 4, 4, 4, 4, 4, 4})) << show(got);
        EXPECT_EQ(log(), Lines{c.line});
        EXPECT_EQ(SysGet(&got), 0);
        EXPECT_TRUE(same(got, SysCfg_t{7, 4, 4, 4, 4, 4, 9})) << show(got);
    }
}

// SysUpdate changes the named fields and keeps the others as the file has them.
TEST_F(SysCfgTest, UpdateChangesOnlyTheNamedFields) {
    struct Case {
        const char *what;
        const char *before;  // nullptr: no file
        unsigned fields;
        std::string after;
    } cases[] = {
        {"one key of the example", kExample, SYSCFG_FIELD_WANPHY,
         "primarywan=1\nsecondarywan=2\nsecActivewan=0\nqosEnable=1\nipv6Ena=1\nwanlteEna=0\nwanphy=-9\n"},
        {"two keys, a switch kept as it reads", "secActivewan=7\nprimarywan=4\n",
         SYSCFG_FIELD_SECONDARYWAN | SYSCFG_FIELD_QOSENABLE,
         "primarywan=4\nsecondarywan=8\nsecActivewan=1\nqosEnable=2\nipv6Ena=0\nwanlteEna=0\nwanphy=0\n"},
        {"no file: the rest is 0", nullptr, SYSCFG_FIELD_PRIMARYWAN,
         "primarywan=6\nsecondarywan=0\nsecActivewan=0\nqosEnable=0\nipv6Ena=0\nwanlteEna=0\nwanphy=0\n"},
        {"bits beyond the seven are ignored", kExample, 0xffffff80u, kExample},
    };
    // One record serves all cases, and the mask decides which of its fields count. In the two-key
    // case 8 and 2 come from here, primarywan stays 4 rather than becoming 6, and the file's
    // secActivewan=7 is kept as it reads, which is 1. qosEnable is written as the given 2, because
    // only kept switches pass through the reader.
    const SysCfg_t values = {6, 8, 0, 2, 0, 0, -9};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The case without a file needs the previous case's file gone.
        sb.remove(kPath);
        if (c.before != nullptr) sb.write(kPath, c.before);
        EXPECT_EQ(SysUpdate(&values, c.fields), 0);
        EXPECT_EQ(sb.read(kPath), c.after);
    }
    // A file that cannot be read is left alone.
    sb.write(kPath, kExample);
    // A missing file counts as all zeros, but one that exists and cannot be opened must stop the
    // update. Going on would write 0 over the six fields that were not named.
    sb.set("fault.open./opt/osmira/config/syscfg.cfg", "13");
    EXPECT_EQ(SysUpdate(&values, SYSCFG_FIELD_WANPHY), -1);
    sb.unset("fault.open./opt/osmira/config/syscfg.cfg");
    EXPECT_EQ(sb.read(kPath), kExample);
    EXPECT_EQ(SysUpdate(nullptr, SYSCFG_FIELDS_ALL), -1);
}

// Two processes updating different keys at once keep both changes.
TEST_F(SysCfgTest, ConcurrentUpdatesOfDifferentKeysAreAllKept) {
    unsystem_dornLogLevel = 0;
    sb.set("sleep.real", "1");  // a waiter polls the lock in real time
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Both children start without a file, where unnamed fields are 0. The values trial + 1 and
        // trial + 2 are at least 1, so an update lost to the other process shows as a 0.
        sb.remove(kPath);
        pid_t kids[2];
        for (int k = 0; k < 2; ++k) {
            // Both children are started before either is waited for, so that their
            // read-change-write sequences can overlap.
            kids[k] = fork();
            ASSERT_GE(kids[k], 0);
            if (kids[k] == 0) {
                const SysCfg_t v = {trial + 1, 0, 0, 0, 0, 0, trial + 2};
                // _exit ends the child at once, without running the test program's exit handlers
                // or the remaining tests a second time. The exit status carries the result to the
                // parent.
                _exit(SysUpdate(&v, k == 0 ? SYSCFG_FIELD_PRIMARYWAN : SYSCFG_FIELD_WANPHY) == 0 ? 0 : 1);
            }
        }
        for (pid_t kid : kids) {
            int status = 0;
            ASSERT_EQ(waitpid(kid, &status, 0), kid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        SysCfg_t got {};
        ASSERT_EQ(SysGet(&got), 0);
        EXPECT_EQ(got.primarywan, trial + 1);
        EXPECT_EQ(got.wanphy, trial + 2);
    }
}

TEST_F(SysCfgTest, OpenFailuresAndNullRecords) {
    // No directory to write into: the open fails, the DEBUG line names the file.
    sb.remove("/opt/osmira/config");
    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    EXPECT_EQ(SysSet(&cfg), SYSCFG_ERR_OPEN);
    unsystem_dornLogLevel = 6;
    EXPECT_EQ(SysSet(&cfg), SYSCFG_ERR_OPEN);  // the DEBUG line is held back below level 7
    SysCfg_t got = cfg;
    EXPECT_EQ(SysGet(&got), -1);
    EXPECT_TRUE(same(got, cfg));
    EXPECT_EQ(log(), (Lines{"3 SysSet:/opt/osmira/config/syscfg.cfg not saved: opening its directory: No such file or directory\n",
                            "7 SysSet:dorn_sys_set open file /opt/osmira/config/syscfg.cfg failed!!\n",
                            "3 SysSet:/opt/osmira/config/syscfg.cfg not saved: opening its directory: No such file or directory\n",
                            "2 SysGet:File open error for /opt/osmira/config/syscfg.cfg!!!\n"}));

    sb.clear_events();
    sb.mkdir("/opt/osmira/config");
    EXPECT_EQ(SysSet(nullptr), SYSCFG_ERR_OPEN);
    EXPECT_FALSE(sb.exists(kPath));
    sb.write(kPath, kExample);
    EXPECT_EQ(SysGet(nullptr), -1);
    EXPECT_EQ(log(), Lines{});
}

TEST_F(SysCfgTest, AFileThatCannotBeReadToItsEndLeavesTheRecordAlone) {
    // A directory opens for reading but every read of it fails.
    sb.mkdir(kPath);
    // 4 is neither 0 nor a value a switch can read as, so clearing the record or filling it in
    // part would be noticed. An empty file is different: reading that succeeds.
    SysCfg_t got = {4, 4, 4, 4, 4, 4, 4};
    EXPECT_EQ(SysGet(&got), -1);
    EXPECT_TRUE(same(got, SysCfg_t{4, 4, 4, 4, 4, 4, 4})) << show(got);
}

// ------------------------------------------------------------------ reading

TEST_F(SysCfgTest, ReaderAcceptsTheWiderFormat) {
    // A key the file does not set keeps the caller's value, so each expected record is this one
    // with only the named keys changed. The numbers are not 0, which keeps "left alone" apart from
    // "read as 0".
    const SysCfg_t base = {11, 12, 1, 0, 1, 0, 17};
    // In the last two rows "wanphy=6" starts right after 80 characters ("#" and 79 x, or "foo="
    // and 76 y). A reader that took lines in pieces of that size would see it as a line of its own
    // and set wanphy to 6 instead of leaving 17. The secActivewan=0 after the long line must still
    // be read.
    struct Case {
        const char *what;
        std::string text;
        SysCfg_t want;
    } cases[] = {
        {"empty file", "", base},
        {"comment and blank line only", "# wanphy=5\n\n", base},
        {"lines in any order", "wanphy=3\nprimarywan=1\n", {1, 12, 1, 0, 1, 0, 3}},
        {"unknown keys are ignored", "foo=1\nwanphy2=4\nprimary=6\n", base},
        {"a repeated key takes its last value", "wanphy=1\nwanphy=2\nwanphy=3\n", {11, 12, 1, 0, 1, 0, 3}},
        {"leading equals signs are skipped", "==wanphy=5\n", {11, 12, 1, 0, 1, 0, 5}},
        {"a run of equals signs is one separator", "wanphy===6\n", {11, 12, 1, 0, 1, 0, 6}},
        {"the value ends at the next equals sign", "wanphy=7=8\n", {11, 12, 1, 0, 1, 0, 7}},
        {"a missing value reads as 0", "wanphy=\n", {11, 12, 1, 0, 1, 0, 0}},
        {"a line of equals signs only", "===\n=\n", base},
        {"a key without equals sign is ignored", "wanphy\n", base},
        {"keys are case-sensitive", "Wanphy=9\nPRIMARYWAN=9\n", base},
        {"no blanks around the key", " wanphy=9\nwanphy =9\n", base},
        {"atoi: blanks, sign, digits up to the first other character", "wanphy= -12abc\nprimarywan=+8\n",
         {8, 12, 1, 0, 1, 0, -12}},
        {"atoi: no digits", "secondarywan=abc\n", {11, 0, 1, 0, 1, 0, 17}},
        {"switches read as 1 or 0", "secActivewan=0\nqosEnable=2\nipv6Ena=x\nwanlteEna=-1\n", {11, 12, 0, 1, 0, 1, 17}},
        {"carriage return ends the value", "wanphy=4\r\n", {11, 12, 1, 0, 1, 0, 4}},
        {"last line without line feed", "primarywan=2\nwanphy=8", {2, 12, 1, 0, 1, 0, 8}},
        {"a bare key on the last line, without line feed, has an empty value", "wanphy", {11, 12, 1, 0, 1, 0, 0}},
        {"a long line is read whole", "primarywan=" + std::string(200, ' ') + "42\n", {42, 12, 1, 0, 1, 0, 17}},
        {"a long comment does not spill into a next line", "#" + std::string(79, 'x') + "wanphy=6\n", base},
        {"a long line's tail is no line of its own", "foo=" + std::string(76, 'y') + "wanphy=6\nsecActivewan=0\n",
         {11, 12, 0, 0, 1, 0, 17}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sb.write(kPath, c.text);
        SysCfg_t got = base;
        EXPECT_EQ(SysGet(&got), 0);
        EXPECT_TRUE(same(got, c.want)) << show(got) << " wanted " << show(c.want);
    }
    EXPECT_EQ(log(), Lines{});
}

// ------------------------------------------------------------------ crash safety

TEST_F(SysCfgTest, AWriterKilledAtRandomPointsNeverLeavesTheFileMissingEmptyOrPartial) {
    SysCfg_t a = {1, 2, 0, 1, 1, 0, 3};
    // Differs from `a` in every field and in the length of its text, so a cut or mixed file
    // matches neither of the two texts.
    SysCfg_t b = {-100000, 77, 255, 0, 255, 1, 123456};
    ASSERT_EQ(SysSet(&b), 0);
    const std::string text_a = kExample;
    const std::string text_b = sb.read(kPath);
    unsystem_dornLogLevel = 0;

    // The fixed seed gives the same delays on every run, but where in a write the kill lands still
    // depends on scheduling.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The child reports through this pipe once its first SysSet is done, so the random delay
        // is spent in the writing loop and not in starting the process.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            (void)close(ready[0]);
            (void)SysSet(&a);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            // The two records must alternate, because an unchanged one is not written. The file
            // holds `a` at this point, so the loop starts with `b` at i = 0.
            for (unsigned i = 0;; ++i) (void)SysSet((i & 1) != 0 ? &a : &b);
        }
        (void)close(ready[1]);
        char c;
        // The parent has closed its own write end, so if the child dies early this read returns 0
        // and fails the test instead of blocking.
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        (void)close(ready[0]);
        // Kill it somewhere in its loop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 3000);
        // A busy wait, as the delay is below 3 ms and a sleep could overshoot it.
        while (std::chrono::steady_clock::now() < until) {
        }
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string now = sb.read(kPath);
        // Only the final file is judged. A kill between creating the temporary file and renaming
        // it can leave that file behind, so leftovers are not checked here.
        EXPECT_TRUE(now == text_a || now == text_b) << "file holds: [" << now << "]";
    }
}

}  // namespace
