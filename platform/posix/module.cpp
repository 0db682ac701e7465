/*
 * Turns a code address into its offset from the load base of its module, using dladdr.
 */
#include "platform/module.h"

#include <dlfcn.h>

namespace corvell::platform {

uintptr_t OffsetInModule(const void* address) {
  Dl_info info{};
  // An address 0x401234 in a module based at 0x400000 gives 0x1234.
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return 0;
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
}

}  // namespace corvell::platform
