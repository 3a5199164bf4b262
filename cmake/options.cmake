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

# tcs34725_optional_library(OPTION HAVE MISSING LIBRARY NEEDS FEATURE SOURCE):
# unless OPTION (a tristate) is OFF, checks that SOURCE compiles and links
# with LIBRARY, caching the result in HAVE. Where it does not, or where
# OPTION is OFF, MISSING says why ("needs NEEDS", for configure's summary);
# OPTION ON makes a miss an error naming FEATURE.
function(tcs34725_optional_library option have missing library needs feature source)
  tcs34725_tristate(${option} mode)
  set(why "")
  if(mode STREQUAL "OFF")
    set(why "switched off (${option}=OFF)")
    # A check passed at an earlier configure must not bring the library back in.
    unset(${have} CACHE)
  else()
    set(CMAKE_REQUIRED_LIBRARIES ${library})
    check_cxx_source_compiles("${source}" ${have})
    if(NOT ${have})
      unset(${have} CACHE)
      set(why "needs ${needs}")
      if(mode STREQUAL "ON")
        message(FATAL_ERROR "${option}=ON but ${feature} ${why}")
      endif()
    endif()
  endif()
  set(${missing} "${why}" PARENT_SCOPE)
endfunction()
