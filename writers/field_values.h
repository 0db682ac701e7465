// The values of a record's fields as the data writers take them: read through the table source
// (each field's raw read and blob read), one form per field kind, texts in UTF-8.
//
//   alpha, memo                            kText: converted from the table's character set
//   short, long, autoincrement             kInteger
//   logical                                kBoolean: 0 or 1
//   number, money                          kReal: the stored double
//   BCD, date, time, timestamp             kValueText: the portable text (writers/portable_text.h)
//   bytes, binary, formatted memo, OLE     kBytes: the stored bytes (a bytes field's N bytes
//                                          also when all zero, the engine's blank)
//   graphic                                kBytes: the picture, without the 8-byte header the
//                                          stored value carries (when it is consistent)
//
// A blank value is blank in every form. Both the all-fields CSV export and the SQLite database
// read their values here, so that a value reads the same in either.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tableaccess/ttable.h"

namespace corvell {

enum class ValueForm { kText, kInteger, kBoolean, kReal, kValueText, kBytes };

// One value; its views stay valid until the same field is read again.
struct FieldValue {
  bool blank = true;
  std::string_view text;           // kText, kValueText
  int64_t integer = 0;             // kInteger, kBoolean
  double real = 0;                 // kReal
  std::span<const uint8_t> bytes;  // kBytes
};

// The form of a field kind's values.
ValueForm FormOf(TFieldType type);

class FieldValues {
 public:
  // `fields` belong to an open table whose texts are in `character_set` (an iconv name); the
  // table must stay open, with the same fields, while this object is used.
  FieldValues(std::vector<const TField*> fields, std::string character_set);

  size_t Count() const { return slots_.size(); }
  const TField& Field(size_t i) const { return *slots_[i].field; }
  ValueForm Form(size_t i) const { return slots_[i].form; }

  // The value of field i in the current record. A value that has no text (a time out of range,
  // a BCD value without digits) fails with EDatabaseError naming the field and, when
  // `record_number` is above 0, the record.
  const FieldValue& Read(size_t i, int64_t record_number = 0);

 private:
  struct Slot {
    const TField* field = nullptr;
    TFieldType kind = TFieldType::ftUnknown;
    ValueForm form = ValueForm::kBytes;
    bool blob = false;
    size_t data_size = 0;
    std::vector<uint8_t> buffer;  // the raw value
    std::string text;             // a converted or portable text
    FieldValue value;
  };

  const FieldValue& ReadBlob(Slot& slot);
  std::string_view Utf8Text(Slot& slot, std::string_view stored);

  std::string character_set_;
  std::vector<Slot> slots_;
};

}  // namespace corvell
