// Field objects: the field text and the raw read of each field class.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "base/errors.h"
#include "export/date_time_text.h"
#include "export/numtext.h"
#include "tableaccess/bcd_value.h"
#include "tableaccess/fields.h"

namespace corvell {
namespace {

constexpr int32_t kMillisecondsPerDay = 86'400'000;
// Day number of 31 December 9999: the last day a date text can show.
constexpr double kLastDay = 3'652'059.0;

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

// A timestamp's double of milliseconds as day number and milliseconds of that day; midnight of
// day 0 when it cannot be converted.
void SplitTimestamp(double value, int32_t* day, int32_t* milliseconds) {
  *day = 0;
  *milliseconds = 0;
  if (!std::isfinite(value)) return;
  const double rounded = std::nearbyint(value);
  if (rounded < 0 || rounded >= (kLastDay + 1) * kMillisecondsPerDay) return;
  const auto total = static_cast<int64_t>(rounded);
  *day = static_cast<int32_t>(total / kMillisecondsPerDay);
  *milliseconds = static_cast<int32_t>(total % kMillisecondsPerDay);
}

class TableField final : public TField {
 public:
  TableField(const TTable& table, const TFieldDef& def)
      : TField(table, def, static_cast<size_t>(def.field_no - 1), FieldDataSize(def)),
        buffer_(static_cast<size_t>(std::max(data_size_, 8))) {}

  const char* ClassName() const override { return FieldClassName(def_.data_type); }
  void GetText(std::string& out, const FormatSettings& settings) const override;

 private:
  // Reads the value into buffer_, zero-filled first; false when blank.
  bool ReadValue(size_t* delivered) const {
    std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
    return EngineCursor().ReadField(engine_index_,
                                    std::span<uint8_t>(buffer_.data(), buffer_.size()), delivered);
  }
  void AssignNumber(std::string& out, size_t length) const { out.assign(number_text_, length); }

  mutable std::vector<uint8_t> buffer_;
  mutable std::vector<uint8_t> blob_;
  mutable char number_text_[kNumberTextCapacity];
};

void TableField::GetText(std::string& out, const FormatSettings& settings) const {
  const uint8_t* p = buffer_.data();
  size_t delivered = 0;
  switch (def_.data_type) {
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      ReadValue(&delivered);
      out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(data_size_));
      return;
    case TFieldType::ftMemo:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary: {
      if (!EngineCursor().ReadBlob(engine_index_, blob_)) {
        out.clear();
        return;
      }
      const std::string_view content(reinterpret_cast<const char*>(blob_.data()), blob_.size());
      if (def_.data_type == TFieldType::ftMemo && !IsAscii(content)) {
        out = EngineCursor().ToAnsi(content);
      } else {
        out.assign(content);
      }
      return;
    }
    default:
      break;
  }

  if (!ReadValue(&delivered)) {
    out.clear();
    return;
  }
  switch (def_.data_type) {
    case TFieldType::ftString: {
      const size_t limit = std::min(delivered, static_cast<size_t>(def_.size));
      const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, limit));
      const std::string_view text(reinterpret_cast<const char*>(p),
                                  end == nullptr ? limit : static_cast<size_t>(end - p));
      // ASCII is the same in every character set a table can have: no conversion needed.
      if (IsAscii(text)) {
        out.assign(text);
      } else {
        out = EngineCursor().ToAnsi(text);
      }
      return;
    }
    case TFieldType::ftSmallint:
      AssignNumber(out, IntegerText(ReadS16LE(p), number_text_));
      return;
    case TFieldType::ftWord:
      AssignNumber(out, IntegerText(ReadU16LE(p), number_text_));
      return;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      AssignNumber(out, IntegerText(ReadS32LE(p), number_text_));
      return;
    case TFieldType::ftBoolean:
      out.assign(ReadU16LE(p) != 0 ? "True" : "False");
      return;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      AssignNumber(out, GeneralNumberText(DoubleFromBits(ReadU64LE(p)), settings.decimal_separator,
                                          number_text_));
      return;
    case TFieldType::ftBCD: {
      const std::optional<int64_t> value =
          BcdValue(std::span<const uint8_t, kBcdDataSize>(p, kBcdDataSize));
      if (!value) {
        throw EDatabaseError("Value of field '" + def_.name + "' is out of range");
      }
      AssignNumber(out, CurrencyText(*value, settings.decimal_separator, number_text_));
      return;
    }
    case TFieldType::ftDate:
      out.clear();
      AppendDateText(ReadS32LE(p), settings, out);
      return;
    case TFieldType::ftTime:
      out.clear();
      AppendTimeText(ReadS32LE(p), settings, out);
      return;
    case TFieldType::ftDateTime: {
      int32_t day = 0;
      int32_t milliseconds = 0;
      SplitTimestamp(DoubleFromBits(ReadU64LE(p)), &day, &milliseconds);
      out.clear();
      AppendDateText(day, settings, out);
      // Midnight (hours, minutes and seconds all zero) shows the date alone.
      if (milliseconds >= 1000) {
        out.push_back(' ');
        AppendTimeText(milliseconds, settings, out);
      }
      return;
    }
    default:
      out.clear();
      return;
  }
}

}  // namespace

TField::TField(const TTable& table, TFieldDef def, size_t engine_index, int data_size)
    : table_(table),
      def_(std::move(def)),
      engine_index_(engine_index),
      data_size_(data_size),
      cursor_(table.Cursor()) {}

std::string TField::AsString() const {
  std::string text;
  GetText(text, CurrentFormatSettings());
  return text;
}

std::unique_ptr<TField> CreateField(const TTable& table, const TFieldDef& def) {
  return std::make_unique<TableField>(table, def);
}

}  // namespace corvell
