// fuzz_table: opens a table made from the fuzz input through the engine's public interface and
// walks it, reading every field of every record and the whole of every blob.
//
// Input: a u32 little-endian length N, then N bytes of the table file (.DB), then the rest as
// its blob file (.MB). When N is larger than what follows, everything after the length is the
// table and there is no blob file; an input shorter than 4 bytes is a table by itself.
// The files live in a private temporary directory made once per process.
//
// Engine errors (corvell::Error) are the expected outcome of damaged input; anything else
// (a crash, a sanitizer report, another exception, a hang) is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "engine/engine.h"

namespace {

namespace fs = std::filesystem;

// Bounds the work one input can cause: a record count in a header is believed only as far as
// the file's blocks reach, but a valid-looking table may still hold many records.
constexpr size_t kMaxRecords = 4096;
constexpr size_t kFieldBuffer = 64 * 1024;

const std::string& WorkDir() {
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "corvell-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return pattern;
  }();
  return dir;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void Walk(const corvell::engine::Database& db) {
  corvell::engine::CursorOptions options;
  options.table_name = "FUZZ.DB";
  options.open_mode = corvell::engine::OpenMode::kReadOnly;
  const corvell::engine::PasswordList passwords = {"123"};
  std::unique_ptr<corvell::engine::Cursor> cursor = db.OpenCursor(options, passwords);
  const corvell::engine::TableInfo& info = cursor->Info();
  (void)cursor->RecordCount();
  std::vector<uint8_t> buffer(kFieldBuffer);
  std::vector<uint8_t> blob;
  cursor->SetToBegin();
  for (size_t record = 0; record < kMaxRecords && cursor->Next(); ++record) {
    for (size_t i = 0; i < info.fields.size(); ++i) {
      size_t delivered = 0;
      cursor->ReadField(i, buffer, &delivered);
      if (delivered > buffer.size()) std::abort();  // never more than the capacity
      if (info.fields[i].logical_type == corvell::engine::LogicalType::kBlob) {
        cursor->ReadBlob(i, blob);
      }
      if (info.fields[i].logical_type == corvell::engine::LogicalType::kString) {
        size_t end = 0;
        while (end < delivered && buffer[end] != 0) ++end;
        (void)cursor->ToAnsi(std::string_view(reinterpret_cast<const char*>(buffer.data()), end));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvell::engine::StartEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = WorkDir();
  const std::string db_path = dir + "/FUZZ.DB";
  const std::string mb_path = dir + "/FUZZ.MB";
  size_t table_size = size;
  const uint8_t* table = data;
  const uint8_t* mb = nullptr;
  size_t mb_size = 0;
  if (size >= 4) {
    const size_t n = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8) |
                     (static_cast<size_t>(data[2]) << 16) | (static_cast<size_t>(data[3]) << 24);
    table = data + 4;
    table_size = size - 4;
    if (n <= table_size) {
      mb = table + n;
      mb_size = table_size - n;
      table_size = n;
    }
  }
  WriteFile(db_path, table, table_size);
  if (mb) {
    WriteFile(mb_path, mb, mb_size);
  } else {
    ::unlink(mb_path.c_str());
  }
  try {
    corvell::engine::Database db(dir);
    Walk(db);
  } catch (const corvell::Error& e) {
    // A clear engine error is the right answer to damaged input.
    if (std::getenv("CORVELL_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", e.what());
  }
  return 0;
}
