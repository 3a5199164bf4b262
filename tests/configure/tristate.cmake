# cmake -DOPTION_VALUE=... -P tristate.cmake: prints the mode that
# cmake/options.cmake makes of the value, or stops as configure does.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/options.cmake)
set(TCS34725_EXAMPLE "${OPTION_VALUE}")
tcs34725_tristate(TCS34725_EXAMPLE mode)
message("mode=${mode}")
