// The engine's own error table: each failure is a 16-bit code and a text.
//
// An engine failure is raised as EDBEngineError. Its message is made of lines joined by CR LF,
// without a line break at the end: the text of the code, then for each entry behind the failure
// the text of the entry's code and the entry's own text (blank and control characters trimmed
// from each line, a line equal to an earlier one without regard to case left out). The entries
// are kept as TDBError, the failure's own code first. With no line at all: "BDE error $%.4x".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvell::engine {

inline constexpr uint16_t kErrBeginOfTable = 0x2201;     // "At beginning of table"
inline constexpr uint16_t kErrEndOfTable = 0x2202;       // "At end of table"
inline constexpr uint16_t kErrBlobFileMissing = 0x2205;  // companion .MB file not found
inline constexpr uint16_t kErrCorruptHeader = 0x2301;    // table or index header is damaged
inline constexpr uint16_t kErrCorruptBlock = 0x2302;     // a data or index block is damaged
inline constexpr uint16_t kErrCorruptBlob = 0x2303;      // blob file or blob value is damaged
inline constexpr uint16_t kErrCorruptIndex = 0x2304;     // secondary or primary index is damaged
inline constexpr uint16_t kErrCorruptValidity = 0x2305;  // validity check file (.VAL) is damaged
inline constexpr uint16_t kErrReadFailed = 0x2401;       // the operating system failed a read
inline constexpr uint16_t kErrNoMemory = 0x2501;
inline constexpr uint16_t kErrDirectoryNotFound = 0x2703;
inline constexpr uint16_t kErrNoSuchIndex = 0x270D;
inline constexpr uint16_t kErrNoSuchTable = 0x2729;
inline constexpr uint16_t kErrTableBusy = 0x2802;        // locked by another open
inline constexpr uint16_t kErrInsufficientRights = 0x2902;  // password required
inline constexpr uint16_t kErrAccessDenied = 0x2903;     // the file system refuses the file
inline constexpr uint16_t kErrTableReadOnly = 0x2A0B;    // the open may be repeated read-only
inline constexpr uint16_t kErrNotSupported = 0x2F01;     // unsupported file version or feature
inline constexpr uint16_t kErrDriverNotAvailable = 0x3E04;

// The engine's message text for a code; empty for a code the table does not hold.
std::string_view EngineErrorText(uint16_t code);

// Composes the message of the failure `code` with the given entry texts (each an entry of the
// same code, with native code 0), and throws it as EDBEngineError.
//   ThrowEngineError(kErrNoSuchTable, {"Table: /data/INVENT.DB"})
//   -> "Table does not exist.\r\nTable: /data/INVENT.DB"
[[noreturn]] void ThrowEngineError(uint16_t code, const std::vector<std::string>& details);

}  // namespace corvell::engine
