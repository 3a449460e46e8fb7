# Runs a shell on a simulated gateway and checks the trace, the summary and
# the exit status that dornsim reports.
set(script "read -r first < /proc/cpuinfo; echo \"$first\"; printf primarywan=2 > /opt/osmira/config/syscfg.cfg; exit 3")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/dornsim_check.scn "set kvo.counters=1\nfile /tmp/interfaces.txt LAN=1\\n\n")
execute_process(
  COMMAND ${DORNSIM} --scenario ${CMAKE_CURRENT_BINARY_DIR}/dornsim_check.scn -- sh -c "${script}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 3)
  message(FATAL_ERROR "dornsim exited with ${rc}, not the program's 3")
endif()
foreach(want
    "system type : VARNOK SoC"
    "  write   /opt/osmira/config/syscfg.cfg \"primarywan=2\""
    "/opt/osmira/config/syscfg.cfg:\n  primarywan=2\n"
    "/tmp/interfaces.txt:\n  LAN=1\n"
    "/sys/class/net (ifindex name): 2 eth0_1, 3 eth0_2, 4 eth0_3, 5 eth0_4, 6 eth1\n"
    "exited with status 3")
  string(FIND "${out}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${want}")
  endif()
endforeach()
