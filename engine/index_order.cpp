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
    const char32_t c = CharacterOf(static_cast<uint8_t>(b), character_set);
    if (c == 0) continue;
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

}  // namespace

SortKey::SortKey(std::vector<Segment> segments, const std::string& character_set) {
  auto as_is = [](const Segment& s) {
    return !s.fold && !s.descending && !s.collated && s.collation == nullptr;
  };
  for (const Segment& segment : segments) {
    width_ += segment.KeyWidth();
    if (segment.fold || segment.collated) upper_ = &UpperCaseTable(character_set);
    collated_ = collated_ || segment.collated;
    // Fields side by side in the record, taken as they are, are copied as one.
    Segment* last = segments_.empty() ? nullptr : &segments_.back();
    if (last != nullptr && as_is(*last) && as_is(segment) &&
        last->offset + last->width == segment.offset) {
      last->width += segment.width;
    } else {
      segments_.push_back(segment);
    }
  }
  size_t end = 0;
  for (size_t i = 0; i < segments_.size(); ++i) {
    end += segments_[i].KeyWidth();
    segment_end_.push_back(end);
    segment_of_.resize(end, static_cast<uint8_t>(i));
  }
}

bool SortKey::Plain() const {
  size_t at = 0;
  for (const Segment& segment : segments_) {
    if (segment.offset != at || segment.fold || segment.descending || segment.collation) {
      return false;
    }
    at += segment.width;
  }
  return true;
}

void SortKey::Make(const uint8_t* record, uint8_t* out) const {
  for (const Segment& segment : segments_) {
    const uint8_t* in = record + segment.offset;
    if (segment.collation != nullptr) {
      if (segment.fold) {
        // Case aside: both cases weigh as the upper one.
        uint8_t folded[256];
        const size_t n = std::min<size_t>(segment.width, sizeof folded);
        for (size_t i = 0; i < n; ++i) folded[i] = (*upper_)[in[i]];
        segment.collation->Weigh(folded, n, out);
      } else {
        segment.collation->Weigh(in, segment.width, out);
      }
    } else if (segment.fold) {
      for (size_t i = 0; i < segment.width; ++i) out[i] = (*upper_)[in[i]];
    } else {
      std::memcpy(out, in, segment.width);
    }
    const size_t width = segment.KeyWidth();
    if (segment.descending) {
      for (size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
    out += width;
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

std::vector<uint32_t> OrderInMemory(const ParadoxFile& table, const TableHeader& header,
                                    const SortKey& key) {
  const RecordStore store(table, header);
  std::vector<uint32_t> order = OrderInMemory(store, key);
  for (uint32_t& at : order) at = store.Position(at);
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

namespace corvell::engine {

uint64_t HashOfBytes(const uint8_t* bytes, size_t size) {
  uint64_t h = size;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  }
  for (; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h ^ (h >> 29);
}

RecordStore::RecordStore(const ParadoxFile& table, const TableHeader& header,
                         size_t memory_budget)
    : file_(table),
      record_size_(header.record_size),
      block_first_(size_t{header.blocks_in_file} + 1, 0),
      block_count_(size_t{header.blocks_in_file} + 1, 0) {
  // The walk stops at the header's count and the file's size: no more records than this.
  const size_t expected = ExpectedRecords(table, header);
  in_file_ = expected > memory_budget / record_size_;
  window_bytes_ = std::min(kWindowBytes, memory_budget);
  per_chunk_ = static_cast<uint32_t>(std::max<size_t>(1, kChunkBytes / record_size_));
  positions_.reserve(expected);
  ForEachRecord(table, header, [&](const uint8_t* record, uint32_t position) {
    const uint32_t block = position >> 16;
    if (block_count_[block]++ == 0) block_first_[block] = static_cast<uint32_t>(positions_.size());
    if (!in_file_) {
      if (positions_.size() % per_chunk_ == 0) {
        const size_t left = expected > positions_.size() ? expected - positions_.size() : 1;
        chunks_.emplace_back();
        chunks_.back().reserve(std::min<size_t>(left, per_chunk_) * record_size_);
      }
      chunks_.back().insert(chunks_.back().end(), record, record + record_size_);
    }
    positions_.push_back(position);
  });
  if (in_file_) {
    cache_.resize(kCachedBlocks);
    for (CachedBlock& cached : cache_) {
      cached.reader = std::make_unique<BlockReader>(table, header, BlockReader::kLookupWindowBytes);
    }
  }
}

const uint8_t* RecordStore::RecordFromFile(uint32_t ordinal) const {
  const uint32_t position = positions_[ordinal];
  const auto block = static_cast<uint16_t>(position >> 16);
  const size_t slot = position & 0xFFFFu;
  CachedBlock* use = &cache_[0];
  for (CachedBlock& cached : cache_) {
    if (cached.block == block) {
      use = &cached;
      break;
    }
    if (cached.used < use->used) use = &cached;
  }
  if (use->block != block) {
    // Checked again as it is read: the file may have changed since the walk that found the
    // record.
    use->block = 0;
    const std::span<const uint8_t> bytes = use->reader->Block(block);
    DataBlockHeader block_header;
    use->records = use->reader->RecordsIn(block, bytes, &block_header);
    use->bytes = bytes.data();
    use->block = block;
  }
  use->used = ++uses_;
  if (slot >= use->records) {
    file_.Fail(kErrCorruptBlock, "Block " + std::to_string(block) + ": record " +
                                     std::to_string(slot + 1) +
                                     " is gone; the table changed while it was read");
  }
  return use->bytes + kDataBlockHeaderSize + slot * record_size_;
}

const uint8_t* StoreSource::Next() {
  if (next_ >= ordinals_.size()) return nullptr;
  if (store_->InMemory()) return store_->Record(ordinals_[next_++]);
  if (next_ >= window_end_) FillWindow();
  return window_.data() + (next_++ - window_begin_) * store_->RecordSize();
}

void StoreSource::FillWindow() {
  const size_t size = store_->RecordSize();
  const size_t n =
      std::min(ordinals_.size() - next_, std::max<size_t>(1, store_->WindowBytes() / size));
  // The window's records by ordinal (chain order), each with its place in the window.
  std::vector<uint64_t> wanted(n);
  for (size_t i = 0; i < n; ++i) wanted[i] = uint64_t{ordinals_[next_ + i]} << 32 | i;
  std::sort(wanted.begin(), wanted.end());
  window_.resize(n * size);
  for (const uint64_t w : wanted) {
    std::memcpy(window_.data() + (w & 0xFFFFFFFFu) * size,
                store_->Record(static_cast<uint32_t>(w >> 32)), size);
  }
  window_begin_ = next_;
  window_end_ = next_ + n;
}

uint32_t RecordStore::BlockRecords(uint32_t block, uint32_t* first) const {
  if (block >= block_count_.size()) return 0;
  *first = block_first_[block];
  return block_count_[block];
}

std::vector<uint32_t> OrderInMemory(const RecordStore& store, const SortKey& key) {
  const size_t width = key.Width();
  const uint32_t count = store.Count();
  std::vector<uint8_t> keys(size_t{count} * width);
  for (uint32_t i = 0; i < count; ++i) key.Make(store.Record(i), keys.data() + size_t{i} * width);
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  const uint8_t* k = keys.data();
  if (key.Collated()) {
    std::stable_sort(order.begin(), order.end(), [k, width, &key](uint32_t a, uint32_t b) {
      return key.Less(k + size_t{a} * width, k + size_t{b} * width);
    });
    return order;
  }
  // The keys' first eight bytes side by side with their ordinals: most comparisons end there,
  // without a look at the keys.
  struct Head {
    uint64_t prefix;
    uint32_t ordinal;
  };
  std::vector<Head> heads(count);
  const size_t head_bytes = std::min<size_t>(width, 8);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t prefix = 0;
    for (size_t b = 0; b < head_bytes; ++b) prefix = prefix << 8 | k[size_t{i} * width + b];
    heads[i] = {head_bytes == 0 ? 0 : prefix << (8 * (8 - head_bytes)), i};
  }
  std::sort(heads.begin(), heads.end(), [k, width, head_bytes](const Head& a, const Head& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = std::memcmp(k + size_t{a.ordinal} * width + head_bytes,
                              k + size_t{b.ordinal} * width + head_bytes, width - head_bytes);
    return c != 0 ? c < 0 : a.ordinal < b.ordinal;
  });
  for (uint32_t i = 0; i < count; ++i) order[i] = heads[i].ordinal;
  return order;
}

std::optional<std::vector<uint32_t>> MatchEntriesByValue(const RecordStore& store,
                                                         const SortKey& table_key,
                                                         const ParadoxFile& index,
                                                         const TableHeader& index_header,
                                                         const SortKey& entry_key) {
  const size_t width = table_key.Width();
  const uint32_t count = store.Count();
  std::vector<uint8_t> keys(size_t{count} * width);
  for (uint32_t i = 0; i < count; ++i) {
    table_key.Make(store.Record(i), keys.data() + size_t{i} * width);
  }
  // Per distinct value, the first record not yet taken (ordinal + 1; 0: none left); the
  // records of one value linked in chain order.
  size_t size = 16;
  while (size < size_t{count} * 2) size *= 2;
  const size_t mask = size - 1;
  std::vector<uint32_t> slots(size, 0);
  std::vector<uint32_t> next(count, 0);
  auto find = [&](const uint8_t* key, bool* found) -> uint32_t& {
    for (size_t at = static_cast<size_t>(HashOfBytes(key, width) & mask);; at = (at + 1) & mask) {
      uint32_t& slot = slots[at];
      if (slot == 0) {
        *found = false;
        return slot;
      }
      const uint32_t head = (slot & 0x7FFFFFFFu) - 1;
      if (std::memcmp(keys.data() + size_t{head} * width, key, width) == 0) {
        *found = true;
        return slot;
      }
    }
  };
  // Built from the last record back, so that each value's list runs in chain order. A slot
  // holds (ordinal + 1) of the value's first record not yet taken or, when all are taken, that
  // of its last record with the top bit set (the value keeps its slot).
  for (uint32_t i = count; i-- > 0;) {
    bool found = false;
    uint32_t& slot = find(keys.data() + size_t{i} * width, &found);
    next[i] = found ? slot : 0;
    slot = i + 1;
  }
  std::vector<uint32_t> order;
  order.reserve(count);
  std::vector<uint8_t> wanted(entry_key.Width());
  if (wanted.size() != width) return std::nullopt;
  BlockReader reader(index, index_header, BlockReader::kReadWindowBytes);
  ChainWalker walker(reader, index_header);
  while (const uint8_t* entry = walker.Next()) {
    entry_key.Make(entry, wanted.data());
    bool found = false;
    uint32_t& slot = find(wanted.data(), &found);
    if (!found || (slot & 0x80000000u) != 0) return std::nullopt;
    const uint32_t taken = slot - 1;
    order.push_back(taken);
    slot = next[taken] != 0 ? next[taken] : (taken + 1) | 0x80000000u;
  }
  if (order.size() != count) return std::nullopt;
  return order;
}

}  // namespace corvell::engine
