# dorn_test_programs(TEST EMULATOR_MACRO MACRO=TARGET...)
#
# Gives the test executable TEST the path of each program as MACRO="path" and
# the cross build's emulator (its words joined by '|', empty in a native build)
# as EMULATOR_MACRO, and builds the programs before it. Test targets are made
# in tests/, after the tools, so the wiring waits until the whole tree is read;
# it does nothing when TEST is not part of the build.
function(dorn_test_programs test emulator_macro)
  set(pairs "")
  foreach(pair ${ARGN})
    string(APPEND pairs " [[${pair}]]")
  endforeach()
  # Evaluated now: a deferred call sees the variables of the top directory only.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
    CALL _dorn_wire_test_programs [[${test}]] [[${emulator_macro}]]${pairs})")
endfunction()

function(_dorn_wire_test_programs test emulator_macro)
  if(NOT TARGET ${test})
    return()
  endif()
  set(emulator "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  set(definitions "")
  set(programs "")
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" kv ${pair})
    list(GET kv 0 macro)
    list(GET kv 1 program)
    list(APPEND definitions "${macro}=\"$<TARGET_FILE:${program}>\"")
    list(APPEND programs ${program})
  endforeach()
  target_compile_definitions(${test} PRIVATE ${definitions} ${emulator_macro}="${emulator}")
  add_dependencies(${test} ${programs})
endfunction()
