#include "register_pokes.h"

#include <cstdio>
#include <utility>

namespace sim {

RegisterPokes::RegisterPokes(std::optional<uint64_t> at_ms, std::vector<Poke> pokes)
    : at_ms_(pokes.empty() ? std::nullopt : at_ms), pokes_(std::move(pokes))
{
}

std::optional<uint64_t> RegisterPokes::due(uint64_t now_us)
{
    if (!at_ms_ || now_us < *at_ms_ * 1000) {
        return std::nullopt;
    }
    const uint64_t at_us = *at_ms_ * 1000;
    at_ms_.reset();
    return at_us;
}

std::string RegisterPokes::describe() const
{
    std::string text;
    for (const Poke& poke : pokes_) {
        char one[16];
        std::snprintf(one, sizeof one, "0x%02X=0x%02X", poke.reg, poke.value);
        text += (text.empty() ? "" : ", ") + std::string(one);
    }
    return text;
}

}  // namespace sim
