#pragma once
// Standard output that never holds the program up. What is printed is queued and written by a
// thread of its own, so a terminal that is scrolled back, or a pipe whose reader is busy or gone,
// cannot stop a phrase from being handled or the program from ending; at the end the queue gets a
// bounded time to drain and is then given up.
#include <chrono>
#include <cstddef>

namespace zuvo {

// Output beyond this many queued bytes is dropped (and counted) rather than held in memory.
inline constexpr size_t kDetachedOutputQueueBytes = 4 * 1024 * 1024;

// Points std::cout at the queue (once; later calls do nothing). Call it before anything wraps
// std::cout, and after the thread's signal mask is set: the writer thread inherits it.
void detach_standard_output();

// Waits up to `limit` for the queue to reach standard output; true when it did. Nothing waits
// when standard output was never detached.
bool drain_standard_output(std::chrono::milliseconds limit);

}  // namespace zuvo
