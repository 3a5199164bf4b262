// Registers of the simulated sensor set to chosen values at a board time, as
// another bus master or a glitch might leave them, without a power cycle: to
// change one register alone under a running program.
#ifndef SIM_REGISTER_POKES_H
#define SIM_REGISTER_POKES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Poke {
    uint8_t reg;  // register number, without the command bit
    uint8_t value;
};

class RegisterPokes {
public:
    RegisterPokes() = default;
    RegisterPokes(std::optional<uint64_t> at_ms, std::vector<Poke> pokes);

    // At board time now_us: the board time in us at which the pokes are to be
    // made, once, the first time it has come.
    std::optional<uint64_t> due(uint64_t now_us);
    const std::vector<Poke>& pokes() const { return pokes_; }
    // As "0x01=0xFF, 0x0F=0x00".
    std::string describe() const;

private:
    std::optional<uint64_t> at_ms_;
    std::vector<Poke> pokes_;
};

}  // namespace sim

#endif
