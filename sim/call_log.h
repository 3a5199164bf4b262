// The record of the library calls the program makes on the simulated board:
// a count, an optional list for tests, and an optional trace on standard error.
#ifndef SIM_CALL_LOG_H
#define SIM_CALL_LOG_H

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One library call as the program made it.
struct Call {
    std::string function;
    std::vector<long long> args;
    std::optional<long long> result;  // empty for calls that return nothing

    bool operator==(const Call& other) const;
    bool operator!=(const Call& other) const { return !(*this == other); }
};
// As "wiringPiI2CReadReg16(3, 0xB4) -> 1920": the I2C calls' registers and
// data in hex.
std::ostream& operator<<(std::ostream& out, const Call& call);
std::string to_string(const Call& call);

class CallLog {
public:
    // Every trace line starts with this, so that it can be told from the
    // program's own lines on standard error.
    static constexpr const char* kTracePrefix = "sim-trace: ";

    // Counts a new call and returns its number, counting from 1.
    uint64_t begin() { return ++count_; }
    uint64_t count() const { return count_; }

    // Records the call begun last: keeps it when keeping, and traces it as
    // "sim-trace: N call" when tracing; when doing neither it builds nothing.
    // Leaves errno as it was.
    void record(const char* function, std::vector<long long> args, std::optional<long long> result);

    void set_keeping(bool on) { keeping_ = on; }
    // Trace lines go to out (nullptr: no trace).
    void set_trace(std::FILE* out) { trace_ = out; }
    // A line of the trace that is no call (the board's final state).
    void trace_note(const std::string& text) const;

    const std::vector<Call>& calls() const { return calls_; }
    void clear() { calls_.clear(); }

private:
    uint64_t count_ = 0;
    bool keeping_ = true;
    std::FILE* trace_ = nullptr;
    std::vector<Call> calls_;
};

}  // namespace sim

#endif
