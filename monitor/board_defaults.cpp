// The defaults for a board that defines nothing of board_info.h: the real
// library, which reads no TCS_ settings and whose millis() follows the
// system's clock. Weak, so that a board's own definitions take their place.
#include "board_info.h"

namespace monitor {

__attribute__((weak)) std::vector<Setting> board_settings()
{
    return {};
}

__attribute__((weak)) bool board_clock_is_own()
{
    return false;
}

}  // namespace monitor
