// fuzz_table: opens a table made from the fuzz input through the engine's public interface and
// walks it, reading every field of every record and the whole of every blob.
//
// Input: a u32 little-endian length N, then N bytes of the table file (.DB), then the rest as
// its blob file (.MB). When N is larger than what follows, everything after the length is the
// table and there is no blob file; an input shorter than 4 bytes is a table by itself.
// The files live in a private temporary directory made once per process; the password "123"
// (that of the real encrypted tables) is offered.
//
// Engine errors (corvell::Error) are the expected outcome of damaged input; anything else
// (a crash, a sanitizer report, another exception, a hang) is a finding.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvell::engine::StartEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvell::fuzz;
  const std::string& dir = WorkDir();
  ClearWorkDir();
  size_t table_size = size;
  if (TakeLength(data, size, table_size)) {
    if (table_size <= size) {
      WriteFile(dir + "/FUZZ.MB", data + table_size, size - table_size);
    } else {
      table_size = size;
    }
  }
  WriteFile(dir + "/FUZZ.DB", data, table_size);
  try {
    corvell::engine::Database db(dir);
    corvell::engine::CursorOptions options;
    options.table_name = "FUZZ.DB";
    options.open_mode = corvell::engine::OpenMode::kReadOnly;
    auto cursor = db.OpenCursor(options, {"123"});
    WalkCursor(*cursor);
  } catch (const corvell::Error& e) {
    Report(e);  // a clear engine error is the right answer to damaged input
  }
  return 0;
}
