# velmora_add_fixtures(<target> DIR <folder> SCRIPT <file in tools/> | PROGRAM <program>
#                      OUTPUTS <file>... [ARGS <argument>...] [FOR <value>...] COMMENT <text>)
# One set of test fixtures, generated at build time into fixtures/<folder> of the
# build tree (OUTPUTS name files in it), and the target <target> that makes them.
# A script of tools/ runs with Python (.py) or sh (.sh) and is rerun when it
# changes; ARGS default to the folder. In OUTPUTS, ARGS and COMMENT, {dir} stands
# for the folder; with FOR the command runs once per value, {} standing for the
# value and {1}, {2}, ... for its fields separated by colons.
function(velmora_add_fixtures target)
  cmake_parse_arguments(ARG "" "DIR;SCRIPT;PROGRAM;COMMENT" "OUTPUTS;ARGS;FOR" ${ARGN})
  set(dir ${PROJECT_BINARY_DIR}/fixtures/${ARG_DIR})
  set(script)
  if(ARG_SCRIPT)
    set(script ${PROJECT_SOURCE_DIR}/tools/${ARG_SCRIPT})
    if(ARG_SCRIPT MATCHES "[.]sh$")
      set(program sh ${script})
    else()
      set(program ${VELMORA_PYTHON} ${script})
    endif()
  elseif(ARG_PROGRAM)
    set(program ${ARG_PROGRAM})
  else()
    message(FATAL_ERROR "velmora_add_fixtures(${target}): SCRIPT or PROGRAM is needed")
  endif()
  if(NOT ARG_ARGS)
    set(ARG_ARGS {dir})
  endif()
  set(runs ${ARG_FOR})
  if(NOT runs)
    set(runs "-")  # one run, nothing to stand in for
  endif()

  set(every_output)
  foreach(value IN LISTS runs)
    string(REPLACE ":" ";" fields "${value}")
    foreach(part OUTPUTS ARGS COMMENT)
      set(words)
      foreach(word IN LISTS ARG_${part})
        string(REPLACE "{dir}" "${dir}" word "${word}")
        string(REPLACE "{}" "${value}" word "${word}")
        set(index 1)
        foreach(field IN LISTS fields)
          string(REPLACE "{${index}}" "${field}" word "${word}")
          math(EXPR index "${index} + 1")
        endforeach()
        list(APPEND words "${word}")
      endforeach()
      set(run_${part} ${words})
    endforeach()
    list(TRANSFORM run_OUTPUTS PREPEND ${dir}/)
    add_custom_command(
      OUTPUT ${run_OUTPUTS}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${program} ${run_ARGS}
      DEPENDS ${script}
      COMMENT "${run_COMMENT}"
      VERBATIM)
    list(APPEND every_output ${run_OUTPUTS})
  endforeach()
  add_custom_target(${target} DEPENDS ${every_output})
endfunction()
