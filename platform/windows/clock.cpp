/*
 * Supplies a coarse millisecond clock from the Windows tick count since system start.
 */
#include "platform/clock.h"

#include <windows.h>

namespace corvell::platform {

int64_t CoarseMilliseconds() { return static_cast<int64_t>(GetTickCount64()); }

}  // namespace corvell::platform
