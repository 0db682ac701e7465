#include "engine/record_source.h"

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "engine/engine_errors.h"
#include "engine/field_value.h"
#include "engine/index_order.h"

namespace corvell::engine {
namespace {

// Sequential walks map (or, for encrypted files, read) this many bytes at a time; lookups
// read one block at a time.
constexpr size_t kWalkWindowBytes = BlockReader::kReadWindowBytes;

}  // namespace

TableOrderSource::TableOrderSource(const ParadoxFile& table, const TableHeader& header)
    : reader_(table, header, kWalkWindowBytes), walker_(reader_, header) {}

IndexOrderSource::IndexOrderSource(const ParadoxFile& table, const TableHeader& table_header,
                                   std::unique_ptr<ParadoxFile> index_file,
                                   TableHeader index_header, size_t indexed_fields)
    : table_(table),
      table_header_(table_header),
      index_file_(std::move(index_file)),
      index_header_(std::move(index_header)),
      index_reader_(*index_file_, index_header_, kWalkWindowBytes),
      index_walker_(index_reader_, index_header_),
      lookup_reader_(table, table_header, BlockReader::kLookupWindowBytes),
      scan_reader_(table, table_header, kWalkWindowBytes),
      scan_walker_(scan_reader_, table_header) {
  key_offset_ = index_header_.field_offsets[indexed_fields];
  key_width_ = 0;
  for (size_t i = 0; i < table_header.key_field_count; ++i)
    key_width_ += table_header.fields[i].width;
  hint_offset_ = index_header_.field_offsets[indexed_fields + table_header.key_field_count];
}

IndexOrderSource::~IndexOrderSource() = default;

void IndexOrderSource::Reset() {
  index_walker_.Reset();
  entry_ = 0;
  entry_bytes_ = nullptr;
}

void IndexOrderSource::CollectChainBlocks() {
  on_chain_.assign(size_t{table_header_.blocks_in_file} + 1, false);
  scan_walker_.Reset();
  while (scan_walker_.Next() != nullptr) on_chain_[scan_walker_.CurrentBlock()] = true;
  chain_known_ = true;
}

const uint8_t* IndexOrderSource::Lookup(const uint8_t* key, uint16_t hint) {
  if (!chain_known_) CollectChainBlocks();
  if (!locator_ && hint >= 1 && hint <= table_header_.blocks_in_file && on_chain_[hint]) {
    std::span<const uint8_t> block = lookup_reader_.Block(hint);
    DataBlockHeader header;
    const size_t count = lookup_reader_.RecordsIn(hint, block, &header);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* record = block.data() + kDataBlockHeaderSize + i * table_header_.record_size;
      if (std::memcmp(record, key, key_width_) == 0) {
        position_ = (uint32_t{hint} << 16) | static_cast<uint32_t>(i);
        return record;
      }
    }
  }
  // A stale hint: find the key through the map of the whole table, made once.
  if (!locator_) {
    locator_ = std::make_unique<PrimaryKeyLocator>(table_, table_header_);
    fetcher_ = std::make_unique<RecordFetcher>(table_, table_header_);
  }
  if (const std::optional<uint32_t> position = locator_->Find(key)) {
    position_ = *position;
    return fetcher_->Fetch(*position);
  }
  index_file_->Fail(kErrCorruptIndex, "Entry " + std::to_string(entry_) +
                                          " names a record that the table " + table_.Path() +
                                          " does not hold");
}

const uint8_t* IndexOrderSource::Next() {
  const uint8_t* entry = index_walker_.Next();
  entry_bytes_ = entry;
  if (entry == nullptr) return nullptr;
  ++entry_;
  const uint16_t hint = static_cast<uint16_t>(ReadU16BE(entry + hint_offset_) ^ 0x8000u);
  return Lookup(entry + key_offset_, hint);
}

}  // namespace corvell::engine
