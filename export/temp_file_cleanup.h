// Removal of a run's temporary file when the process is ended by a signal (or, on Windows, a
// console event), and of the temporary files that runs ended by SIGKILL or a power cut left
// behind.
//
// The registry holds at most one path (one run at a time) in a static buffer. The handler, which
// InstallTempFileCleanupHandlers puts on SIGINT, SIGTERM, SIGHUP (the end of a terminal or
// desktop session) and SIGQUIT (Ctrl-C, Ctrl-Break, closing the console, log-off and shutdown on
// Windows), runs the clean-up hook if one is set, removes the registered file and lets the
// process end as it would have (platform/end_signals.h). Everything the handler does is
// async-signal-safe.
//
// Temporary files are named ".NAME.tmpXXXXXX" (NAME the export file's name, cut to
// kMaxTempStem bytes; X six letters or digits), text exports and SQLite databases alike, and are
// held (an flock lock; on Windows the open file itself) by the run that writes them. A file of
// that pattern that nobody holds belongs to a run that is gone: RemoveStaleTempFiles removes it
// when it is the runner's own regular file with a single link.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/end_signals.h"

namespace corvell {

// Installs the handler on SIGINT, SIGTERM, SIGHUP and SIGQUIT, leaving signals that are ignored
// (nohup) ignored, and ignores SIGXFSZ (a write past the file size limit then fails with EFBIG).
// Safe to call more than once.
void InstallTempFileCleanupHandlers();

// Holds off SIGINT, SIGTERM, SIGHUP and SIGQUIT (the console events on Windows) for its
// lifetime, so that creating or renaming a temporary file and recording it happen as one step.
using CleanupSignalBlock = platform::EndSignalBlock;

// Records the temporary file to remove (false when the path does not fit the registry: the
// file is then not removed on a signal); ForgetTempFile clears the record.
bool RegisterTempFile(const char* path);
void ForgetTempFile();
// The registered path, or nullptr.
const char* RegisteredTempFile();
// Unlinks the registered file, if any, and clears the record. Async-signal-safe.
void RemoveRegisteredTempFile();

// An async-signal-safe function run by the handler before it unlinks the file (the command line
// restores the terminal's echo with it); nullptr for none.
void SetSignalCleanupHook(void (*hook)());

// Bytes of the export file's name kept in a temporary file's name.
inline constexpr size_t kMaxTempStem = 200;
inline constexpr size_t kTempSuffixLength = 6;

// The part of a temporary file's name before its random suffix: ".NAME.tmp".
std::string TempFileNamePrefix(std::string_view export_name);
// Whether `file_name` is a temporary file's name for the export file `export_name`.
bool IsTempFileName(std::string_view file_name, std::string_view export_name);

// Removes the temporary files for `export_name` in `directory` ("" the current directory, else
// ending in a path delimiter) that no live run holds. Another user's files, files with more than
// one link and files that cannot be opened, locked or removed are left alone; nothing here fails.
void RemoveStaleTempFiles(const std::string& directory, std::string_view export_name);

}  // namespace corvell
