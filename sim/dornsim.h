// The dornsim runner's parts: the gateway it runs on, and the summary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace dornsim {

// The gateway of one run, ready for the program.
struct Gateway {
    std::string root;
    bool temporary = false;  // made for this run and removed after it
};

// A temporary gateway, or the one kept in `keep` (made when it holds none,
// made afresh with `reset`); then the scenarios in order. False after
// printing why to stderr.
bool prepare(const std::string &keep, bool reset, const std::vector<std::string> &scenarios, Gateway &gw);

// The gateway after the run, as text or as one JSON object.
void summary(FILE *out, const std::string &root, bool json);

// `s` as a JSON string.
std::string json_string(const std::string &s);

}  // namespace dornsim
