# Included by the check scripts run with cmake -P: what a shared object's
# dynamic section says, through readelf.
#
# elf_dynamic(LIB PREFIX) sets, in the caller's scope:
#   PREFIX_EXPORTED     names it defines and exports (GLOBAL or WEAK, DEFAULT)
#   PREFIX_SIZE_<name>  the size of each of them
#   PREFIX_NEEDED       its NEEDED entries
#   PREFIX_SONAME       its SONAME
function(elf_dynamic lib prefix)
  execute_process(COMMAND readelf --dyn-syms -W ${lib} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${lib}")
  endif()
  string(REPLACE "\n" ";" lines "${syms}")
  set(exported "")
  foreach(line ${lines})
    # Num: Value Size Type Bind Vis Ndx Name
    if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +([0-9]+) +[A-Z_]+ +(GLOBAL|WEAK) +DEFAULT +([A-Z0-9]+) +([^ @]+)")
      set(size ${CMAKE_MATCH_1})
      set(ndx ${CMAKE_MATCH_3})
      set(name ${CMAKE_MATCH_4})
      if(ndx STREQUAL "UND" OR ndx STREQUAL "ABS")
        continue()
      endif()
      # Markers the MIPS ABI puts into every shared object.
      if(name MATCHES "^(_gp_disp|_DYNAMIC_LINKING|__RLD_MAP|_fbss|_fdata|_ftext|_edata|_end|__bss_start)$")
        continue()
      endif()
      list(APPEND exported ${name})
      set(${prefix}_SIZE_${name} ${size} PARENT_SCOPE)
    endif()
  endforeach()
  set(${prefix}_EXPORTED "${exported}" PARENT_SCOPE)

  execute_process(COMMAND readelf -d -W ${lib} OUTPUT_VARIABLE dyn)
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" entries "${dyn}")
  set(needed "")
  foreach(entry ${entries})
    string(REGEX REPLACE ".*\\[([^]]+)\\].*" "\\1" needed_lib "${entry}")
    list(APPEND needed ${needed_lib})
  endforeach()
  set(${prefix}_NEEDED "${needed}" PARENT_SCOPE)
  string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]]+)\\]" soname "${dyn}")
  set(${prefix}_SONAME "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# elf_require_links(PREFIX SONAME ALLOWED): fails unless the library that
# elf_dynamic read is named SONAME and every NEEDED entry matches ALLOWED.
function(elf_require_links prefix soname allowed)
  foreach(needed ${${prefix}_NEEDED})
    if(NOT needed MATCHES "${allowed}")
      message(FATAL_ERROR "unexpected NEEDED entry in ${soname}: ${needed}")
    endif()
  endforeach()
  if(NOT ${prefix}_SONAME STREQUAL soname)
    message(FATAL_ERROR "SONAME is '${${prefix}_SONAME}', expected ${soname}")
  endif()
endfunction()
