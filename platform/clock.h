// A coarse monotonic clock for progress pacing: it costs a few nanoseconds per call, and its
// ticks (a few milliseconds) are fine enough for that.
//
// POSIX: clock_gettime(CLOCK_MONOTONIC_COARSE). Windows: GetTickCount64.
#pragma once

#include <cstdint>

namespace corvell::platform {

// Milliseconds since some fixed moment; never goes back.
int64_t CoarseMilliseconds();

}  // namespace corvell::platform
