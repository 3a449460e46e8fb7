// The command families; each appends its commands to the table in the order
// they appear in the command list.
#pragma once

#include "cli.h"

namespace dornctl {

using CommandTable = FixedList<CommandSpec, kMaxCommands>;

void add_bringup_commands(CommandTable &table);  // init, uninit, platform
void add_led_commands(CommandTable &table);      // led ...
void add_state_commands(CommandTable &table);    // state ...
void add_config_commands(CommandTable &table);   // config ...
void add_ofl_commands(CommandTable &table);      // ofl ...
void add_module_commands(CommandTable &table);   // module ...
void add_line_commands(CommandTable &table);     // line ..., wan switch
void add_stats_commands(CommandTable &table);    // stats ...
void add_log_commands(CommandTable &table);      // log

}  // namespace dornctl
