#pragma once
// Every wait of the AI processing goes through a Sleeper, so that a stop can cut a wait short and
// tests can stand in a sleeper that moves a fake clock instead of waiting.
#include <chrono>
#include <memory>

namespace zuvo {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits for `duration`. Once wake() has been called, this and every later wait return at once.
    virtual void sleep_for(std::chrono::duration<double> duration) = 0;
    virtual void wake() = 0;
    // Takes back a wake(): later waits wait again. For a scheduler that is started anew.
    virtual void reset() = 0;
};

// Waits on a condition variable with a deadline.
std::shared_ptr<Sleeper> make_system_sleeper();

}  // namespace zuvo
