// The command families; each appends its commands to the table in the order
// they appear in the command list.
#pragma once

#include <vector>

#include "cli.h"

namespace dornctl {

void add_bringup_commands(std::vector<CommandSpec> &table);  // init, uninit, platform
void add_led_commands(std::vector<CommandSpec> &table);      // led ...
void add_state_commands(std::vector<CommandSpec> &table);    // state ...
void add_config_commands(std::vector<CommandSpec> &table);   // config ...
void add_ofl_commands(std::vector<CommandSpec> &table);      // ofl ...
void add_module_commands(std::vector<CommandSpec> &table);   // module ...
void add_line_commands(std::vector<CommandSpec> &table);     // line ..., wan switch
void add_stats_commands(std::vector<CommandSpec> &table);    // stats ...
void add_log_commands(std::vector<CommandSpec> &table);      // log

}  // namespace dornctl
