/*
 * Converts between 8-bit strings and UTF-16 in two passes: the first API call measures the result
 * and the second fills a string of exactly that length. Messages get a separate path that tries
 * UTF-8 strictly and falls back to the ANSI code page.
 */
#include "ui/win32/text.h"

#include "platform/windows/window_api.h"

namespace corvell::win32 {

namespace {

std::wstring ToWide(UINT code_page, std::string_view text) {
  // A zero-length input makes the conversion API fail, so it is answered here before any call.
  if (text.empty()) return {};
  const int length =
      ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // If the measuring call fails it returns 0, and the result is then an empty string.
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

std::string FromWide(UINT code_page, std::wstring_view text) {
  if (text.empty()) return {};
  const int length = ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
  return narrow;
}

}  // namespace

std::wstring Wide(std::string_view text) { return ToWide(CP_ACP, text); }
std::string Narrow(std::wstring_view text) { return FromWide(CP_ACP, text); }
std::string Utf8(std::wstring_view text) { return FromWide(CP_UTF8, text); }
std::wstring WideFromUtf8(std::string_view text) { return ToWide(CP_UTF8, text); }

std::wstring WideFromMessage(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // MB_ERR_INVALID_CHARS makes the measuring call fail on any invalid UTF-8 sequence, for example
  // a lone high byte with no continuation bytes; such text is read in the ANSI code page instead.
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0) == 0) {
    return ToWide(CP_ACP, text);
  }
  return ToWide(CP_UTF8, text);
}

}  // namespace corvell::win32
