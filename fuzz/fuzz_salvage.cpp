// fuzz_salvage: verifies a table made from the fuzz input and reads it with a salvage walk, in
// table order and in primary-key order, reading every field of every record and every blob;
// then reads it again with its structure taken from the input's own first table file (a header
// from another table).
//
// Input: as fuzz_index (fuzz_util.h, WriteTableAndCompanions): the table file FUZZ.DB, then
// companions (MB, PX, Xnn, XGn, VAL). The password "123" is offered.
//
// Engine errors (corvell::Error) are the expected outcome where a file cannot be read; anything
// else (a crash, a sanitizer report, another exception, a hang) is a finding. A salvage walk
// must never deliver more records than it reported recovered.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/table_verify.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvell::engine::StartEngine();
  return 0;
}

namespace {

void SalvageWalk(const corvell::engine::Database& db, const std::string& index,
                 const std::string& header_from) {
  using namespace corvell;
  auto report = std::make_shared<engine::SalvageReport>();
  engine::CursorOptions options;
  options.table_name = "FUZZ.DB";
  options.open_mode = engine::OpenMode::kReadOnly;
  options.salvage_report = report;
  options.index_name = index;
  options.header_from = header_from;
  try {
    auto cursor = db.OpenCursor(options, {"123"});
    fuzz::WalkCursor(*cursor);
    uint32_t count = 0;
    cursor->SetToBegin();
    while (cursor->Next()) ++count;
    if (count != report->recovered) std::abort();
  } catch (const corvell::Error& e) {
    fuzz::Report(e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvell::fuzz;
  const std::string& dir = WorkDir();
  ClearWorkDir();
  if (!WriteTableAndCompanions(data, size, dir)) return 0;
  try {
    corvell::engine::Database db(dir);
    try {
      (void)corvell::engine::VerifyTable(db, "FUZZ.DB", {"123"});
    } catch (const corvell::Error& e) {
      Report(e);
    }
    SalvageWalk(db, "", "");
    SalvageWalk(db, "", dir + "/FUZZ.DB");
  } catch (const corvell::Error& e) {
    Report(e);
  }
  return 0;
}
