// Texts of the error display and of the start-up error box.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace corvell {

// The text that the error display shows for a message: the message with a period appended when
// it is not empty and the code of its last byte is above that of the period (46). So "Disk full"
// and "Name?" get a period; "Done.", "Stop!", "(x)", "a-", "a," and "a " keep their form; an
// empty message stays empty.
std::string ErrorDisplayText(std::string_view message);

// The name of an error's class: ClassName() of our own errors, the demangled type name of any
// other exception ("std::bad_alloc").
std::string ErrorClassName(const std::exception& error);

// Whether the error display shows nothing for this error (the silent abort).
bool IsSilentError(const std::exception& error);

// The start-up error box's text:
//   "Exception <class> in module <module> at <offset in hex, at least 8 digits>.\n<message>[.]"
// with a period behind the message when it is not empty and does not end with one.
std::string StartupErrorText(std::string_view class_name, std::string_view module, uintptr_t offset,
                             std::string_view message);

}  // namespace corvell
