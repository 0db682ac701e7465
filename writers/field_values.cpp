#include "writers/field_values.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/char_sets.h"
#include "base/errors.h"
#include "writers/portable_text.h"

namespace corvell {
namespace {

constexpr const char* kUtf8 = "UTF-8";

bool IsBlobKind(TFieldType type) {
  switch (type) {
    case TFieldType::ftMemo:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
      return true;
    default:
      return false;
  }
}

// Appends the portable text of a date, time, timestamp or BCD value in the engine's form; false
// for a value without a text.
bool AppendPortableValue(TFieldType type, std::span<const uint8_t> data, std::string& out) {
  const uint8_t* p = data.data();
  switch (type) {
    case TFieldType::ftDate:
      if (data.size() < 4) return false;
      AppendPortableDate(ReadS32LE(p), out);
      return true;
    case TFieldType::ftTime:
      return data.size() >= 4 && AppendPortableTime(ReadS32LE(p), out);
    case TFieldType::ftDateTime:
      return data.size() >= 8 && AppendPortableTimestamp(DoubleFromBits(ReadU64LE(p)), out);
    case TFieldType::ftBCD:
      return data.size() >= kPortableBcdSize &&
             AppendPortableBcd(std::span<const uint8_t, kPortableBcdSize>(p, kPortableBcdSize),
                               out);
    default:
      return false;
  }
}

// A graphic value as stored begins with 01 00 00 01 and the picture's length (32 bits, little
// endian) before the picture itself. The picture alone when that header is there and its length
// matches; the stored bytes otherwise.
std::span<const uint8_t> GraphicPicture(std::span<const uint8_t> stored) {
  constexpr uint8_t kMark[] = {0x01, 0x00, 0x00, 0x01};
  constexpr size_t kHeader = 8;
  if (stored.size() < kHeader || std::memcmp(stored.data(), kMark, sizeof(kMark)) != 0 ||
      ReadU32LE(stored.data() + 4) != stored.size() - kHeader) {
    return stored;
  }
  return stored.subspan(kHeader);
}

}  // namespace

ValueForm FormOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
      return ValueForm::kText;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return ValueForm::kInteger;
    case TFieldType::ftBoolean:
      return ValueForm::kBoolean;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return ValueForm::kReal;
    case TFieldType::ftBCD:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return ValueForm::kValueText;
    default:
      return ValueForm::kBytes;
  }
}

FieldValues::FieldValues(std::vector<const TField*> fields, std::string character_set)
    : character_set_(std::move(character_set)) {
  slots_.resize(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    Slot& slot = slots_[i];
    slot.field = fields[i];
    slot.kind = fields[i]->DataType();
    slot.form = FormOf(slot.kind);
    slot.blob = IsBlobKind(slot.kind);
    slot.data_size = static_cast<size_t>(std::max(fields[i]->DataSize(), 0));
    if (!slot.blob) slot.buffer.resize(std::max<size_t>(slot.data_size, 8));
  }
}

inline std::string_view FieldValues::Utf8Text(Slot& slot, std::string_view stored) {
  // ASCII is the same in every character set a table can have: no conversion needed.
  if (IsAscii(stored)) return stored;
  slot.text = ConvertText(stored, character_set_, kUtf8);
  return slot.text;
}

const FieldValue& FieldValues::ReadBlob(Slot& slot) {
  FieldValue& value = slot.value;
  value.blank = !slot.field->GetBlob(slot.buffer);
  if (value.blank) return value;
  if (slot.form == ValueForm::kText) {
    value.text = Utf8Text(slot, std::string_view(reinterpret_cast<const char*>(slot.buffer.data()),
                                                 slot.buffer.size()));
  } else if (slot.kind == TFieldType::ftGraphic) {
    value.bytes = GraphicPicture(slot.buffer);
  } else {
    value.bytes = slot.buffer;
  }
  return value;
}

const FieldValue& FieldValues::Read(size_t i, int64_t record_number) {
  Slot& slot = slots_[i];
  if (slot.blob) return ReadBlob(slot);
  // Only the member of the slot's form is set: readers look at it alone, and only when the
  // value is not blank.
  FieldValue& value = slot.value;
  uint8_t* p = slot.buffer.data();
  const size_t size = slot.data_size;
  size_t delivered = 0;
  value.blank = !slot.field->GetData(std::span<uint8_t>(p, size), &delivered);
  if (value.blank) {
    // A bytes field's stored bytes are its value even when all zero (the engine's blank).
    if (slot.kind == TFieldType::ftBytes) {
      value.blank = false;
      value.bytes = std::span<const uint8_t>(p, delivered);
    }
    return value;
  }
  // The fixed-size kinds are read from `size` bytes: any the engine did not deliver are zero.
  if (delivered < size && slot.kind != TFieldType::ftString) {
    std::memset(p + delivered, 0, size - delivered);
  }
  switch (slot.kind) {
    case TFieldType::ftString:
      // The characters up to the first NUL, which the engine writes behind them when there is
      // room for it.
      value.text = Utf8Text(
          slot,
          std::string_view(reinterpret_cast<const char*>(p),
                           delivered > 0 && p[delivered - 1] == 0 ? delivered - 1 : delivered));
      return value;
    case TFieldType::ftSmallint:
      value.integer = ReadS16LE(p);
      return value;
    case TFieldType::ftWord:
      value.integer = ReadU16LE(p);
      return value;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      value.integer = ReadS32LE(p);
      return value;
    case TFieldType::ftBoolean:
      value.integer = ReadU16LE(p) != 0 ? 1 : 0;
      return value;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      value.real = DoubleFromBits(ReadU64LE(p));
      return value;
    case TFieldType::ftBCD:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      slot.text.clear();
      if (!AppendPortableValue(slot.kind, std::span<const uint8_t>(p, size), slot.text)) {
        throw EDatabaseError("Value of field '" + slot.field->FieldName() + "' " +
                             (record_number > 0 ? "of record " + std::to_string(record_number) + " "
                                                : std::string()) +
                             "is out of range");
      }
      value.text = slot.text;
      return value;
    case TFieldType::ftBytes:
      value.bytes = std::span<const uint8_t>(p, size);
      return value;
    case TFieldType::ftVarBytes: {
      // A 16-bit length, then the bytes.
      const size_t length = size < 2 ? 0 : std::min<size_t>(ReadU16LE(p), size - 2);
      value.bytes = std::span<const uint8_t>(p + (size < 2 ? 0 : 2), length);
      return value;
    }
    default:
      value.blank = true;
      return value;
  }
}

}  // namespace corvell
