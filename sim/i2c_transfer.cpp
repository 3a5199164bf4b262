#include "i2c_transfer.h"

#include <cerrno>

namespace sim {

int errno_for(BusError error)
{
    switch (error) {
    case BusError::Nack: return EREMOTEIO;
    case BusError::Timeout: return ETIMEDOUT;
    case BusError::NoDevice: break;
    }
    return ENXIO;
}

bool TransferMatch::matches(const Transfer& transfer) const
{
    return (!op || *op == transfer.op) && (!reg || *reg == transfer.reg) &&
           (!address || *address == transfer.address);
}

}  // namespace sim
