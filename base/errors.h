// Error classes of Corvell.
//
// Every failure is raised as an exception that carries the name of its class and its message.
// Front ends catch them in one place (the window's error display, the command line's loop over
// tables) and show `Message()`; tests check `ClassName()` and the exact text.
//
//   Error                     base: class name and message
//   +- EInOutError            a file operation failed; carries the error code of the message table
//   +- EDatabaseError         a failure that the table source detects itself
//   |  +- EDBEngineError      a failure reported by the Paradox engine; carries its TDBError entries
//   +- ENoResultSet           the engine handed back no cursor
//   +- EInvalidOp             an invalid floating-point operation (a signalling NaN)
//   +- EAbort                 a silent abort: shown by nothing
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace corvell {

class Error : public std::exception {
 public:
  Error(std::string class_name, std::string message)
      : class_name_(std::move(class_name)), message_(std::move(message)) {}

  const std::string& ClassName() const noexcept { return class_name_; }
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string class_name_;
  std::string message_;
};

class EInOutError : public Error {
 public:
  EInOutError(int error_code, std::string message)
      : Error("EInOutError", std::move(message)), error_code_(error_code) {}
  int ErrorCode() const noexcept { return error_code_; }

 private:
  int error_code_;
};

class EDatabaseError : public Error {
 public:
  explicit EDatabaseError(std::string message)
      : Error("EDatabaseError", std::move(message)) {}

 protected:
  EDatabaseError(std::string class_name, std::string message)
      : Error(std::move(class_name), std::move(message)) {}
};

// One entry of an engine failure: the engine's 16-bit code, the driver's native code and a text.
struct TDBError {
  uint16_t error_code = 0;
  int32_t native_error = 0;
  std::string message;
};

class EDBEngineError : public EDatabaseError {
 public:
  EDBEngineError(std::string message, std::vector<TDBError> errors)
      : EDatabaseError("EDBEngineError", std::move(message)), errors_(std::move(errors)) {}

  const std::vector<TDBError>& Errors() const noexcept { return errors_; }
  // The code of the failure itself (the first entry), 0 when there is none.
  uint16_t ErrorCode() const noexcept { return errors_.empty() ? 0 : errors_.front().error_code; }

 private:
  std::vector<TDBError> errors_;
};

class ENoResultSet : public Error {
 public:
  explicit ENoResultSet(std::string message) : Error("ENoResultSet", std::move(message)) {}
};

class EInvalidOp : public Error {
 public:
  EInvalidOp() : Error("EInvalidOp", "Invalid floating point operation") {}
};

class EAbort : public Error {
 public:
  explicit EAbort(std::string message = "Operation aborted")
      : Error("EAbort", std::move(message)) {}
};

}  // namespace corvell
