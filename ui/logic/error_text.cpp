#include "ui/logic/error_text.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/errors.h"

namespace corvell {

namespace {
constexpr unsigned char kPeriod = '.';
}  // namespace

std::string ErrorDisplayText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > kPeriod) text.push_back('.');
  return text;
}

std::string ErrorClassName(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->ClassName();
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

bool IsSilentError(const std::exception& error) {
  return dynamic_cast<const EAbort*>(&error) != nullptr;
}

std::string StartupErrorText(std::string_view class_name, std::string_view module, uintptr_t offset,
                             std::string_view message) {
  char address[32];
  std::snprintf(address, sizeof address, "%08llX", static_cast<unsigned long long>(offset));
  std::string text = "Exception ";
  text.append(class_name).append(" in module ").append(module).append(" at ");
  text.append(address).append(".\n").append(message);
  if (!message.empty() && message.back() != '.') text.push_back('.');
  return text;
}

}  // namespace corvell
