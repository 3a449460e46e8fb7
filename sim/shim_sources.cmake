# The shim's sources, for sim/CMakeLists.txt and fuzz/CMakeLists.txt.
# Layers: interpose*.cpp (the extern "C" entry points), runtime.cpp (real
# functions, context, helpers), and one model_*.cpp per part of the gateway.
set(DORNSIM_SHIM_SOURCES)
foreach(f interpose interpose_time runtime
    model_events model_settings model_paths model_fds model_files model_modules
    model_commands model_drivers model_leds model_clock model_syslog model_vekt model_trace)
  list(APPEND DORNSIM_SHIM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${f}.cpp)
endforeach()
