// fuzz_index: a table with companion index files made from the fuzz input; the engine lists its
// indexes and walks the table in the order of each of them, reading every field.
//
// Input: a u32 little-endian length N and N bytes of the table file (.DB), then any number of
// companions, each a u8 length L, L bytes of its extension (letters and digits, at most 3, e.g.
// "PX", "X02", "XG0"), a u32 length M and M bytes of content. Parsing stops at the first part
// that does not fit; a companion with a bad extension is skipped.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"

namespace {

bool ValidExtension(const uint8_t* p, size_t n) {
  if (n == 0 || n > 3) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isalnum(p[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvell::engine::StartEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvell::fuzz;
  const std::string& dir = WorkDir();
  ClearWorkDir();
  size_t table_size = 0;
  if (!TakeLength(data, size, table_size) || table_size > size) return 0;
  WriteFile(dir + "/FUZZ.DB", data, table_size);
  data += table_size;
  size -= table_size;
  while (size > 0) {
    const size_t ext_size = data[0];
    if (ext_size + 1 > size) break;
    const uint8_t* ext = data + 1;
    data += 1 + ext_size;
    size -= 1 + ext_size;
    size_t part_size = 0;
    if (!TakeLength(data, size, part_size) || part_size > size) break;
    if (ValidExtension(ext, ext_size)) {
      const std::string name(reinterpret_cast<const char*>(ext), ext_size);
      WriteFile(dir + "/FUZZ." + name, data, part_size);
    }
    data += part_size;
    size -= part_size;
  }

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
