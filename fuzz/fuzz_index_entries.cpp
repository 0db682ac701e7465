// fuzz_index_entries: index files damaged the way old disks damage them, and the invariant of
// every walk in an index's order.
//
// Input: as for fuzz_index (a table and its companions). The mutator leaves the table alone and
// changes the entries of one index file (.PX, .Xnn, .XGn): a bit of a key, of a primary key or
// record number, of a block hint; two entries swapped; an entry copied over another; a block's
// entry count or the header's count one up or down; a chain link. Now and then it mutates the
// index's bytes blindly.
//
// The invariant, for every index that the table lists: its walk either fails with an engine
// error or gives exactly the records, in exactly the order, that the same index gives when its
// file is taken for out of date (its header's count one less than the table's), i.e. the order built in memory
// from the records: each record once, in the index's order (for a table whose sort order is not
// byte order: each record once).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

namespace fs = std::filesystem;
using corvell::engine::CursorOptions;
using corvell::engine::Database;
using corvell::engine::OpenMode;

struct Part {
  std::string extension;
  size_t offset = 0;  // of its content in the input
  size_t size = 0;
};

// The companions of an input (the table is part 0, extension "DB").
std::vector<Part> Parts(const uint8_t* data, size_t size) {
  std::vector<Part> parts;
  size_t at = 0;
  auto length = [&](size_t& out) {
    if (size - at < 4) return false;
    out = size_t{data[at]} | size_t{data[at + 1]} << 8 | size_t{data[at + 2]} << 16 |
          size_t{data[at + 3]} << 24;
    at += 4;
    return out <= size - at;
  };
  size_t n = 0;
  if (!length(n)) return parts;
  parts.push_back({"DB", at, n});
  at += n;
  while (at < size) {
    const size_t ext = data[at];
    if (ext + 1 > size - at) break;
    std::string extension(reinterpret_cast<const char*>(data + at + 1), ext);
    at += 1 + ext;
    if (!length(n)) break;
    parts.push_back({extension, at, n});
    at += n;
  }
  return parts;
}

bool IsIndexFile(const std::string& extension) {
  if (extension.empty()) return false;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(extension[0])));
  return c == 'X' || extension == "PX" || extension == "px";
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The entries of an index file along its chain, and the widths of its fields.
struct IndexShape {
  size_t record_size = 0;
  std::vector<size_t> field_offsets;  // and the record size at the end
  std::vector<size_t> entries;        // offsets in the file
  std::vector<size_t> blocks;         // offsets of the chain's blocks
};

IndexShape ShapeOf(const uint8_t* file, size_t size) {
  IndexShape shape;
  if (size < 0x78) return shape;
  shape.record_size = U16(file);
  const size_t header_size = U16(file + 2);
  const size_t block_size = size_t{file[5]} * 1024;
  const size_t fields = U16(file + 0x21);
  const bool extended = file[0x39] >= 5 && (file[4] != 1);  // a PX has no header extension
  const size_t base = extended ? 0x78 : 0x58;
  if (shape.record_size == 0 || block_size == 0 || base + 2 * fields > size) return shape;
  size_t offset = 0;
  for (size_t i = 0; i < fields; ++i) {
    shape.field_offsets.push_back(offset);
    offset += file[base + 2 * i + 1];
  }
  shape.field_offsets.push_back(offset);
  std::vector<bool> visited(1 << 16, false);
  for (uint16_t block = U16(file + 0x0E); block != 0 && !visited[block];) {
    visited[block] = true;
    const size_t start = header_size + size_t{block - 1u} * block_size;
    if (start + 6 > size) break;
    shape.blocks.push_back(start);
    const auto last = static_cast<int16_t>(U16(file + start + 4));
    if (last >= 0) {
      for (size_t r = 0; r <= static_cast<size_t>(last) / shape.record_size; ++r) {
        const size_t entry = start + 6 + r * shape.record_size;
        if (entry + shape.record_size > size || 6 + (r + 1) * shape.record_size > block_size) break;
        shape.entries.push_back(entry);
      }
    }
    block = U16(file + start);
  }
  return shape;
}

// Changes one index file of the input in place, as damage does; false when it found nothing
// to change.
bool DamageEntries(uint8_t* file, size_t size, std::mt19937& random) {
  const IndexShape shape = ShapeOf(file, size);
  auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  const size_t n = shape.entries.size();
  const size_t width = shape.record_size;
  const size_t fields = shape.field_offsets.empty() ? 0 : shape.field_offsets.size() - 1;
  switch (pick(9)) {
    case 0:    // a bit of any field of an entry: a key, a primary key, a record number
    case 1: {  // a bit of the last field: the block hint (a PX entry's count)
      if (n == 0 || fields == 0) return false;
      const size_t field = pick(2) == 0 ? fields - 1 : pick(fields);
      const size_t from = shape.field_offsets[field];
      const size_t bytes = shape.field_offsets[field + 1] - from;
      if (bytes == 0) return false;
      file[shape.entries[pick(n)] + from + pick(bytes)] ^= static_cast<uint8_t>(1u << pick(8));
      return true;
    }
    case 2: {  // two entries swapped
      if (n < 2) return false;
      const size_t a = pick(n);
      const size_t b = pick(3) == 0 ? pick(n) : (a + 1) % n;
      std::vector<uint8_t> keep(file + shape.entries[a], file + shape.entries[a] + width);
      std::memmove(file + shape.entries[a], file + shape.entries[b], width);
      std::memcpy(file + shape.entries[b], keep.data(), width);
      return a != b;
    }
    case 3: {  // an entry copied over its neighbour
      if (n < 2) return false;
      const size_t a = pick(n - 1);
      if (pick(2) == 0) {
        std::memmove(file + shape.entries[a + 1], file + shape.entries[a], width);
      } else {
        std::memmove(file + shape.entries[a], file + shape.entries[a + 1], width);
      }
      return true;
    }
    case 4: {  // a block's count of entries one up or down
      if (shape.blocks.empty()) return false;
      uint8_t* last = file + shape.blocks[pick(shape.blocks.size())] + 4;
      const int delta = pick(2) == 0 ? static_cast<int>(width) : -static_cast<int>(width);
      PutU16(last, static_cast<uint16_t>(U16(last) + delta));
      return true;
    }
    case 5: {  // the header's count of entries one up or down
      uint32_t count = 0;
      std::memcpy(&count, file + 6, 4);
      count += pick(2) == 0 ? 1u : 0xFFFFFFFFu;
      std::memcpy(file + 6, &count, 4);
      return true;
    }
    case 6: {  // a chain link: next or previous block
      if (shape.blocks.empty()) return false;
      uint8_t* link = file + shape.blocks[pick(shape.blocks.size())] + 2 * pick(2);
      PutU16(link, pick(2) == 0 ? static_cast<uint16_t>(U16(link) ^ (1u << pick(16)))
                                : static_cast<uint16_t>(pick(shape.blocks.size() + 2)));
      return true;
    }
    case 7: {  // one field of an entry taken from another entry (a key that sorts elsewhere)
      if (n < 2 || fields == 0) return false;
      const size_t field = pick(fields);
      const size_t from = shape.field_offsets[field];
      const size_t bytes = shape.field_offsets[field + 1] - from;
      std::memmove(file + shape.entries[pick(n)] + from, file + shape.entries[pick(n)] + from,
                   bytes);
      return true;
    }
    default:
      return false;
  }
}

// Every record's field values, in the order of the walk; false when the walk failed. Blob
// fields are left out (their files are not the point here).
bool WalkValues(const Database& db, const std::string& index, std::vector<std::string>& out) {
  try {
    CursorOptions options;
    options.table_name = "FUZZ.DB";
    options.index_name = index;
    options.open_mode = OpenMode::kReadOnly;
    auto cursor = db.OpenCursor(options, {"123"});
    const auto& fields = cursor->Info().fields;
    std::vector<uint8_t> buffer(corvell::fuzz::kFieldBuffer);
    cursor->SetToBegin();
    while (cursor->Next()) {
      if (out.size() >= corvell::fuzz::kMaxRecords) return false;
      std::string record;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].logical_type == corvell::engine::LogicalType::kBlob) continue;
        size_t delivered = 0;
        try {
          record += cursor->ReadField(i, buffer, &delivered) ? 'v' : 'b';
          record.append(reinterpret_cast<const char*>(buffer.data()), delivered);
        } catch (const corvell::Error&) {
          record += 'e';
        }
      }
      out.push_back(std::move(record));
    }
  } catch (const corvell::Error& e) {
    corvell::fuzz::Report(e);
    return false;
  }
  return true;
}

// The input's files in `dir`, each index file's header count made one less than the table's
// (so that every secondary index is taken for out of date).
void WriteOutOfDate(const uint8_t* data, size_t size, const std::string& dir) {
  corvell::fuzz::ClearDir(dir);
  if (!corvell::fuzz::WriteTableAndCompanions(data, size, dir)) return;
  uint32_t records = 0;
  FILE* table = std::fopen((dir + "/FUZZ.DB").c_str(), "rb");
  if (table == nullptr) return;
  if (std::fseek(table, 6, SEEK_SET) != 0 || std::fread(&records, 4, 1, table) != 1) records = 0;
  std::fclose(table);
  const uint32_t wrong = records > 0 ? records - 1 : 1;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext.size() < 2 || (ext[1] != 'X' && ext[1] != 'x')) continue;
    FILE* f = std::fopen(entry.path().c_str(), "r+b");
    if (f == nullptr) continue;
    if (std::fseek(f, 6, SEEK_SET) == 0) std::fwrite(&wrong, 4, 1, f);
    std::fclose(f);
  }
}

bool ByteOrder(const corvell::engine::TableInfo& info) {
  if (info.sort_order.empty()) return info.sort_order_code == 0;
  std::string name = info.sort_order;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "ascii";
}

const std::string& ReferenceDir() {
  static const std::string dir = corvell::fuzz::MakeProcessDir("corvell-fuzz-ref");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvell::engine::StartEngine();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  std::mt19937 random(seed);
  const std::vector<Part> parts = Parts(data, size);
  std::vector<const Part*> indexes;
  for (const Part& part : parts) {
    if (IsIndexFile(part.extension) && part.size > 0) indexes.push_back(&part);
  }
  if (indexes.empty() || random() % 16 == 0) return LLVMFuzzerMutate(data, size, max_size);
  const Part& target = *indexes[random() % indexes.size()];
  const int rounds = 1 + static_cast<int>(random() % 3);
  bool changed = false;
  for (int i = 0; i < rounds; ++i) {
    changed |= DamageEntries(data + target.offset, target.size, random);
  }
  if (!changed) {
    // Blind damage inside the index file alone.
    const size_t got = LLVMFuzzerMutate(data + target.offset, target.size, target.size);
    if (got < target.size) std::memset(data + target.offset + got, 0, target.size - got);
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvell::fuzz;
  const std::string& dir = WorkDir();
  ClearWorkDir();
  if (!WriteTableAndCompanions(data, size, dir)) return 0;
  WriteOutOfDate(data, size, ReferenceDir());

  try {
    Database db(dir);
    Database reference(ReferenceDir());
    const corvell::engine::TableInfo info = db.ReadTableInfo("FUZZ.DB", "PARADOX", {"123"});
    for (const corvell::engine::IndexDesc& index : info.indexes) {
      if (index.primary) continue;
      // By its file's name: an index's stored name may be empty or shared.
      std::vector<std::string> walked;
      if (!WalkValues(db, index.file_name, walked)) continue;  // a clean error
      std::vector<std::string> expected;
      if (!WalkValues(reference, index.file_name, expected)) continue;
      if (walked != expected && !ByteOrder(info)) {
        // Text keys of other sort orders are judged only where every sort order agrees; where
        // the engine cannot tell, the index's own order and the order in memory may differ:
        // each record exactly once is what must hold.
        std::sort(walked.begin(), walked.end());
        std::sort(expected.begin(), expected.end());
      }
      if (walked != expected) {
        std::fprintf(stderr, "index %s: the walk gives %zu records, the order in memory %zu\n",
                     index.file_name.c_str(), walked.size(), expected.size());
        for (size_t i = 0; i < walked.size() || i < expected.size(); ++i) {
          const bool same = i < walked.size() && i < expected.size() && walked[i] == expected[i];
          if (!same) {
            std::fprintf(stderr, "first difference at record %zu\n", i + 1);
            break;
          }
        }
        std::abort();
      }
    }
  } catch (const corvell::Error& e) {
    Report(e);
  }
  return 0;
}
