#include "engine/index_order.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>

#include "engine/code_page.h"
#include "engine/engine_errors.h"

namespace corvell::engine {
namespace {

constexpr size_t kLookupWindowBytes = 1;  // one block

// Records the table can hold: the header's count, but never more than the file has room for.
size_t ExpectedRecords(const ParadoxFile& table, const TableHeader& header) {
  return static_cast<size_t>(
      std::min<uint64_t>(header.record_count, table.Size() / header.record_size));
}

// Calls `visit(record, position)` for every record along the table's chain.
template <typename Visit>
void ForEachRecord(const ParadoxFile& table, const TableHeader& header, Visit&& visit) {
  BlockReader reader(table, header, BlockReader::kReadWindowBytes);
  ChainWalker walker(reader, header);
  uint16_t block = 0;
  uint16_t slot = 0;
  while (const uint8_t* record = walker.Next()) {
    if (walker.CurrentBlock() != block) {
      block = walker.CurrentBlock();
      slot = 0;
    } else {
      ++slot;
    }
    visit(record, PackPosition(block, slot));
  }
}

// Decodes one UTF-8 character; 0 when `text` is not exactly one.
char32_t SingleCodePoint(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (n == 1 && p[0] < 0x80) return p[0];
  if (n == 2 && (p[0] & 0xE0) == 0xC0) return char32_t((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
  if (n == 3 && (p[0] & 0xF0) == 0xE0) {
    return char32_t((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
  }
  return 0;
}

std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::array<uint8_t, 256> BuildUpperCaseTable(const std::string& character_set) {
  std::array<uint8_t, 256> table{};
  for (size_t b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(b);
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 32);
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return table;
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const char32_t c = SingleCodePoint(ConvertText(byte, character_set, "UTF-8"));
    if (c == 0 || c == U'?') continue;
    const auto upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
    if (upper == c) continue;
    const std::string back = ConvertText(Utf8Of(upper), "UTF-8", character_set);
    if (back.size() == 1 && back != "?")
      table[static_cast<size_t>(b)] = static_cast<uint8_t>(back[0]);
  }
  freelocale(utf8);
  return table;
}

}  // namespace

const std::array<uint8_t, 256>& UpperCaseTable(const std::string& character_set) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<std::array<uint8_t, 256>>> tables;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = tables[character_set];
  if (!slot) slot = std::make_unique<std::array<uint8_t, 256>>(BuildUpperCaseTable(character_set));
  return *slot;
}

SortKey::SortKey(std::vector<Part> parts, const std::string& character_set)
    : parts_(std::move(parts)) {
  for (const Part& part : parts_) {
    width_ += part.width;
    if (part.fold) upper_ = &UpperCaseTable(character_set);
  }
}

void SortKey::Make(const uint8_t* record, uint8_t* out, bool for_order) const {
  for (const Part& part : parts_) {
    const uint8_t* in = record + part.offset;
    if (part.fold) {
      for (size_t i = 0; i < part.width; ++i) out[i] = (*upper_)[in[i]];
    } else {
      std::memcpy(out, in, part.width);
    }
    if (for_order && part.descending) {
      for (size_t i = 0; i < part.width; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
    out += part.width;
  }
}

RecordFetcher::RecordFetcher(const ParadoxFile& table, const TableHeader& header)
    : file_(table),
      header_(header),
      reader_(table, header, kLookupWindowBytes),
      record_(header.record_size) {}

const uint8_t* RecordFetcher::Fetch(uint32_t position) {
  const auto block = static_cast<uint16_t>(position >> 16);
  const size_t slot = position & 0xFFFFu;
  auto gone = [&] {
    file_.Fail(kErrCorruptBlock, "Block " + std::to_string(block) + ": record " +
                                     std::to_string(slot + 1) +
                                     " is gone; the table changed while it was read");
  };
  if (header_.key == 0) {
    // The position was checked against its block when it was collected: one read of the
    // record's bytes (a table rewritten under the walk gives other bytes of the file, never
    // bytes from outside it).
    if (block < 1 || block > header_.blocks_in_file ||
        kDataBlockHeaderSize + (slot + 1) * header_.record_size > header_.block_size) {
      gone();
    }
    const uint64_t start = header_.header_size + uint64_t{block - 1u} * header_.block_size;
    file_.ReadExact(start + kDataBlockHeaderSize + slot * header_.record_size, record_,
                    kErrCorruptBlock, "Block " + std::to_string(block));
    return record_.data();
  }
  std::span<const uint8_t> bytes = reader_.Block(block);
  DataBlockHeader block_header;
  const size_t count = reader_.RecordsIn(block, bytes, &block_header);
  if (slot >= count) gone();
  return bytes.data() + kDataBlockHeaderSize + slot * header_.record_size;
}

PrimaryKeyLocator::PrimaryKeyLocator(const ParadoxFile& table, const TableHeader& header) {
  for (size_t i = 0; i < header.key_field_count; ++i) key_width_ += header.fields[i].width;
  keys_.reserve(ExpectedRecords(table, header) * key_width_);
  positions_.reserve(ExpectedRecords(table, header));
  ForEachRecord(table, header, [&](const uint8_t* record, uint32_t position) {
    keys_.insert(keys_.end(), record, record + key_width_);
    positions_.push_back(position);
  });
  by_key_.resize(positions_.size());
  std::iota(by_key_.begin(), by_key_.end(), 0u);
  const uint8_t* keys = keys_.data();
  const size_t width = key_width_;
  std::sort(by_key_.begin(), by_key_.end(), [keys, width](uint32_t a, uint32_t b) {
    const int c = std::memcmp(keys + size_t{a} * width, keys + size_t{b} * width, width);
    return c != 0 ? c < 0 : a < b;
  });
}

std::optional<uint32_t> PrimaryKeyLocator::Find(const uint8_t* key) const {
  const uint8_t* keys = keys_.data();
  const size_t width = key_width_;
  auto it = std::lower_bound(
      by_key_.begin(), by_key_.end(), key, [keys, width](uint32_t ordinal, const uint8_t* wanted) {
        return std::memcmp(keys + size_t{ordinal} * width, wanted, width) < 0;
      });
  if (it == by_key_.end() || std::memcmp(keys + size_t{*it} * width, key, width) != 0) {
    return std::nullopt;
  }
  return positions_[*it];
}

namespace {

// Every record's sort key and position, in table order, and the ordinals sorted by key (ties in
// table order).
struct KeyedRecords {
  size_t width = 0;
  std::vector<uint8_t> keys;
  std::vector<uint32_t> positions;
  std::vector<uint32_t> sorted;

  int Compare(uint32_t a, const uint8_t* key) const {
    return std::memcmp(keys.data() + size_t{a} * width, key, width);
  }
};

KeyedRecords CollectKeys(const ParadoxFile& table, const TableHeader& header, const SortKey& key,
                         bool for_order) {
  KeyedRecords r;
  r.width = key.Width();
  r.keys.reserve(ExpectedRecords(table, header) * r.width);
  r.positions.reserve(ExpectedRecords(table, header));
  ForEachRecord(table, header, [&](const uint8_t* record, uint32_t position) {
    const size_t at = r.keys.size();
    r.keys.resize(at + r.width);
    key.Make(record, r.keys.data() + at, for_order);
    r.positions.push_back(position);
  });
  r.sorted.resize(r.positions.size());
  std::iota(r.sorted.begin(), r.sorted.end(), 0u);
  const uint8_t* keys = r.keys.data();
  const size_t width = r.width;
  std::sort(r.sorted.begin(), r.sorted.end(), [keys, width](uint32_t a, uint32_t b) {
    const int c = std::memcmp(keys + size_t{a} * width, keys + size_t{b} * width, width);
    return c != 0 ? c < 0 : a < b;
  });
  return r;
}

}  // namespace

std::vector<uint32_t> OrderInMemory(const ParadoxFile& table, const TableHeader& header,
                                    const SortKey& key) {
  KeyedRecords records = CollectKeys(table, header, key, true);
  std::vector<uint8_t>().swap(records.keys);
  std::vector<uint32_t> order(records.sorted.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = records.positions[records.sorted[i]];
  return order;
}

std::optional<std::vector<uint32_t>> MatchEntriesByValue(
    const ParadoxFile& table, const TableHeader& header, const SortKey& table_key,
    const ParadoxFile& index, const TableHeader& index_header, const SortKey& entry_key) {
  const KeyedRecords records = CollectKeys(table, header, table_key, false);
  // taken[i]: how many records of the run of equal keys that starts at sorted[i] are handed out.
  std::vector<uint32_t> taken(records.sorted.size(), 0);
  std::vector<uint32_t> order;
  std::vector<uint8_t> wanted(entry_key.Width());
  BlockReader reader(index, index_header, BlockReader::kReadWindowBytes);
  ChainWalker walker(reader, index_header);
  while (const uint8_t* entry = walker.Next()) {
    entry_key.Make(entry, wanted.data(), false);
    auto first = std::lower_bound(records.sorted.begin(), records.sorted.end(), wanted.data(),
                                  [&records](uint32_t ordinal, const uint8_t* key) {
                                    return records.Compare(ordinal, key) < 0;
                                  });
    const size_t run = static_cast<size_t>(first - records.sorted.begin());
    if (run >= records.sorted.size()) return std::nullopt;
    const size_t pick = run + taken[run];
    if (pick >= records.sorted.size() ||
        records.Compare(records.sorted[pick], wanted.data()) != 0) {
      return std::nullopt;
    }
    ++taken[run];
    order.push_back(records.positions[records.sorted[pick]]);
  }
  if (order.size() != records.positions.size()) return std::nullopt;
  return order;
}

PositionListSource::PositionListSource(const ParadoxFile& table, const TableHeader& header,
                                       std::vector<uint32_t> positions)
    : fetcher_(table, header), positions_(std::move(positions)) {}

const uint8_t* PositionListSource::Next() {
  if (next_ >= positions_.size()) return nullptr;
  return fetcher_.Fetch(positions_[next_++]);
}

}  // namespace corvell::engine
