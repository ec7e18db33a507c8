# The boot gate, written from gate.in beside this file with the run's own
# texts, read from the run's sources: a change of a text in the run is then
# a change in the gate at the next build, never a gate that fails every
# boot until someone edits it by hand. Included by the build, this file
# adds the step that writes ${CMAKE_BINARY_DIR}/packaging/gate and the
# target `gate`; run as cmake -DSOURCE=DIR -DOUTPUT=FILE -P gate.cmake, it
# is that step.

# Each text: the variable gate.in names, the header under src/ and the name
# the run defines it by there, as a plain string literal.
set(gate_texts
  GATE_LINE base/log.h kLineTemplate
  GATE_STAMP base/log.h kStampShape
  GATE_FLAG_PRESENT rulk/k8s_flag.h kFlagPresentLine
  GATE_FLAG_ABSENT rulk/k8s_flag.h kFlagAbsentLine
  GATE_FLAG_PATH rulk/k8s_flag.h k8sFlagPath
  GATE_VERSION_UNREAD pslh/version.h kVersionUnreadLine
  GATE_VERSION_EMPTY pslh/version.h kVersionEmptyLine
  GATE_VERSION_END pslh/version.h kVersionEndLine
  GATE_MIN_VERSION pslh/version.h pslhMinVersion
  GATE_PASS main/run.h kPassVerdict
  GATE_FAIL main/run.h kFailVerdict
  GATE_FAULT main/guard.h kFaultHead)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(gate ${CMAKE_BINARY_DIR}/packaging/gate)
  set(depends ${CMAKE_CURRENT_LIST_DIR}/gate.in ${CMAKE_CURRENT_LIST_FILE})
  list(LENGTH gate_texts n)
  foreach(i RANGE 1 ${n} 3)
    list(GET gate_texts ${i} header)
    list(APPEND depends ${CMAKE_SOURCE_DIR}/src/${header})
  endforeach()
  list(REMOVE_DUPLICATES depends)
  add_custom_command(OUTPUT ${gate}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUTPUT=${gate}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${depends} VERBATIM)
  add_custom_target(gate ALL DEPENDS ${gate})
  return()
endif()

# text(VARIABLE HEADER NAME): sets VARIABLE to the text NAME is defined as
# in SOURCE/src/HEADER. The gate writes it into its awk program between
# double quotes, within the shell's single quotes: a text that needs an
# escape or holds a single quote cannot go there as it stands, and fails
# the build.
function(text variable header name)
  file(READ ${SOURCE}/src/${header} source)
  string(REGEX MATCH "[ *]${name}(\\[\\])? =[ \n]*\"([^\"\\\\\n]*)\";" found "${source}")
  set(value "${CMAKE_MATCH_2}")
  if(NOT found)
    message(FATAL_ERROR "src/${header}: no plain string literal defines ${name}, which the gate reads")
  elseif(value MATCHES "'")
    message(FATAL_ERROR "src/${header}: ${name} holds a single quote, which the gate cannot carry")
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

list(LENGTH gate_texts n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR at "${i} + 1")
  list(GET gate_texts ${i} variable)
  list(GET gate_texts ${at} header)
  math(EXPR at "${i} + 2")
  list(GET gate_texts ${at} name)
  text(${variable} ${header} ${name})
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/gate.in ${OUTPUT} @ONLY)
