# Options that take ON, OFF or AUTO: what CMake users type, in any case, and
# CMake's own booleans for ON and OFF (1, 0, YES, NO, TRUE, FALSE, Y, N).
# Anything else stops configure in one line that names the values taken: a
# typo must not quietly act as AUTO.

# tcs34725_tristate(VARIABLE OUT): sets OUT to ON, OFF or AUTO from the value
# of VARIABLE.
function(tcs34725_tristate variable out)
  string(TOUPPER "${${variable}}" value)
  if(value STREQUAL "AUTO")
    set(mode AUTO)
  elseif(value MATCHES "^(ON|YES|Y|TRUE|1)$")
    set(mode ON)
  elseif(value MATCHES "^(OFF|NO|N|FALSE|0)$")
    set(mode OFF)
  else()
    # The leading blank keeps CMake from folding the line.
    message(FATAL_ERROR " ${variable}='${${variable}}': takes ON, OFF or AUTO, in any case, "
                        "or CMake's booleans 1, 0, YES, NO, TRUE, FALSE")
  endif()
  set(${out} ${mode} PARENT_SCOPE)
endfunction()

# tcs34725_note_skip(TEST REASON): TEST will be skipped on this machine, and
# why; configure's summary lists them, so that the README's test command
# shows each reason (ctest itself prints only "Skipped").
function(tcs34725_note_skip test reason)
  set_property(GLOBAL APPEND PROPERTY TCS34725_SKIPS "${test}: ${reason}")
endfunction()
