// fuzz_index: a table with companion index files made from the fuzz input; the engine lists its
// indexes and walks the table in the order of each of them, reading every field.
//
// Input: a u32 little-endian length N and N bytes of the table file (.DB), then any number of
// companions, each a u8 length L, L bytes of its extension (letters and digits, at most 3, e.g.
// "PX", "X02", "XG0"), a u32 length M and M bytes of content. Parsing stops at the first part
// that does not fit; a companion with a bad extension is skipped.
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
  if (!WriteTableAndCompanions(data, size, dir)) return 0;

  try {
    corvell::engine::Database db(dir);
    const corvell::engine::TableInfo info = db.ReadTableInfo("FUZZ.DB", "PARADOX", {"123"});
    for (const corvell::engine::IndexDesc& index : info.indexes) {
      try {
        corvell::engine::CursorOptions options;
        options.table_name = "FUZZ.DB";
        options.index_name = index.name;
        options.open_mode = corvell::engine::OpenMode::kReadOnly;
        auto cursor = db.OpenCursor(options, {"123"});
        WalkCursor(*cursor);
      } catch (const corvell::Error& e) {
        Report(e);
      }
    }
  } catch (const corvell::Error& e) {
    Report(e);
  }
  return 0;
}
