// Pieces of the fixture that the dornsim runner shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim.h"

namespace sim::detail {

// One line of <root>/.sim/events (events.h); false for a line that is not an event.
bool parse_event(std::string_view line, Event &out, long *pid = nullptr);

// The event log's escapes undone; a scenario's CONTENT takes the same (text.h).
std::string unescape(std::string_view s);

// "$TMPDIR/NAME.XXXXXX" (/tmp without TMPDIR), for mkdtemp or mkstemp.
std::string temp_template(std::string_view name);
// A new directory from that template; "" (errno set) when none could be made.
std::string make_temp_dir(std::string_view name);

// Whole-file helpers on host paths; they create parent directories.
std::string read_file(const std::string &host, bool *ok = nullptr);
bool write_file(const std::string &host, std::string_view content);
bool make_dirs(const std::string &host);
void remove_tree(const std::string &host);

// Settings file of a sandbox root: set (value null: drop) one key.
void set_setting(const std::string &root, std::string_view key, const std::string *value);
// The value of one key; "" when it is not set.
std::string setting(const std::string &root, std::string_view key);

// Populates `root` with the default gateway and its settings.
void populate_default(const std::string &root);

}  // namespace sim::detail

// Makes <root>/sys/class/leds/ as the shim's LED model keeps it (sim/model_leds.cpp).
extern "C" int dornsim_led_class_create(const char *root);
