#include "engine/index_order.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>

#include "engine/code_page.h"
#include "engine/engine_errors.h"
#include "platform/code_page.h"

namespace corvell::engine {
namespace {

uint32_t PackPosition(uint16_t block, uint16_t slot) { return (uint32_t{block} << 16) | slot; }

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
  while (const uint8_t* record = walker.Next()) {
    visit(record, PackPosition(walker.CurrentBlock(), static_cast<uint16_t>(walker.CurrentSlot())));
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
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const char32_t c = SingleCodePoint(ConvertText(byte, character_set, "UTF-8"));
    if (c == 0 || c == U'?') continue;
    const char32_t upper = platform::UpperCase(c);
    if (upper == c) continue;
    const std::string back = ConvertText(Utf8Of(upper), "UTF-8", character_set);
    if (back.size() == 1 && back != "?")
      table[static_cast<size_t>(b)] = static_cast<uint8_t>(back[0]);
  }
  return table;
}

// The upper-case form of every byte of a single-byte character set; bytes without one (and lead
// bytes of double-byte sets) map to themselves.
const std::array<uint8_t, 256>& UpperCaseTable(const std::string& character_set) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<std::array<uint8_t, 256>>> tables;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = tables[character_set];
  if (!slot) slot = std::make_unique<std::array<uint8_t, 256>>(BuildUpperCaseTable(character_set));
  return *slot;
}

// Every record of the table with its key made by `key`, sorted.
KeyedRecords CollectKeys(const ParadoxFile& table, const TableHeader& header, const SortKey& key) {
  KeyedRecords r;
  r.width = key.Width();
  r.keys.reserve(ExpectedRecords(table, header) * r.width);
  r.positions.reserve(ExpectedRecords(table, header));
  ForEachRecord(table, header, [&](const uint8_t* record, uint32_t position) {
    const size_t at = r.keys.size();
    r.keys.resize(at + r.width);
    key.Make(record, r.keys.data() + at);
    r.positions.push_back(position);
  });
  r.sorted.resize(r.positions.size());
  std::iota(r.sorted.begin(), r.sorted.end(), 0u);
  const uint8_t* keys = r.keys.data();
  const size_t width = r.width;
  if (key.Collated()) {
    std::stable_sort(r.sorted.begin(), r.sorted.end(), [keys, width, &key](uint32_t a, uint32_t b) {
      return key.Less(keys + size_t{a} * width, keys + size_t{b} * width);
    });
    return r;
  }
  std::sort(r.sorted.begin(), r.sorted.end(), [keys, width](uint32_t a, uint32_t b) {
    const int c = std::memcmp(keys + size_t{a} * width, keys + size_t{b} * width, width);
    return c != 0 ? c < 0 : a < b;
  });
  return r;
}

// The primary key's bytes, as they lie at the start of a record.
SortKey PrimaryKeyOf(const TableHeader& header) {
  size_t width = 0;
  for (size_t i = 0; i < header.key_field_count; ++i) width += header.fields[i].width;
  return SortKey({{0, width, false, false}}, std::string());
}

}  // namespace

SortKey::SortKey(std::vector<Segment> segments, const std::string& character_set) {
  for (const Segment& segment : segments) {
    width_ += segment.width;
    if (segment.fold || segment.collated) upper_ = &UpperCaseTable(character_set);
    collated_ = collated_ || segment.collated;
    // Fields side by side in the record, taken as they are, are copied as one.
    Segment* last = segments_.empty() ? nullptr : &segments_.back();
    if (last != nullptr && !last->fold && !last->descending && !last->collated && !segment.fold &&
        !segment.descending && !segment.collated && last->offset + last->width == segment.offset) {
      last->width += segment.width;
    } else {
      segments_.push_back(segment);
    }
  }
  size_t end = 0;
  for (size_t i = 0; i < segments_.size(); ++i) {
    end += segments_[i].width;
    segment_end_.push_back(end);
    segment_of_.resize(end, static_cast<uint8_t>(i));
  }
}

bool SortKey::Plain() const {
  size_t at = 0;
  for (const Segment& segment : segments_) {
    if (segment.offset != at || segment.fold || segment.descending) return false;
    at += segment.width;
  }
  return true;
}

void SortKey::Make(const uint8_t* record, uint8_t* out) const {
  for (const Segment& segment : segments_) {
    const uint8_t* in = record + segment.offset;
    if (segment.fold) {
      for (size_t i = 0; i < segment.width; ++i) out[i] = (*upper_)[in[i]];
    } else {
      std::memcpy(out, in, segment.width);
    }
    if (segment.descending) {
      for (size_t i = 0; i < segment.width; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
    out += segment.width;
  }
}

namespace {

// A key byte as the sort orders compare it: back to its stored value for a descending field
// (whose bytes are kept inverted), then case folded.
inline uint8_t Folded(uint8_t c, bool descending, const std::array<uint8_t, 256>& upper) {
  return upper[descending ? static_cast<uint8_t>(~c) : c];
}

// Bytes whose order every sort order keeps: the end of a text, digits, upper-case ASCII letters.
constexpr std::array<bool, 256> kOrderKnown = [] {
  std::array<bool, 256> known{};
  known[0] = true;
  for (int c = '0'; c <= '9'; ++c) known[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) known[static_cast<size_t>(c)] = true;
  return known;
}();
inline bool OrderKnown(uint8_t c) { return kOrderKnown[c]; }

// The first byte of the words `x` and `y` (loaded from memory) that differs; they differ.
inline size_t FirstDifferingByte(uint64_t x, uint64_t y) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(x ^ y)) / 8;
  }
}

// The first of `n` bytes where `a` and `b` differ, or n: a word at a time, the last word of a
// key of 8 bytes or more overlapping the one before (whose bytes are equal), so that no byte
// is looked at alone.
inline size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t x = 0;
  uint64_t y = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + FirstDifferingByte(x, y);
  }
  if (i == n) return n;
  if (n >= 8) {
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x != y ? n - 8 + FirstDifferingByte(x, y) : n;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

// Both comparisons start at the first byte where the keys differ: the fields before it are
// equal, so its field alone decides (a collated field by its folded text from that byte on).
int SortKey::Compare(const uint8_t* a, const uint8_t* b) const {
  if (!collated_) return std::memcmp(a, b, width_);
  const size_t first = FirstDifference(a, b, width_);
  if (first == width_) return 0;
  const Segment& segment = segments_[segment_of_[first]];
  if (!segment.collated) return a[first] < b[first] ? -1 : 1;
  const size_t end = segment_end_[segment_of_[first]];
  for (size_t i = first; i < end; ++i) {
    if (a[i] == b[i]) continue;
    const uint8_t x = Folded(a[i], segment.descending, *upper_);
    const uint8_t y = Folded(b[i], segment.descending, *upper_);
    if (x == y) continue;
    if (!OrderKnown(x) || !OrderKnown(y)) return 0;
    return (x < y) != segment.descending ? -1 : 1;
  }
  // The same text in another case.
  return 0;
}

bool SortKey::Less(const uint8_t* a, const uint8_t* b) const {
  if (!collated_) return std::memcmp(a, b, width_) < 0;
  const size_t first = FirstDifference(a, b, width_);
  if (first == width_) return false;
  const Segment& segment = segments_[segment_of_[first]];
  if (segment.collated) {
    const size_t end = segment_end_[segment_of_[first]];
    for (size_t i = first; i < end; ++i) {
      if (a[i] == b[i]) continue;
      const uint8_t x = Folded(a[i], segment.descending, *upper_);
      const uint8_t y = Folded(b[i], segment.descending, *upper_);
      if (x != y) return (x < y) != segment.descending;
    }
  }
  // Ties of the folded text by the stored bytes.
  return a[first] < b[first];
}

int KeyedRecords::Compare(uint32_t ordinal, const uint8_t* key) const {
  return std::memcmp(keys.data() + size_t{ordinal} * width, key, width);
}

size_t KeyedRecords::LowerBound(const uint8_t* key) const {
  auto first = std::lower_bound(
      sorted.begin(), sorted.end(), key,
      [this](uint32_t ordinal, const uint8_t* wanted) { return Compare(ordinal, wanted) < 0; });
  return static_cast<size_t>(first - sorted.begin());
}

RecordFetcher::RecordFetcher(const ParadoxFile& table, const TableHeader& header)
    : file_(table),
      header_(header),
      reader_(table, header, BlockReader::kLookupWindowBytes),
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
    const uint64_t offset = start + kDataBlockHeaderSize + slot * header_.record_size;
    if (file_.ReadUpTo(offset, record_) != record_.size()) {
      // A short read: read again through ReadExact, which fails with its message.
      file_.ReadExact(offset, record_, kErrCorruptBlock, "Block " + std::to_string(block));
    }
    return record_.data();
  }
  std::span<const uint8_t> bytes = reader_.Block(block);
  DataBlockHeader block_header;
  const size_t count = reader_.RecordsIn(block, bytes, &block_header);
  if (slot >= count) gone();
  return bytes.data() + kDataBlockHeaderSize + slot * header_.record_size;
}

PrimaryKeyLocator::PrimaryKeyLocator(const ParadoxFile& table, const TableHeader& header)
    : records_(CollectKeys(table, header, PrimaryKeyOf(header))) {}

std::optional<uint32_t> PrimaryKeyLocator::Find(const uint8_t* key) const {
  const size_t at = records_.LowerBound(key);
  if (at >= records_.sorted.size() || records_.Compare(records_.sorted[at], key) != 0) {
    return std::nullopt;
  }
  return records_.positions[records_.sorted[at]];
}

std::vector<uint32_t> OrderInMemory(const ParadoxFile& table, const TableHeader& header,
                                    const SortKey& key) {
  KeyedRecords records = CollectKeys(table, header, key);
  std::vector<uint8_t>().swap(records.keys);
  std::vector<uint32_t> order(records.sorted.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = records.positions[records.sorted[i]];
  return order;
}

std::optional<std::vector<uint32_t>> MatchEntriesByValue(
    const ParadoxFile& table, const TableHeader& header, const SortKey& table_key,
    const ParadoxFile& index, const TableHeader& index_header, const SortKey& entry_key) {
  const KeyedRecords records = CollectKeys(table, header, table_key);
  // taken[i]: how many records of the run of equal keys that starts at sorted[i] are handed out.
  std::vector<uint32_t> taken(records.sorted.size(), 0);
  std::vector<uint32_t> order;
  std::vector<uint8_t> wanted(entry_key.Width());
  BlockReader reader(index, index_header, BlockReader::kReadWindowBytes);
  ChainWalker walker(reader, index_header);
  while (const uint8_t* entry = walker.Next()) {
    entry_key.Make(entry, wanted.data());
    const size_t run = records.LowerBound(wanted.data());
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
