# The shim's sources, for sim/CMakeLists.txt and fuzz/CMakeLists.txt.
# Layers: interpose/ (the extern "C" entry points and the runtime: real
# functions, context, helpers), and one model/*.cpp per part of the gateway.
set(DORNSIM_SHIM_SOURCES)
foreach(f interpose/calls interpose/time_calls interpose/runtime
    model/events model/settings model/paths model/fds model/files model/modules
    model/commands model/drivers model/leds model/clock model/syslog model/vekt model/trace)
  list(APPEND DORNSIM_SHIM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${f}.cpp)
endforeach()
