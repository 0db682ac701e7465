// Where code lies: the offset of an address within the module (program or library) that holds
// it, for the start-up error's report.
//
// POSIX: dladdr. Windows: GetModuleHandleExW(FROM_ADDRESS).
#pragma once

#include <cstdint>

namespace corvell::platform {

// The offset of `address` from the start of its module; 0 when the system cannot tell.
uintptr_t OffsetInModule(const void* address);

}  // namespace corvell::platform
