/*
 * Gives an address's offset from the base of the loaded module that holds it, or 0 when none does,
 * leaving the module's reference count alone.
 */
#include "platform/module.h"

#include <windows.h>

namespace corvell::platform {

uintptr_t OffsetInModule(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) ||
      module == nullptr) {
    return 0;
  }
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
}

}  // namespace corvell::platform
