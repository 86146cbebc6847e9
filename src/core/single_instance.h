#pragma once
// The single-instance guard: a TCP socket bound (never listening) to the loopback address on a
// fixed port. A second copy cannot bind it; the system releases it however the process ends.
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace zuvo {

constexpr uint16_t kSingleInstancePort = 44444;

class SingleInstanceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SingleInstanceGuard {
public:
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // The bound guard, or null when another program holds the port. Throws SingleInstanceError
    // when the guard cannot even be tried (no socket could be made), which is no sign of another copy.
    static std::unique_ptr<SingleInstanceGuard> acquire(uint16_t port = kSingleInstancePort);

private:
    explicit SingleInstanceGuard(intptr_t socket) : socket_(socket) {}
    intptr_t socket_;
};

}  // namespace zuvo
