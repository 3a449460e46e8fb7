// The live trace: while DORNSIM_TRACE names a descriptor (dornsim passes
// its standard error or its --trace file), every event is written there at
// the moment it happens, as readable lines or as one JSON object a line.
// The program's own standard output is flushed first, so its console lines
// and the trace reach a shared terminal or file in the order they happened.
#include <sys/stat.h>
#include <unistd.h>

#include "gateway_facts.h"
#include "shim.h"

namespace shim {

namespace {

using dorn::facts::FieldType;
using dorn::facts::RecordField;
using dorn::facts::Request;

// "FD:DEV:INO:FORMAT"; the descriptor counts only while it is still the
// file dornsim handed over (a program may close it and reuse the number).
bool trace_target(int *fd, bool *json) {
    // An unset or empty variable means no trace, and trace() then returns before formatting
    // anything.
    const char *v = getenv("DORNSIM_TRACE");
    if (v == nullptr || *v == '\0') return false;
    char *end = nullptr;
    const long n = strtol(v, &end, 10);
    // Rejects text without leading digits, a missing colon and numbers outside 0 to 65535, so the
    // cast to int below cannot lose anything.
    if (end == v || *end != ':' || n < 0 || n > 65535) return false;
    const unsigned long long dev = strtoull(end + 1, &end, 10);
    if (*end != ':') return false;
    // For "2:45:1234:json" this reads inode 1234 and leaves end at the last colon. A missing or
    // different format is not an error: it selects readable lines.
    const unsigned long long ino = strtoull(end + 1, &end, 10);
    *json = *end == ':' && strcmp(end + 1, "json") == 0;
    struct stat st;
    if (fstat(static_cast<int>(n), &st) != 0 || st.st_dev != dev || st.st_ino != ino) return false;
    *fd = static_cast<int>(n);
    return true;
}

// ---------------------------------------------------------------- readable lines

void printable(Buf &b, const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Taken as unsigned so that bytes from 0x80 up pass the range test below and print as two
        // hex digits instead of a sign-extended value.
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch == '\n') b.add("\\n");
        else if (ch == '\t') b.add("\\t");
        else if (ch == 0x1b) b.add("\\e");
        else if (ch < 0x20 || ch >= 0x7f) b.addf("\\x%02x", ch);
        else b.addc(static_cast<char>(ch));
    }
}

void result_text(Buf &b, const char *num) {
    const long v = strtol(num, nullptr, 10);
    if (v == 0) b.add("ok");
    else if (v < 0) b.addf("failed %ld (%s)", v, strerror(static_cast<int>(-v)));
    else b.addf("failed %ld", v);
}

// Record fields read in the byte order of the program that sent them.
template <typename T>
T at(const unsigned char *d, size_t off) {
    T v;
    // Copied rather than read through a cast pointer, because a field's offset need not suit the
    // alignment of T.
    memcpy(&v, d + off, sizeof v);
    return v;
}

// Reads at f.offset without checking n, so callers first make sure the payload covers
// req.record_size. The json flag matters for two types: hex values gain quotes, since JSON has no
// hex numbers, and the zero test becomes true or false.
void field_value(Buf &b, const RecordField &f, const unsigned char *d, size_t n, bool json) {
    switch (f.type) {
    case FieldType::kHex32: b.addf(json ? "\"0x%08x\"" : "0x%08x", at<uint32_t>(d, f.offset)); break;
    case FieldType::kInt32: b.addf("%d", static_cast<int>(at<int32_t>(d, f.offset))); break;
    case FieldType::kU8: b.addf("%u", static_cast<unsigned>(d[f.offset])); break;
    case FieldType::kU32: b.addf("%u", static_cast<unsigned>(at<uint32_t>(d, f.offset))); break;
    case FieldType::kName16: {
        b.addc('"');
        const char *s = reinterpret_cast<const char *>(d + f.offset);
        // A name that fills all 16 bytes has no terminator, so the length is bounded.
        b.add(s, strnlen(s, 16));
        b.addc('"');
        break;
    }
    case FieldType::kAllZero: {
        bool zero = true;
        // This type looks at the whole payload of n bytes and ignores the field's offset.
        for (size_t i = 0; i < n; ++i) zero = zero && d[i] == 0;
        if (json) b.add(zero ? "true" : "false");
        else b.addf("%zu-byte buffer, %s", n, zero ? "all zero" : "NOT zero");
        break;
    }
    }
}

void decode_lines(Buf &b, const Request &req, const unsigned char *d, size_t n) {
    // A payload shorter than the record is not decoded at all; the ioctl line above it still
    // stands.
    if (n < req.record_size) return;
    for (size_t i = 0; i < req.field_count; ++i) {
        const RecordField &f = req.fields[i];
        // Neighbouring fields with the same line number share an output line. Line numbers 0, 0, 1
        // put two fields on the first line and the third on a new, indented one.
        const bool first = i == 0 || req.fields[i - 1].line != f.line;
        b.add(first ? (i == 0 ? "            " : "\n            ") : " ");
        // The all-zero text describes the buffer itself and needs no name in front.
        if (f.type != FieldType::kAllZero) b.addf("%s=", f.name);
        field_value(b, f, d, n, false);
    }
    if (req.field_count > 0) b.addc('\n');
}

// One event as readable lines; false for the events the trace leaves out.
bool text_line(Buf &b, const Event &e, const unsigned char *d, size_t n) {
    // Fields are read by position, so each branch relies on the order in which the event's f() and
    // num() calls were made.
    const char *k = e.kind();
    auto is = [k](const char *kind) { return strcmp(k, kind) == 0; };
    if (is("insmod") || is("rmmod")) {
        b.addf("  module  %s %-22s ", is("insmod") ? "load  " : "remove", e.field(0));
        // Field 2 is the result for both kinds: field 1 holds the options of a load and the flags
        // of a removal.
        result_text(b, e.field(2));
        b.addc('\n');
    } else if (is("sleep")) {
        b.addf("  pause   %.3f s\n", strtod(e.field(0), nullptr) / 1e6);
    } else if (is("ioctl")) {
        const uint32_t number = static_cast<uint32_t>(strtoul(e.field(1), nullptr, 16));
        const Request *req = dorn::facts::find_request(number);
        // A request number that find_request does not know is shown as its recorded hex text,
        // without decoded fields.
        b.addf("  ioctl   %s %s -> %s\n", e.field(0), req ? req->name : e.field(1), e.field(2));
        if (req != nullptr) decode_lines(b, *req, d, n);
    } else if (is("command")) {
        b.addf("  command %s  [%s, exit %s]\n", e.field(0), e.field(1), e.field(2));
    } else if (is("write")) {
        const char *path = e.field(0);
        // Writes below the LED class directory are shown by LED and attribute: what follows the
        // prefix, say "red/brightness", is split at its first slash and printed as: red brightness
        // = "1".
        if (starts_with(path, dorn::facts::kLedClass)) {
            const char *led = path + strlen(dorn::facts::kLedClass);
            const char *slash = strchr(led, '/');
            b.add("  led     ");
            b.add(led, slash ? static_cast<size_t>(slash - led) : strlen(led));
            b.addf(" %s = \"", slash ? slash + 1 : "");
        } else {
            b.addf("  write   %s \"", path);
        }
        printable(b, reinterpret_cast<const char *>(d), n);
        b.add("\"\n");
    } else if (is("rename")) {
        b.addf("  rename  %s -> %s\n", e.field(0), e.field(1));
    } else if (is("unlink")) {
        b.addf("  unlink  %s\n", e.field(0));
    } else if (is("mknod")) {
        // Device numbers are split with the minor in the low 8 bits and the major in the 12 above,
        // so 0x501 prints as 5:1.
        const unsigned long dev = strtoul(e.field(2), nullptr, 16);
        b.addf("  mknod   %s mode %s dev %lu:%lu -> %s\n", e.field(0), e.field(1), (dev >> 8) & 0xfff, dev & 0xff,
               e.field(3));
    } else if (is("syslog")) {
        const char *text = e.field(1);
        // Trailing newlines are dropped here, or printable() would show each as a literal \n.
        size_t len = strlen(text);
        while (len > 0 && text[len - 1] == '\n') --len;
        b.addf("  syslog  <%s> ", e.field(0));
        printable(b, text, len);
        b.addc('\n');
    } else if (is("kelda")) {
        b.addf("  kelda   %s %s:%s:%s\n", e.field(0), e.field(1), e.field(2), e.field(3));
    } else if (is("iflist")) {
        b.addf("  vekt    interface list -> %s\n", e.field(0));
    } else {
        // Kinds without a branch, such as open and iffree, end here, and trace() writes nothing
        // for them in readable form.
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- JSON

void json_string(Buf &b, const char *s, size_t n) {
    b.addc('"');
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch == '"' || ch == '\\') {
            b.addc('\\');
            b.addc(static_cast<char>(ch));
        } else if (ch == '\n') {
            b.add("\\n");
        } else if (ch == '\t') {
            b.add("\\t");
        } else if (ch < 0x20 || ch >= 0x7f) {
            b.addf("\\u%04x", ch);  // the byte's value: the data need not be UTF-8
        } else {
            b.addc(static_cast<char>(ch));
        }
    }
    b.addc('"');
}

// The names of each kind's fields; '#' marks a number.
struct KindFields {
    const char *kind;
    // Unused places are null, which ends the loop in json_line.
    const char *names[5];
};
// Names match fields by position, so an entry must follow the order in which its event adds them.
// A kind missing here is still written, but without named fields.
constexpr KindFields kKinds[] = {
    {"open", {"path", "flags"}},
    {"write", {"path"}},
    {"rename", {"from", "to"}},
    {"unlink", {"path"}},
    {"mknod", {"path", "mode", "dev", "#result"}},
    {"ioctl", {"device", "request", "#result"}},
    {"command", {"text", "how", "#status"}},
    {"syslog", {"#priority", "text"}},
    {"sleep", {"#microseconds"}},
    {"insmod", {"name", "options", "#result"}},
    {"rmmod", {"name", "#flags", "#result"}},
    {"iflist", {"#result"}},
    {"iffree", {"handle"}},
    {"kelda", {"what", "file", "function", "#line"}},
};

void json_line(Buf &b, const Event &e, const unsigned char *d, size_t n) {
    b.add("{\"kind\":");
    json_string(b, e.kind(), strlen(e.kind()));
    b.addf(",\"pid\":%ld", static_cast<long>(getpid()));
    const KindFields *kf = nullptr;
    for (const KindFields &k : kKinds)
        if (strcmp(k.kind, e.kind()) == 0) kf = &k;
    for (int i = 0; kf != nullptr && i < e.count() && i < 5 && kf->names[i] != nullptr; ++i) {
        const char *name = kf->names[i];
        // The mark is stripped from the key and the value goes out unquoted: "#result" with field
        // "-2" becomes "result":-2.
        const bool number = name[0] == '#';
        b.add(",\"");
        b.add(number ? name + 1 : name);
        b.add("\":");
        if (number) b.addf("%ld", strtol(e.field(i), nullptr, 10));
        else json_string(b, e.field(i), strlen(e.field(i)));
    }
    if (strcmp(e.kind(), "ioctl") == 0) {
        const Request *req = dorn::facts::find_request(static_cast<uint32_t>(strtoul(e.field(1), nullptr, 16)));
        if (req != nullptr) {
            b.add(",\"name\":");
            json_string(b, req->name, strlen(req->name));
            // Needs the full record, as field_value reads without bounds checks. A shorter payload
            // still appears below as raw bytes.
            if (n >= req->record_size && req->field_count > 0) {
                b.add(",\"record\":{");
                for (size_t i = 0; i < req->field_count; ++i) {
                    b.addf("%s\"%s\":", i ? "," : "", req->fields[i].name);
                    field_value(b, req->fields[i], d, n, true);
                }
                b.addc('}');
            }
        }
    }
    // Writes and ioctls carry their payload key even when it is empty, so an empty write shows as
    // "data":"". Other kinds get "bytes" only when there is a payload.
    if (n > 0 || strcmp(e.kind(), "write") == 0 || strcmp(e.kind(), "ioctl") == 0) {
        if (strcmp(e.kind(), "write") == 0) {
            b.add(",\"data\":");
            json_string(b, reinterpret_cast<const char *>(d), n);
        } else {
            b.add(",\"bytes\":\"");
            for (size_t i = 0; i < n; ++i) b.addf("%02x", d[i]);
            b.addc('"');
        }
    }
    b.add("}\n");
}

}  // namespace

// Called by emit() after the log line is appended. The target is looked up afresh for each event,
// so a descriptor closed or reused in the meantime stops the trace instead of sending it into
// another file.
void trace(const Event &e, const void *data, size_t n) {
    int fd = -1;
    bool json = false;
    if (!trace_target(&fd, &json)) return;
    const unsigned char *d = static_cast<const unsigned char *>(data);
    Buf b;
    if (json)
        json_line(b, e, d, n);
    else if (!text_line(b, e, d, n))
        return;
    // What the program printed before this event goes first.
    (void)fflush(stdout);
    (void)write_whole(fd, b.c_str(), b.size());
}

}  // namespace shim
