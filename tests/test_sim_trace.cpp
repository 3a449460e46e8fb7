// The simulator's live trace: what the shim writes to the descriptor
// dornsim hands it, as text and as JSON, in order with the program's own
// output, and never to a descriptor that has become another file.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "drivers.h"
#include "support.h"

namespace {

// The value dornsim puts in DORNSIM_TRACE for a descriptor.
std::string trace_env(int fd, const char *format) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "";
    return std::to_string(fd) + ":" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + ":" + format;
}

struct TraceTest : ::testing::Test {
    sim::Sandbox sb;
    std::string file = sb.root() + "/trace.out";  // inside the sandbox root: never redirected
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    void trace_to(int target, const char *format) { setenv("DORNSIM_TRACE", trace_env(target, format).c_str(), 1); }
    void TearDown() override {
        unsetenv("DORNSIM_TRACE");
        if (fd >= 0) close(fd);
    }
    std::string trace() const { return dorntest::read_file(file); }

    // A few effects: a file write, an offload request and an unknown one, a log line.
    void effects() {
        const int out = open("/opt/osmira/config/x", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        ASSERT_EQ(write(out, "a\tb", 3), 3);
        close(out);
        const int dev = open(DORN_OFL_DEVICE, O_RDWR | O_CLOEXEC);
        ASSERT_GE(dev, 0);
        OFLIfInfo_t info;
        memset(&info, 0, sizeof info);
        strcpy(info.caIntfName, "eth0_2");
        info.nWanFlag = 1;
        EXPECT_EQ(ioctl(dev, OFL_CMD_ADD_WAN_IF, &info), 0);
        char small[4] = {};
        EXPECT_EQ(ioctl(dev, 0x7fff70ffu, small), -1);
        close(dev);
        syslog(LOG_ERR, "x %d\n", 1);
    }
};

TEST_F(TraceTest, TextLinesForTheEffectsAReaderCaresAbout) {
    ASSERT_GE(fd, 0);
    trace_to(fd, "text");
    effects();
    EXPECT_EQ(trace(),
              "  write   /opt/osmira/config/x \"a\\tb\"\n"
              "  ioctl   qel_ofl OFL_CMD_ADD_WAN_IF -> 0\n"
              "            caIntfName=\"eth0_2\" nWanFlag=1 bLanFlag=0 caIntfName2=\"\"\n"
              "  ioctl   qel_ofl 0x7fff70ff -> -1  FAILED (ENOTTY: " + std::string(strerror(ENOTTY)) + ")\n"
              "  syslog  <3> x 1\n");
}

TEST_F(TraceTest, JsonOneObjectPerEvent) {
    ASSERT_GE(fd, 0);
    trace_to(fd, "json");
    effects();
    const std::string pid = std::to_string(getpid());
    const std::string t = trace();
    const std::string want[] = {
        "{\"kind\":\"open\",\"pid\":" + pid + ",\"path\":\"/opt/osmira/config/x\",\"flags\":\"0x",
        "{\"kind\":\"write\",\"pid\":" + pid + ",\"path\":\"/opt/osmira/config/x\",\"data\":\"a\\tb\"}\n",
        "{\"kind\":\"ioctl\",\"pid\":" + pid +
            ",\"device\":\"qel_ofl\",\"request\":\"0x80407011\",\"result\":0,\"name\":\"OFL_CMD_ADD_WAN_IF\","
            "\"record\":{\"caIntfName\":\"eth0_2\",\"nWanFlag\":1,\"bLanFlag\":0,\"caIntfName2\":\"\"},\"bytes\":\"6574",
        "{\"kind\":\"ioctl\",\"pid\":" + pid + ",\"device\":\"qel_ofl\",\"request\":\"0x7fff70ff\",\"result\":-1,\"errno\":\"ENOTTY\",\"bytes\":\"\"}\n",
        "{\"kind\":\"syslog\",\"pid\":" + pid + ",\"priority\":3,\"text\":\"x 1\\n\"}\n",
    };
    size_t at = 0;
    for (const std::string &w : want) {
        const size_t found = t.find(w, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << w << "\nin:\n" << t;
        at = found + w.size();
    }
    size_t lines = 0;
    for (size_t s = 0; s < t.size(); ++lines) {
        const size_t e = t.find('\n', s);
        ASSERT_NE(e, std::string::npos);
        EXPECT_EQ(t[s], '{');
        EXPECT_EQ(t[e - 1], '}');
        s = e + 1;
    }
    EXPECT_EQ(lines, sb.events().size());
}

// A lock waited for in short polls is one pause with its total time and
// count; a pause on its own stays one line; a run still held at the end is
// written then.
TEST_F(TraceTest, PausesInARowAreOneLine) {
    ASSERT_GE(fd, 0);
    for (const char *format : {"text", "json"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(ftruncate(fd, 0), 0);
        trace_to(fd, format);
        usleep(250000);
        syslog(LOG_ERR, "between\n");
        struct timespec tick {};
        for (int i = 0; i < 3; ++i) {
            clock_gettime(CLOCK_MONOTONIC, &tick);
            tick.tv_nsec += 10 * 1000 * 1000;
            if (tick.tv_nsec >= 1000000000) {
                tick.tv_nsec -= 1000000000;
                ++tick.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
        }
        syslog(LOG_ERR, "after\n");
        const std::string t = trace();
        const std::string pid = std::to_string(getpid());
        if (std::strcmp(format, "text") == 0) {
            EXPECT_NE(t.find("  pause   0.250 s\n  syslog  <3> between\n  pause   0.0"), std::string::npos) << t;
            EXPECT_NE(t.find(" s (3 pauses)\n  syslog  <3> after\n"), std::string::npos) << t;
        } else {
            EXPECT_NE(t.find("{\"kind\":\"sleep\",\"pid\":" + pid + ",\"microseconds\":250000}\n"), std::string::npos) << t;
            EXPECT_NE(t.find(",\"pauses\":3}\n{\"kind\":\"syslog\""), std::string::npos) << t;
        }
        EXPECT_EQ(sb.events("sleep").size(), 4u);  // the event log keeps each one
        sb.clear_events();
    }
}

// Two descriptors (the live text trace and the JSON one a page is made
// from) each get every line, a run of pauses in both; one that has become
// another file is skipped without costing the other its lines.
TEST_F(TraceTest, TwoTargetsEachGetEveryLine) {
    ASSERT_GE(fd, 0);
    const std::string json_file = sb.root() + "/trace.json";
    const int json = open(json_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(json, 0);
    for (const bool stale_first : {false, true}) {
        SCOPED_TRACE(stale_first ? "the first one stale" : "both good");
        for (const int f : {fd, json}) {
            ASSERT_EQ(ftruncate(f, 0), 0);
            ASSERT_EQ(lseek(f, 0, SEEK_SET), 0);
        }
        std::string first = trace_env(fd, "text");
        // A stale target: the numbers of another file.
        if (stale_first) first = trace_env(fd, "text").replace(0, std::to_string(fd).size(), std::to_string(json));
        setenv("DORNSIM_TRACE", (first + "," + trace_env(json, "json")).c_str(), 1);
        usleep(1000);
        usleep(2000);
        syslog(LOG_ERR, "both\n");
        const std::string pid = std::to_string(getpid());
        EXPECT_EQ(trace(), stale_first ? "" : "  pause   0.003 s (2 pauses)\n  syslog  <3> both\n");
        EXPECT_EQ(dorntest::read_file(json_file), "{\"kind\":\"sleep\",\"pid\":" + pid +
                                                      ",\"microseconds\":3000,\"pauses\":2}\n{\"kind\":\"syslog\",\"pid\":" +
                                                      pid + ",\"priority\":3,\"text\":\"both\\n\"}\n");
    }
    close(json);
}

// A failed write shows the bytes it tried; a failed sync or close is a line.
TEST_F(TraceTest, FailedWritesSyncsAndClosesShow) {
    ASSERT_GE(fd, 0);
    trace_to(fd, "text");
    const std::string f = "/opt/osmira/config/z";
    sb.set("fault.write." + f, "ENOSPC");
    sb.set("fault.fsync." + f, "EIO");
    sb.set("fault.close." + f, "EIO");
    const int out = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    EXPECT_EQ(write(out, "tried", 5), -1);
    EXPECT_EQ(fsync(out), -1);
    EXPECT_EQ(close(out), -1);
    const std::string eio = std::string(strerror(EIO));
    EXPECT_EQ(trace(), "  write   " + f + " \"tried\"  FAILED (ENOSPC: " + strerror(ENOSPC) + ")\n" +
                           "  fsync   " + f + "  FAILED (EIO: " + eio + ")\n" +
                           "  close   " + f + "  FAILED (EIO: " + eio + ")\n");
}

// What the program printed before an effect reaches the shared file first,
// even while its standard output is fully buffered.
TEST_F(TraceTest, ProgramOutputBeforeTheEffectComesFirst) {
    sim::StdoutCapture cap;
    trace_to(1, "text");
    std::printf("one\n");
    const int out = open("/opt/osmira/config/y", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, "b", 1), 1);
    close(out);
    std::printf("two\n");
    unsetenv("DORNSIM_TRACE");
    EXPECT_EQ(cap.text(), "one\n  write   /opt/osmira/config/y \"b\"\ntwo\n");
}

// A program may close the descriptor and reuse its number for a file of
// its own: the trace is then dropped, not written into that file.
TEST_F(TraceTest, NotIntoADescriptorThatIsAnotherFileNow) {
    ASSERT_GE(fd, 0);
    trace_to(fd, "text");
    const std::string number = std::to_string(fd);
    close(fd);
    const std::string other = sb.root() + "/program.own";
    fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(std::to_string(fd), number);  // the number came back
    effects();
    EXPECT_EQ(dorntest::read_file(other), "");
    EXPECT_FALSE(sb.events("ioctl").empty());  // still recorded in the event log
}

}  // namespace
