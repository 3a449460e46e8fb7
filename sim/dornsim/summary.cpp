// The summary of the gateway after a run: modules, LEDs, interface names
// in port order, the registry and the configuration file.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dornsim.h"
#include "gateway_facts.h"
#include "../fixture/internal.h"
#include "../text.h"

namespace dornsim {

namespace {

using namespace sim::detail;
namespace facts = dorn::facts;

// The text helper hands its output over in pieces; they are joined here into one string.
std::string printable(const std::string &s) {
    std::string out;
    sim::text::printable(s.data(), s.size(), [&out](const char *p, size_t n) { out.append(p, n); });
    return out;
}

// Takes off all newlines at the end, not just one; those in the middle stay.
std::string chomp(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Unlike a split into words this keeps empty lines: "a\n\nb\n" gives "a", "" and "b". The last
// newline does not add an empty line.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (size_t s = 0; s < text.size();) {
        size_t e = text.find('\n', s);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(s, e - s));
        s = e + 1;
    }
    return out;
}

// A snapshot read_state takes once and text or json then prints, so both forms rest on the same
// reading and neither touches the gateway's files itself.
struct State {
    std::vector<std::string> modules;
    // LEDs with a trigger or a brightness: name, then attribute and value pairs.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> leds;
    std::vector<std::pair<long, std::string>> ports;  // ifindex (0: none), name
    // The flag tells a file that is empty from one that is not there; the entries follow the order
    // of kFiles, by which the printers find their names.
    std::vector<std::pair<std::string, bool>> files;  // content, present
    std::string engine, engine_by;                    // the offload engine's state and what decided it
    std::vector<std::pair<std::string, std::string>> settings;  // in force, in file order
};

// text and json use an index into State::files here as well, so read_state must add exactly one
// entry for each of these, in this order.
constexpr const char *kFiles[] = {facts::kRegistry, facts::kConfigFile};
// An LED's files: its own and those its triggers bring.
constexpr const char *kLedFiles[] = {"trigger", "brightness", "delay_on", "delay_off", "invert",     "mode",
                                     "link",    "rx",         "tx",       "interval",  "device_name"};

// Gathers everything under `root` without failing: what is missing shows as an empty list, an
// absent file or "not started".
State read_state(const std::string &root) {
    State s;
    for (const std::string &line : lines(read_file(root + facts::kProcModules)))
        if (!line.empty()) s.modules.push_back(line.substr(0, line.find(' ')));
    // Going by the table rather than the directory gives the LEDs a fixed order.
    for (const char *led : facts::kLedNames) {
        const std::string dir = root + facts::kLedClass + led + "/";
        std::vector<std::pair<std::string, std::string>> attrs;
        // The attributes are collected first and kept only if the trigger or the brightness shows
        // the LED in use; a delay or mode alone does not count.
        bool lit = false;
        for (const char *attr : kLedFiles) {
            std::string v = chomp(read_file(dir + attr));
            if (v.empty()) continue;
            // The LED class lists its triggers, the selected one in brackets.
            const size_t open = v.find('['), close = v.find(']', open);
            // From "none [timer] oneshot" the brackets at 5 and 11 give substr(6, 5), "timer". A
            // trigger file without brackets is taken whole.
            if (std::strcmp(attr, "trigger") == 0 && open != std::string::npos && close != std::string::npos)
                v = v.substr(open + 1, close - open - 1);
            // An LED that is off and has no trigger is as it started.
            if ((std::strcmp(attr, "trigger") == 0 && v != "none") || (std::strcmp(attr, "brightness") == 0 && v != "0"))
                lit = true;
            attrs.emplace_back(attr, v);
        }
        if (lit) s.leds.emplace_back(led, std::move(attrs));
    }
    const std::string net = root + facts::kNetClass;
    if (DIR *d = ::opendir(net.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            // Skips "." and ".." along with hidden entries.
            if (e->d_name[0] == '.') continue;
            const std::string index = chomp(read_file(net + e->d_name + "/ifindex"));
            // An interface with no ifindex gets 0. It is sorted to the front, and text prints its
            // name without a number; equal indexes are ordered by name.
            s.ports.emplace_back(index.empty() ? 0 : std::strtol(index.c_str(), nullptr, 10), e->d_name);
        }
        ::closedir(d);
    }
    // By ifindex, so the names read in port order.
    std::sort(s.ports.begin(), s.ports.end());
    for (const char *file : kFiles) {
        // Starts false for each file, so one that was read cannot vouch for the next.
        bool ok = false;
        std::string content = read_file(root + file, &ok);
        s.files.emplace_back(std::move(content), ok);
    }
    const std::string engine = chomp(read_file(root + "/.sim/engine"));
    // The file holds the state, a tab and who decided it: "running\tdornd" gives "running" and
    // "dornd". Without a tab the whole line is the state and engine_by stays empty.
    s.engine = engine.substr(0, engine.find('\t'));
    if (engine.find('\t') != std::string::npos) s.engine_by = engine.substr(engine.find('\t') + 1);
    if (s.engine.empty()) s.engine = "not started";
    for (const std::string &line : lines(read_file(root + "/.sim/settings")))
        if (const size_t eq = line.find('='); eq != std::string::npos)
            s.settings.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    return s;
}

void text(FILE *out, const State &s) {
    std::fprintf(out, "\n== gateway after the run ==\n");
    std::string modules;
    for (const std::string &m : s.modules) modules += (modules.empty() ? "" : " ") + m;
    std::fprintf(out, "modules loaded, in order: %s\n", modules.empty() ? "(none)" : modules.c_str());
    std::fprintf(out, "LED triggers:");
    for (const auto &[led, attrs] : s.leds) {
        // The dash remains when no trigger was read and the LED is listed for its brightness
        // alone.
        std::string trigger = "-", extra;
        for (const auto &[attr, value] : attrs) {
            if (attr == "trigger") trigger = printable(value);
            else extra += " " + attr + "=" + printable(value);
        }
        std::fprintf(out, "\n  %-15s %s%s", led.c_str(), trigger.c_str(), extra.c_str());
    }
    // Each LED starts with its own newline, so the heading's line is still open here; this ends
    // it, with "(none)" when there were no LEDs.
    std::fprintf(out, "%s\n", s.leds.empty() ? " (none)" : "");
    std::string nets;
    for (const auto &[index, name] : s.ports)
        nets += (nets.empty() ? "" : ", ") + (index > 0 ? std::to_string(index) + " " : std::string()) + name;
    std::fprintf(out, "/sys/class/net (ifindex name): %s\n", nets.empty() ? "(none)" : nets.c_str());
    // The wording for no known state and no one named. A state other than running or stopped that
    // does name someone is read as a failed start.
    std::string engine = "NOT running (never started)";
    if (s.engine == "running") engine = "running (started by " + s.engine_by + ")";
    else if (s.engine == "stopped") engine = "NOT running (stopped by " + s.engine_by + ")";
    else if (!s.engine_by.empty()) engine = "NOT running (" + s.engine_by + " failed to start it)";
    std::fprintf(out, "offload engine: %s\n", engine.c_str());
    for (size_t i = 0; i < s.files.size(); ++i) {
        // A missing file gets "(none)", while an empty one gets its heading with nothing under it.
        if (!s.files[i].second) {
            std::fprintf(out, "%s: (none)\n", kFiles[i]);
            continue;
        }
        std::fprintf(out, "%s:\n", kFiles[i]);
        for (const std::string &line : lines(s.files[i].first)) std::fprintf(out, "  %s\n", printable(line).c_str());
    }
    // What the next run meets too, on a kept gateway: the faults above all.
    std::fprintf(out, "settings in force:%s\n", s.settings.empty() ? " (none)" : "");
    for (const auto &[key, value] : s.settings) std::fprintf(out, "  %s=%s\n", key.c_str(), printable(value).c_str());
}

// Appends the parts in order ("a" + std::string trips gcc 12's -Wrestrict).
template <typename... Parts>
void put(std::string &j, const Parts &...parts) {
    (j.append(parts), ...);
}

// Writes one object on one line, with "kind" to tell it from the other objects in the output. The
// text is built whole before it is written.
void json(FILE *out, const State &s) {
    std::string j = "{\"kind\":\"summary\",\"modules\":[";
    for (size_t i = 0; i < s.modules.size(); ++i) put(j, i ? "," : "", json_string(s.modules[i]));
    j += "],\"leds\":{";
    for (size_t i = 0; i < s.leds.size(); ++i) {
        put(j, i ? "," : "", json_string(s.leds[i].first), ":{");
        const auto &attrs = s.leds[i].second;
        for (size_t a = 0; a < attrs.size(); ++a)
            put(j, a ? "," : "", json_string(attrs[a].first), ":", json_string(attrs[a].second));
        j += "}";
    }
    j += "},\"net\":[";
    for (size_t i = 0; i < s.ports.size(); ++i)
        put(j, i ? "," : "", "{\"ifindex\":", std::to_string(s.ports[i].first), ",\"name\":",
            json_string(s.ports[i].second), "}");
    j += "],\"files\":{";
    // A missing file becomes null and an empty one an empty string, the difference the flag in
    // State::files keeps.
    for (size_t i = 0; i < s.files.size(); ++i)
        put(j, i ? "," : "", json_string(kFiles[i]), ":", s.files[i].second ? json_string(s.files[i].first) : "null");
    put(j, "},\"engine\":{\"state\":", json_string(s.engine), ",\"by\":",
        s.engine_by.empty() ? std::string("null") : json_string(s.engine_by), "},\"settings\":{");
    for (size_t i = 0; i < s.settings.size(); ++i)
        put(j, i ? "," : "", json_string(s.settings[i].first), ":", json_string(s.settings[i].second));
    j += "}}\n";
    std::fputs(j.c_str(), out);
}

}  // namespace

// The result brings its own quotes, so callers put it between their commas and colons as it is.
std::string json_string(const std::string &s) {
    std::string out;
    sim::text::json(s.data(), s.size(), [&out](const char *p, size_t n) { out.append(p, n); });
    return out;
}

// Compares the faults in force with the events of the run and names those left over. It needs the
// event log and the settings as the run left them, so it belongs after the program has ended.
void unfired_faults(FILE *out, const std::string &root, bool as_json) {
    std::vector<std::string> fired;
    for (const std::string &line : lines(read_file(root + "/.sim/events"))) {
        sim::Event e;
        // The first field of a fault event is the setting's key, which is what the search below
        // compares. Lines that do not parse and events of other kinds are passed over.
        if (sim::detail::parse_event(line, e) && e.kind == "fault" && !e.fields.empty()) fired.push_back(e.fields[0]);
    }
    std::vector<std::pair<std::string, std::string>> unfired;
    for (const std::string &line : lines(read_file(root + "/.sim/settings"))) {
        const size_t eq = line.find('=');
        // Other settings share this file; only keys that begin with "fault." can be left unfired.
        if (eq == std::string::npos || line.rfind("fault.", 0) != 0) continue;
        const std::string key = line.substr(0, eq);
        // The whole key must be equal, so a fault on one path is not counted as fired because of
        // another path.
        if (std::find(fired.begin(), fired.end(), key) == fired.end()) unfired.emplace_back(key, line.substr(eq + 1));
    }
    // Nothing is written when every fault fired, in JSON too, so a reader must not wait for an
    // "unfired" object.
    if (unfired.empty()) return;
    if (as_json) {
        std::string j = "{\"kind\":\"unfired\",\"faults\":{";
        for (size_t i = 0; i < unfired.size(); ++i)
            put(j, i ? "," : "", json_string(unfired[i].first), ":", json_string(unfired[i].second));
        j += "}}\n";
        std::fputs(j.c_str(), out);
        return;
    }
    std::fprintf(out, "\nfaults that never fired in this run (no such operation on that path):\n");
    for (const auto &[key, value] : unfired)
        std::fprintf(out, "  %s=%s\n", printable(key).c_str(), printable(value).c_str());
}

void summary(FILE *out, const std::string &root, bool as_json) {
    const State s = read_state(root);
    if (as_json)
        json(out, s);
    else
        text(out, s);
}

}  // namespace dornsim
