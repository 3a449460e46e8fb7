// The main road: dorn_sys_init brings a simulated gateway up end to end
// (module sets, engine start with its fallback, port renames), and
// dorn_sys_uninit takes the module sets down again.
#include "support.h"

#include <cstdio>
#include <utility>

#include "drivers.h"

namespace {

using dorntest::Lines;

// The order in which the modules are loaded, which is the order the tests compare.
const Lines kWanSet = {"osm_eth_drv", "osm_pae_hal", "osm_tmu_hal", "osm_mpe_hal", "osm_dpath_datapath",
                       "wdp_datapath", "wdp_mode0"};
// Loaded after the WAN set. The last two are loaded without first looking whether they are
// present, and no pause follows them.
const Lines kCommonSet = {"ofl_api",   "ofl_api_proc", "ofl_swstack",     "ofl_swaccel",
                          "osm_wlink", "wlink_rxfw",   "ofl_api_tmplbuf", "l2nat"};
// The first six go in the reverse of their load order. The last two do not follow that rule: they
// come at the end, in the order they were loaded.
const Lines kCommonRemoval = {"wlink_rxfw",   "osm_wlink", "ofl_swaccel",     "ofl_swstack",
                              "ofl_api_proc", "ofl_api",   "ofl_api_tmplbuf", "l2nat"};
// The exact reverse of kWanSet.
const Lines kWanRemoval = {"wdp_mode0",   "wdp_datapath", "osm_dpath_datapath", "osm_mpe_hal",
                           "osm_tmu_hal", "osm_pae_hal",  "osm_eth_drv"};

// The new name comes first, the present name second. The list wants eth0_4 at position 1, but the
// fourth port still has that name, so it is parked as eth0_4_temp. Then each port takes the name
// the one before it has just given up, and the parked port gets eth0_3 last. In any other order a
// rename would meet a name still in use.
const Lines kExampleCommands = {
    "ip link set name eth0_4_temp eth0_4",
    "ip link set name eth0_4 eth0_1",
    "ip link set name eth0_1 eth0_2",
    "ip link set name eth0_2 eth0_3",
    "ip link set name eth0_3 eth0_4_temp",
};

Lines cat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct BringUpTest : dorntest::SimTest {
    // Names of one kind of vekt event, in order.
    Lines names(const char *kind) const {
        // at() and not an index: an event recorded without the field fails the test with an
        // exception instead of reading past the vector.
        Lines out;
        for (const auto &e : sb.events(kind)) out.push_back(e.fields.at(0));
        return out;
    }
    // "how text" of every command.
    Lines commands() const {
        // The text is field 0 and the way it was started is field 1. Both are compared, so a
        // command that moved from a direct start to a shell is noticed though its text is the
        // same.
        Lines out;
        for (const auto &e : sb.events("command")) out.push_back(e.fields.at(1) + " " + e.fields.at(0));
        return out;
    }
    // Requests to the offload driver alone, by number and in order; their contents are not looked
    // at.
    std::vector<uint32_t> requests() const {
        std::vector<uint32_t> out;
        for (const auto &i : ioctls("qel_ofl")) out.push_back(i.request);
        return out;
    }
    // The sequence of stages. Neighbours of the same kind are folded into one, so four requests to
    // the engine count as one "ioctl" and five renames as one "command". Log lines and opens are
    // left out before the folding; otherwise they would split a run.
    Lines kinds() const {
        Lines out;
        for (const auto &e : sb.events())
            if (e.kind != "syslog" && e.kind != "open" && (out.empty() || out.back() != e.kind)) out.push_back(e.kind);
        return out;
    }
    // Matches the part anywhere in the line, the function name included, so a short part can pick
    // up lines of several functions.
    Lines lines_with(const std::string &part) const {
        Lines out;
        for (const auto &l : log())
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
};

// Takes the texts as they stand in the tables and gives them the form commands() returns.
Lines spawned(const Lines &texts) {
    Lines out;
    for (const auto &t : texts) out.push_back("spawn " + t);
    return out;
}

// The log lines announcing the commands, at priority 6. The space before the newline belongs to
// the message.
Lines executing(const Lines &texts) {
    Lines out;
    for (const auto &t : texts) out.push_back("6 Varnok_module_init:Executing [" + t + "] \n");
    return out;
}

// ------------------------------------------------------------------ the whole road

TEST_F(BringUpTest, DefaultGatewayComesUpInOrder) {
    EXPECT_EQ(dorn_sys_init(), 0);

    EXPECT_EQ(names("insmod"), cat({kWanSet, kCommonSet}));
    EXPECT_EQ(sb.loaded_modules(), cat({kWanSet, kCommonSet}));
    // Fifteen modules but thirteen pauses: one after each of the seven WAN modules and of the
    // first six common ones, 7 + 6 = 13.
    EXPECT_EQ(sb.sleeps(), std::vector<long>(13, 500000));
    EXPECT_EQ(requests(), (std::vector<uint32_t> {OFL_CMD_GET_MAX_ENTRIES, OFL_CMD_INIT, OFL_CMD_ENABLE,
                                                  OFL_CMD_ADD_VLAN_RANGE}));
    // ip runs directly, one process per command and no shell.
    EXPECT_EQ(commands(), spawned(kExampleCommands));
    EXPECT_EQ(lines_with("Executing"), executing(kExampleCommands));
    // The renames only pass the same names round, so this list would look the same without them.
    // It shows that no port is left with its temporary name; which port has which name is checked
    // through the ifindex elsewhere.
    EXPECT_EQ(sb.net_devices(), (Lines {"eth0_1", "eth0_2", "eth0_3", "eth0_4", "eth1"}));
    // Modules, then the engine, then the list with its renames, then the release.
    EXPECT_EQ(kinds(), (Lines {"insmod", "sleep", "insmod", "sleep", "insmod", "sleep", "insmod", "sleep", "insmod",
                               "sleep", "insmod", "sleep", "insmod", "sleep", "insmod", "sleep", "insmod", "sleep",
                               "insmod", "sleep", "insmod", "sleep", "insmod", "sleep", "insmod", "sleep", "insmod",
                               "ioctl", "iflist", "command", "iffree"}));
    // The argument of the release: a list that was really obtained, as opposed to the "null" seen
    // when getting it fails.
    EXPECT_EQ(sb.events("iffree").at(0).fields.at(0), "list");
}

// The ports in port order, by the ifindex the driver gave them when it made
// them (2 to 6 on the simulated gateway); a rename keeps it.
Lines ports_by_ifindex(const sim::Sandbox &box) {
    // Five slots, empty at first. A port that has vanished leaves its slot empty, so the
    // comparison with the expected names fails.
    Lines out(5);
    for (const auto &dev : box.net_devices()) {
        const long index = std::stol(box.read("/sys/class/net/" + dev + "/ifindex"));
        // Devices with another index are no switch ports and are passed over; index 2 goes to slot
        // 0 and index 6 to slot 4.
        if (index >= 2 && index <= 6) out[static_cast<size_t>(index - 2)] = dev;
    }
    return out;
}

TEST_F(BringUpTest, SecondBringUpSkipsLoadedModulesAndKeepsThePortNames) {
    ASSERT_EQ(Varnok_module_init(), 0);
    // Position 1 of the default list is the port with ifindex 2, so that port is now called
    // eth0_4.
    const Lines first = {"eth0_4", "eth0_1", "eth0_2", "eth0_3", "eth1"};
    ASSERT_EQ(ports_by_ifindex(sb), first);
    sb.clear_events();
    // A module utility that passes the kernel's "already loaded" on, for the
    // two modules loaded without a look at /proc/modules first.
    sb.set("vekt.insmod.ofl_api_tmplbuf", "-17");
    // The bring-up below must still return 0, so -17 has to count as success for both modules.
    sb.set("vekt.insmod.l2nat", "-17");

    EXPECT_EQ(Varnok_module_init(), 0);

    // The other thirteen are found loaded and never reach the module utility, which is also why no
    // pause is taken.
    EXPECT_EQ(names("insmod"), (Lines {"ofl_api_tmplbuf", "l2nat"}));
    EXPECT_TRUE(sb.sleeps().empty());
    EXPECT_EQ(requests().size(), 4u);  // the engine is started again
    // The same list again: every port already carries its listed name.
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(ports_by_ifindex(sb), first);
    // The two -17 answers are not reported as errors either.
    EXPECT_EQ(log(3), Lines{});
}

// A changed list on a gateway renamed before moves the ports to the new
// names, each known by its ifindex; a port whose name stays is not touched.
TEST_F(BringUpTest, ARepeatedPassWithAChangedListMovesOnlyWhatChanged) {
    // The steps share this gateway, and each begins with the names the step before it left, so
    // they cannot be moved or run alone.
    ASSERT_EQ(Varnok_module_init(), 0);  // eth0_4 eth0_1 eth0_2 eth0_3 eth1
    // In the first step the port at position 4 holds eth0_3, which position 3 wants. It is parked
    // as eth0_4_temp: the temporary name comes from the default name of its position, not from the
    // name it has at that moment. The second step parks two ports in turn, and position 3, whose
    // name stays, gets no command.
    struct Step {
        const char *list;
        Lines commands;
        Lines ports;
    } steps[] = {
        {"eth0_4 ETH true;eth0_1 ETH true;eth0_3 ETH true;eth0_2 ETH true;eth1 ETH true",
         {"spawn ip link set name eth0_4_temp eth0_3", "spawn ip link set name eth0_3 eth0_2",
          "spawn ip link set name eth0_2 eth0_4_temp"},
         {"eth0_4", "eth0_1", "eth0_3", "eth0_2", "eth1"}},
        {"eth0_1 ETH true;eth0_2 ETH true;eth0_3 ETH true;eth0_4 ETH true;eth1 ETH true",
         {"spawn ip link set name eth0_2_temp eth0_1", "spawn ip link set name eth0_1 eth0_4",
          "spawn ip link set name eth0_4_temp eth0_2", "spawn ip link set name eth0_2 eth0_2_temp",
          "spawn ip link set name eth0_4 eth0_4_temp"},
         {"eth0_1", "eth0_2", "eth0_3", "eth0_4", "eth1"}},
        {"eth0_1 ETH true;eth0_2 ETH true;eth0_3 ETH true;eth0_4 ETH true;lan5 ETH true",
         {"spawn ip link set name lan5 eth1"}, {"eth0_1", "eth0_2", "eth0_3", "eth0_4", "lan5"}},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.list);
        sb.set("vekt.iflist", st.list);
        // Setting the list does not clear what the previous pass ran; without this its commands
        // would be counted again.
        sb.clear_events();
        EXPECT_EQ(Varnok_module_init(), 0);
        EXPECT_EQ(commands(), st.commands);
        EXPECT_EQ(ports_by_ifindex(sb), st.ports);
    }
}

// ------------------------------------------------------------------ rename pass

struct RenameCase {
    const char *what;
    // Entries are separated by semicolons, each with a name, a type and a flag. The position in
    // the list decides which port is meant.
    const char *list;
    // The bare texts, without the way they are started; the test adds that through spawned().
    Lines commands;
    Lines notes;  // ERROR and DEBUG lines of the pass
};

// A port is parked only if a later Ethernet entry will name it again. With wlan0, eth0_2 and
// eth0_1, the third port wants eth0_1, but position 1 is not Ethernet and its port keeps the name,
// so the rename is tried as it is and refused. The length limit lies between the fifteen-character
// name and the sixteen-character one.
const RenameCase kRenameCases[] = {
    {"listed in a swapped order", "eth0_4 ETH true;eth0_1 ETH true;eth0_2 ETH true;eth0_3 ETH true;eth1 ETH true",
     kExampleCommands, {}},
    {"already named", "eth0_1 ETH true;eth0_2 ETH true;eth0_3 ETH true;eth0_4 ETH true;eth1 ETH true", {}, {}},
    {"two ports swap", "eth0_2 ETH true;eth0_1 ETH true",
     {"ip link set name eth0_2_temp eth0_2", "ip link set name eth0_2 eth0_1", "ip link set name eth0_1 eth0_2_temp"},
     {}},
    // eth0_1 is taken: ip refuses, and says so.
    {"a non-Ethernet entry still takes a position", "wlan0 WIFI true;eth0_2 ETH true;eth0_1 ETH true",
     {"ip link set name eth0_1 eth0_3"},
     {"3 Varnok_module_init:Command [ip link set name eth0_1 eth0_3] failed with status 1\n"}},
    {"only type ETH and flag true count", "eth0_2 ETH false;eth0_1 eth true;eth0_3 ETH true;eth1 ETH TRUE", {}, {}},
    {"a name that is no later default", "lan5 ETH true;eth0_2 ETH true", {"ip link set name lan5 eth0_1"}, {}},
    {"a parked port is named from its parked name", "eth1 ETH true;lan2 ETH true;lan3 ETH true;lan4 ETH true;wan ETH true",
     {"ip link set name eth1_temp eth1", "ip link set name eth1 eth0_1", "ip link set name lan2 eth0_2",
      "ip link set name lan3 eth0_3", "ip link set name lan4 eth0_4", "ip link set name wan eth1_temp"},
     {}},
    {"no default name beyond position 5",
     "eth0_1 ETH true;eth0_2 ETH true;eth0_3 ETH true;eth0_4 ETH true;eth1 ETH true;eth2 ETH true;x WIFI true", {},
     {"7 Varnok_module_init:Ethernet entry at position 6 has no default name, skipped\n"}},
    // Passed to ip as one argument: no shell ever sees it.
    {"shell syntax stays one argument", "eth0|reboot ETH true", {"ip link set name eth0|reboot eth0_1"}, {}},
    {"names no interface can carry",
     "a/b ETH true;. ETH true;.. ETH true;sixteen_chars_xx ETH true;tab\x01x ETH true",
     {},
     {"3 Varnok_module_init:Interface name [a/b] at position 1 is not valid, skipped\n",
      "3 Varnok_module_init:Interface name [.] at position 2 is not valid, skipped\n",
      "3 Varnok_module_init:Interface name [..] at position 3 is not valid, skipped\n",
      "3 Varnok_module_init:Interface name [sixteen_chars_xx] at position 4 is not valid, skipped\n"}},
    {"an alias name", "eth0:1 ETH true", {},
     {"3 Varnok_module_init:Interface name [eth0:1] at position 1 is not valid, skipped\n"}},
    {"fifteen characters are fine", "fifteen_chars_x ETH true", {"ip link set name fifteen_chars_x eth0_1"}, {}},
    {"an empty list", "", {}, {}},
};

TEST_F(BringUpTest, RenamePassRunsExactlyTheseCommands) {
    for (const auto &c : kRenameCases) {
        SCOPED_TRACE(c.what);
        sim::Sandbox box;  // a fresh gateway per case
        box.set("vekt.iflist", c.list);

        // Success in every case, also where a rename was refused or entries were skipped.
        EXPECT_EQ(Varnok_module_init(), 0);

        Lines cmds;
        for (const auto &e : box.events("command")) cmds.push_back(e.fields.at(1) + " " + e.fields.at(0));
        EXPECT_EQ(cmds, spawned(c.commands));
        Lines notes, exec;
        for (const auto &l : box.syslog()) {
            const std::string s = dorntest::strip_line(l.priority, l.text);
            // Announcements of commands go to one list, errors and debug lines of the pass to the
            // other. Both tests ask for the function name, so lines of the module loader and the
            // engine start are kept out.
            if (s.rfind("6 Varnok_module_init:Executing", 0) == 0) exec.push_back(s);
            else if (s.rfind("3 Varnok_module_init:", 0) == 0 || s.rfind("7 Varnok_module_init:", 0) == 0)
                notes.push_back(s);
        }
        EXPECT_EQ(exec, executing(c.commands));
        // Found by its text in the table, so whoever rewords that case has to change it here too.
        // The table lists four notes for it; the fifth is checked here and then taken off, so that
        // the common comparison below still fits.
        if (std::string(c.what) == "names no interface can carry") {
            // The control character is not logged as it stands.
            ASSERT_EQ(notes.size(), 5u);
            // The byte 0x01 appears as a question mark, while the rest of the name stays readable.
            EXPECT_EQ(notes[4], "3 Varnok_module_init:Interface name [tab?x] at position 5 is not valid, skipped\n");
            notes.pop_back();
        }
        EXPECT_EQ(notes, c.notes);
    }
}

// A rename ip refuses is logged with its status; the pass goes on and the
// bring-up still succeeds.
TEST_F(BringUpTest, FailedRenamesAreLoggedAndThePassGoesOn) {
    const std::string all = "eth0_4 ETH true;eth0_1 ETH true;eth0_2 ETH true;eth0_3 ETH true;eth1 ETH true";
    // The same commands are expected whether or not one of them fails: the pass is planned from
    // the list, and a failure does not change the commands after it.
    struct Case {
        const char *what;
        std::string list;
        // A prefix can cover many commands: "ip link" makes every rename fail, a full text only
        // that one. Status 2 is the one set here, so an error with status 1 in the same case is
        // the simulated ip refusing a name that is taken.
        std::vector<std::pair<std::string, std::string>> status;  // command prefix, exit status
        Lines commands, errors;
        Lines devices;
    } cases[] = {
        {"the last rename fails", all, {{"ip link set name eth0_3 eth0_4_temp", "2"}}, kExampleCommands,
         {"3 Varnok_module_init:Command [ip link set name eth0_3 eth0_4_temp] failed with status 2\n"},
         {"eth0_1", "eth0_2", "eth0_4", "eth0_4_temp", "eth1"}},
        // Each later name is still taken, so the failure runs on down the pass.
        {"an early rename fails", all, {{"ip link set name eth0_1 eth0_2", "2"}}, kExampleCommands,
         {"3 Varnok_module_init:Command [ip link set name eth0_1 eth0_2] failed with status 2\n",
          "3 Varnok_module_init:Command [ip link set name eth0_2 eth0_3] failed with status 1\n",
          "3 Varnok_module_init:Command [ip link set name eth0_3 eth0_4_temp] failed with status 1\n"},
         {"eth0_2", "eth0_3", "eth0_4", "eth0_4_temp", "eth1"}},
        {"every rename fails", all, {{"ip link", "1"}}, kExampleCommands,
         {"3 Varnok_module_init:Command [ip link set name eth0_4_temp eth0_4] failed with status 1\n",
          "3 Varnok_module_init:Command [ip link set name eth0_4 eth0_1] failed with status 1\n",
          "3 Varnok_module_init:Command [ip link set name eth0_1 eth0_2] failed with status 1\n",
          "3 Varnok_module_init:Command [ip link set name eth0_2 eth0_3] failed with status 1\n",
          "3 Varnok_module_init:Command [ip link set name eth0_3 eth0_4_temp] failed with status 1\n"},
         {"eth0_1", "eth0_2", "eth0_3", "eth0_4", "eth1"}},
        // eth0_2 parked for position 2, which names it again: the parked port
        // cannot take the name back, and that is not left unsaid.
        {"a port listed twice", "eth0_2 ETH true;eth0_2 ETH true", {},
         {"ip link set name eth0_2_temp eth0_2", "ip link set name eth0_2 eth0_1", "ip link set name eth0_2 eth0_2_temp"},
         {"3 Varnok_module_init:Command [ip link set name eth0_2 eth0_2_temp] failed with status 1\n"},
         {"eth0_2", "eth0_2_temp", "eth0_3", "eth0_4", "eth1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Sandbox box;
        box.set("vekt.iflist", c.list);
        // Set before the bring-up, since the whole pass runs within that one call.
        for (const auto &[prefix, status] : c.status) box.set("cmd.status." + prefix, status);

        EXPECT_EQ(Varnok_module_init(), 0);

        Lines cmds, errors;
        for (const auto &e : box.events("command")) cmds.push_back(e.fields.at(0));
        EXPECT_EQ(cmds, c.commands);
        // Every error is collected, whichever function logged it, so an unexpected one from the
        // module or engine stage also fails the case.
        for (const auto &l : box.syslog())
            if (l.priority == 3) errors.push_back(dorntest::strip_line(l.priority, l.text));
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(box.net_devices(), c.devices);
    }
}

TEST_F(BringUpTest, RenamedPortsEndUpWithTheListedNames) {
    // The first port takes the name with the pipe and so frees eth0_1, which the second port can
    // take without any parking. No port is called eth0_2 afterwards.
    sb.set("vekt.iflist", "eth0|reboot ETH true;eth0_1 ETH true");
    ASSERT_EQ(Varnok_module_init(), 0);
    EXPECT_EQ(sb.net_devices(), (Lines {"eth0_1", "eth0_3", "eth0_4", "eth0|reboot", "eth1"}));
    // Through a shell the pipe would end the ip command and start another one; a direct start
    // passes it on as part of the name.
    for (const auto &e : sb.events("command")) EXPECT_EQ(e.fields.at(1), "spawn");
}

// ------------------------------------------------------------------ engine start fallback

TEST_F(BringUpTest, EngineFallsBackToTheCommandLineTool) {
    struct Case {
        const char *what;
        const char *oflcmd_status;
        Lines debug;
    } cases[] = {
        {"tool starts the engine", "0", {"7 Varnok_module_init:DORN OFL init failed!! Initializing through cmd\n"}},
        {"tool fails too", "1",
         {"7 Varnok_module_init:DORN OFL init failed!! Initializing through cmd\n",
          "7 Varnok_module_init:OFL Initialization failed!!!\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Sandbox box;
        // The first request of the engine start fails, so the start through the driver is given up
        // before the engine is enabled.
        box.set(dorntest::ioctl_result(OFL_CMD_GET_MAX_ENTRIES), "-1");
        box.set("cmd.status.oflcmd init", c.oflcmd_status);

        // A dead engine does not stop the bring-up: it returns 0 even when the tool has failed as
        // well, and only the debug line tells.
        EXPECT_EQ(Varnok_module_init(), 0);

        Lines cmds;
        for (const auto &e : box.events("command")) cmds.push_back(e.fields.at(1) + " " + e.fields.at(0));
        // The tool is started with system() and runs before the renames, which go on as usual in
        // both cases.
        EXPECT_EQ(cmds, cat({{"system oflcmd init"}, spawned(kExampleCommands)}));
        Lines debug;
        for (const auto &l : box.syslog()) {
            const std::string s = dorntest::strip_line(l.priority, l.text);
            if (s.rfind("7 Varnok_module_init:", 0) == 0) debug.push_back(s);
        }
        EXPECT_EQ(debug, c.debug);
    }
}

// ------------------------------------------------------------------ failures

TEST_F(BringUpTest, InterfaceListFailureIsReturnedAfterReleasingTheList) {
    // The modules and the engine are in place by the time the list is asked for, so only the last
    // stage is lost.
    sb.set("vekt.iflist.result", "-5");
    EXPECT_EQ(Varnok_module_init(), -5);
    EXPECT_EQ(lines_with("Varnok_module_init"), (Lines {"3 Varnok_module_init:Failed to get interface list.\n"}));
    const auto freed = sb.events("iffree");
    ASSERT_EQ(freed.size(), 1u);
    // The release is called once even though there is no list, and it is handed null.
    EXPECT_EQ(freed[0].fields.at(0), "null");
    EXPECT_TRUE(commands().empty());
    // The engine was started before the list was requested and is not stopped on this failure.
    EXPECT_EQ(requests().size(), 4u);
}

TEST_F(BringUpTest, AFailingModuleSetStopsTheBringUp) {
    // Each case fails the last module of its set, so every module of the set has been tried, and a
    // stage that ignored the failure would show up as further events.
    struct Case {
        const char *what;
        const char *key;
        int status;
        // Attempts, not successes: the module that fails is recorded too and ends the list.
        Lines loads;
    } cases[] = {
        {"WAN set", "vekt.insmod.wdp_mode0", -1, kWanSet},
        {"common set", "vekt.insmod.l2nat", -3, cat({kWanSet, kCommonSet})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Sandbox box;
        box.set(c.key, std::to_string(c.status));

        // The status of the module loader comes back unchanged, here -1 and -3.
        EXPECT_EQ(dorn_sys_init(), c.status);

        Lines loads;
        for (const auto &e : box.events("insmod")) loads.push_back(e.fields.at(0));
        EXPECT_EQ(loads, c.loads);
        EXPECT_TRUE(box.ioctls().empty());
        EXPECT_TRUE(box.events("iflist").empty());
        // No list was requested, so there is none to release, unlike the failure of the list
        // itself.
        EXPECT_TRUE(box.events("iffree").empty());
        EXPECT_TRUE(box.commands().empty());
        Lines failed;
        for (const auto &l : box.syslog())
            if (l.text.find("DORN init failed") != std::string::npos) failed.push_back(dorntest::strip_line(l.priority, l.text));
        EXPECT_EQ(failed, (Lines {"7 dorn_sys_init:DORN init failed!!\n"}));
    }
}

TEST_F(BringUpTest, InitFailureIsSilentUnderTheInitialSettings) {
    // The message about the failed bring-up has priority 7 and is dropped at level 5. The return
    // value is then the only sign of it from dorn_sys_init.
    unsystem_dornLogLevel = 5;
    sb.set("vekt.iflist.result", "-5");
    EXPECT_EQ(dorn_sys_init(), -5);
    EXPECT_TRUE(lines_with("DORN init failed").empty());
    // The ERROR of the list step passes level 5.
    EXPECT_EQ(log(), (Lines {"3 Varnok_module_init:Failed to get interface list.\n"}));
}

// ------------------------------------------------------------------ tear-down

TEST_F(BringUpTest, TearDownRemovesCommonThenWan) {
    ASSERT_EQ(dorn_sys_init(), 0);
    // Drops the events of the bring-up, which include commands, sleeps and requests that the
    // tear-down must not make.
    sb.clear_events();

    EXPECT_EQ(dorn_sys_uninit(), 0);

    // The reverse of the bring-up by sets: the common modules go first, the WAN modules they were
    // loaded on top of go after them.
    EXPECT_EQ(names("rmmod"), cat({kCommonRemoval, kWanRemoval}));
    EXPECT_TRUE(sb.loaded_modules().empty());
    EXPECT_TRUE(sb.ioctls().empty());  // the engine keeps running
    EXPECT_TRUE(sb.commands().empty());
    EXPECT_TRUE(sb.sleeps().empty());
}

TEST_F(BringUpTest, FailedCommonRemovalKeepsTheWanSet) {
    ASSERT_EQ(dorn_sys_init(), 0);
    sb.clear_events();
    // l2nat is the last module of the common removal, so all the others are already gone when the
    // failure comes.
    sb.set("vekt.rmmod.l2nat", "-16");

    EXPECT_EQ(dorn_sys_uninit(), -16);

    // Not one WAN module is tried after the failure.
    EXPECT_EQ(names("rmmod"), kCommonRemoval);
    EXPECT_EQ(lines_with("uninit"), (Lines {"7 dorn_sys_uninit:DORN uninit failed!!\n"}));
    // What is still loaded is the complete WAN set and the one module that refused; the rest of
    // the common set is not put back.
    EXPECT_EQ(sb.loaded_modules(), cat({kWanSet, {"l2nat"}}));
}

TEST_F(BringUpTest, TearDownWithNothingLoaded) {
    // Nothing of the WAN set is loaded: its removal reports -1.
    sb.remove("/lib/modules/5.4.0/ofl_api_tmplbuf.ko");
    // With both files gone, the two modules that are otherwise handled without a look at what is
    // loaded give no removal either.
    sb.remove("/lib/modules/5.4.0/l2nat.ko");
    // The common removal has to pass for the WAN removal to be reached at all, since a failure in
    // the common set stops the tear-down before it.
    EXPECT_EQ(Varnok_module_uninit(), -1);
    EXPECT_TRUE(names("rmmod").empty());
}

// ------------------------------------------------------------------ timing

struct TimingTest : BringUpTest {};

// The engine start logs its arguments when it is timed; the text comes from the shared helper, so
// it is kept in one place.
const std::string kOflArgs = dorntest::ofl_init_arguments_line(10, 0);

TEST_F(TimingTest, MarkerTimesTheBringUpAndTheEngineStart) {
    // Level and type are both turned off to show that the timing lines depend on the marker file
    // alone and not on the log settings.
    unsystem_dornLogLevel = 0;
    unsystem_dornLogType = 0;
    sb.write("/opt/osmira/etc/dorn_debug", "");
    // Four readings, used up in order. The bring-up starts at 10.0, the engine start runs from
    // 11.0 to 11.5, and the bring-up ends at 17.25, which gives 0.5 and 7.25 seconds. One more
    // reading of the clock anywhere in between would shift the results.
    sb.set("clock", "10.000000 11.000000 11.500000 17.250000");

    EXPECT_EQ(dorn_sys_init(), 0);

    EXPECT_EQ(timing_lines(), (Lines {
                                  "7 DORN_INIT: DORN SYS init: no arguments needed",
                                  kOflArgs,
                                  "7 DORN_INIT: OFLInit initialization completed in 0.500000 seconds\n",
                                  "7 DORN_INIT: dorn_sys_init initialization completed in 7.250000 seconds\n",
                              }));
    // The two pairs are nested: the engine start opens and closes inside the bring-up.
    EXPECT_EQ(kelda(), (Lines {"init dorn_sys dorn_sys_init", "init dorn_common OFLInit", "done dorn_common OFLInit",
                               "done dorn_sys dorn_sys_init"}));
}

TEST_F(TimingTest, AFailedBringUpIsStillTimed) {
    sb.write("/opt/osmira/etc/dorn_debug", "");
    sb.set("vekt.insmod.wdp_mode0", "-1");
    // The microseconds of the end are smaller than those of the start, so the difference needs a
    // borrow: 3.000001 - 1.999999 = 1.000002. Seconds and microseconds taken apart without it
    // would give a wrong or negative fraction.
    sb.set("clock", "1.999999 3.000001");

    EXPECT_EQ(dorn_sys_init(), -1);

    // The WAN set fails before the engine is started, so there are no engine lines and two clock
    // readings are enough.
    EXPECT_EQ(timing_lines(), (Lines {"7 DORN_INIT: DORN SYS init: no arguments needed",
                                      "7 DORN_INIT: dorn_sys_init initialization completed in 1.000002 seconds\n"}));
    // The closing mark is sent on failure too, so no opened measurement is left without its end.
    EXPECT_EQ(kelda(), (Lines {"init dorn_sys dorn_sys_init", "done dorn_sys dorn_sys_init"}));
}

TEST_F(TimingTest, WithoutTheMarkerNothingIsTimed) {
    // The same successful bring-up as in the first timing test, with only the marker file absent.
    EXPECT_EQ(dorn_sys_init(), 0);
    EXPECT_TRUE(timing_lines().empty());
    EXPECT_TRUE(kelda().empty());
}

}  // namespace
