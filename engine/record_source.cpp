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

}  // namespace corvell::engine
