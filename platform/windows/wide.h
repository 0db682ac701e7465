// What the Windows implementations share: UTF-8 and UTF-16 conversions, wide paths, error
// texts, and the pieces of reads and writes at an offset.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace corvell::platform {

// UTF-8 to UTF-16 (invalid sequences become U+FFFD).
std::wstring Wide(std::string_view utf8);
// UTF-16 to UTF-8.
std::string Narrow(std::wstring_view wide);

// `path` (UTF-8, "/" or "\") as a wide path for CreateFileW and friends: "/" become "\", and an
// absolute path longer than MAX_PATH gets the "\\?\" (or "\\?\UNC\") prefix.
std::wstring WidePath(std::string_view path);

// The text of a Windows error code, UTF-8, without the trailing line break.
std::string ErrorText(DWORD code);

// A handle as the platform's classes keep it (an integer, -1 for none).
inline HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// What one ReadFile or WriteFile is asked for of `size` bytes: at most 1 GiB (its count is a
// DWORD); a larger transfer goes in several.
inline DWORD IoChunk(size_t size) {
  return size > 0x40000000 ? DWORD{0x40000000} : static_cast<DWORD>(size);
}

// The place of a read or write at `offset` in a file opened for synchronous use (the file
// pointer is left alone).
inline OVERLAPPED AtOffset(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace corvell::platform
