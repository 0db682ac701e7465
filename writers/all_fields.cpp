/*
 * Writes two CSV exports of an open table: the all-fields export, and the default export
 * re-encoded into a chosen character set. AllFieldsTexts chooses the fields to write and turns
 * each one in the current record into UTF-8 text. EncodedLine collects one line in UTF-8, noting
 * where each value starts, then encodes the whole line through TextEncoder. When encoding fails,
 * it turns the failure offset into the record and the field that hold it. Both runs configure and
 * open the table, append lines to an ExportFile, then close the table, commit the file and hide
 * the progress.
 */
#include "writers/all_fields.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <span>
#include <utility>

#include "base/bytes.h"
#include "base/char_sets.h"
#include "base/errors.h"
#include "base/paths.h"
#include "engine/table_family.h"
#include "export/date_time_text.h"
#include "export/export_file.h"
#include "export/export_walk.h"
#include "export/numtext.h"
#include "writers/portable_text.h"
#include "writers/text_encoder.h"

namespace corvell {
namespace {

constexpr const char* kUtf8 = "UTF-8";

// Keeps table order; with kOmit the byte-kind fields are dropped, so an index into the result can
// differ from the field's index in the table.
std::vector<const TField*> WrittenFields(const TTable& table, BinaryText binary) {
  std::vector<const TField*> fields;
  for (const auto& field : table.Fields()) {
    if (binary == BinaryText::kOmit && IsBinaryField(field->DataType())) continue;
    fields.push_back(field.get());
  }
  return fields;
}

// A line of an export in a chosen character set: built in UTF-8, value by value, then encoded
// as a whole. A character that the character set cannot hold fails with the record (or the
// header) and the field it lies in.
class EncodedLine {
 public:
  // With a UTF-8 encoder no value starts are recorded, and Encoded returns the built line
  // unchanged.
  explicit EncodedLine(TextEncoder& encoder) : encoder_(encoder), utf8_only_(encoder.IsUtf8()) {}

  void Clear() {
    utf8_.clear();
    starts_.clear();
  }
  // A value, quoted when it needs to be; `name` names its field in a failure (which UTF-8
  // cannot have).
  void AddValue(std::string_view value, const std::string& name) {
    // The name is kept by pointer, so it must outlive the next Encoded call on this line.
    if (!utf8_only_) starts_.emplace_back(utf8_.size(), &name);
    AppendQuoted(utf8_, value);
  }
  // Bytes as they stand (separators, the line end).
  void Add(std::string_view text) { utf8_ += text; }
  // Text appended here gets no start entry; a failure inside it is put down to the last value
  // added before it.
  std::string& Utf8() { return utf8_; }
  bool Empty() const { return utf8_.empty(); }

  // The line in the chosen character set; `record_number` names its record in a failure, 0 the
  // line of field names.
  std::string_view Encoded(int64_t record_number) {
    if (utf8_only_) return utf8_;
    encoded_.clear();
    size_t failed_at = 0;
    // On failure, Encode sets failed_at to the byte offset in utf8_ where the character it could
    // not write begins.
    if (encoder_.Encode(utf8_, encoded_, &failed_at)) return encoded_;
    std::string field;
    // Starts ascend because values are added in line order, so the last start at or before the
    // offset names the field. Example: starts 0 (CLLI) and 6 (ITEM) with a failure at 8 name ITEM.
    for (const auto& [start, name] : starts_) {
      if (start <= failed_at) field = *name;
    }
    const std::string where = record_number == 0 ? std::string("the line of field names")
                                                 : "record " + std::to_string(record_number);
    throw EDatabaseError(
        "The character '" + std::string(TextEncoder::CharacterAt(utf8_, failed_at)) + "' of " +
        where + (field.empty() ? "" : ", field '" + field + "',") + " cannot be written in " +
        encoder_.Name() + " (UTF-8 holds every character)");
  }

 private:
  TextEncoder& encoder_;
  bool utf8_only_;
  std::string utf8_;
  std::string encoded_;
  std::vector<std::pair<size_t, const std::string*>> starts_;
};

// The default export written in a chosen character set: the same lines as RunExportTable, with
// the texts of alpha and memo fields converted from the table's character set.
void RunExportTableEncoded(TTable& table, const std::string& chosen_path, ProgressView& view,
                           const ExportOptions& options, const std::string& encoding) {
  const FormatSettings settings = CurrentFormatSettings();
  TextEncoder encoder(encoding);

  view.SetProgress(0);
  export_walk::ConfigureTable(table, chosen_path, "CLLI;ITEM");
  table.SetActive(true);
  ExportFile file(export_walk::ExportPath(chosen_path, options.output_dir),
                  TablePermissionBits(chosen_path));
  table.First();
  RecordProgress progress(view, table.RecordCount());

  // The three texts, by their index among the table's fields.
  AllFieldsTexts texts(table, BinaryText::kHex, true, settings);
  const char* const kTextFields[] = {"CLLI", "ITEM", "Weight"};
  // An index stays 0 when its field is not found among the written fields.
  size_t text_index[3] = {0, 0, 0};
  for (size_t t = 0; t < 3; ++t) {
    const auto found =
        std::find(texts.Fields().begin(), texts.Fields().end(), &table.FieldByName(kTextFields[t]));
    if (found != texts.Fields().end()) {
      text_index[t] = static_cast<size_t>(found - texts.Fields().begin());
    }
  }
  // Looked up once, before the record loop.
  const TField* array_fields[std::size(export_walk::kArrayFields)];
  for (size_t field = 0; field < std::size(export_walk::kArrayFields); ++field) {
    array_fields[field] = &table.FieldByName(export_walk::kArrayFields[field]);
  }

  EncodedLine line(encoder);
  std::string value;
  std::array<uint8_t, export_walk::kArrayBytes> array_buffer;
  char number[kNumberTextCapacity];
  while (!table.Eof()) {
    const int32_t record_number = progress.NextRecord();
    line.Clear();
    for (size_t t = 0; t < 3; ++t) {
      value.clear();
      const size_t i = text_index[t];
      texts.Append(i, record_number, value);
      line.AddValue(value, texts.Fields()[i]->FieldName());
      line.Add(",");
    }
    for (size_t field = 0; field < std::size(export_walk::kArrayFields); ++field) {
      // Zero-filled each time, so any bytes GetData leaves unwritten read as 0.0.
      array_buffer.fill(0);
      array_fields[field]->GetData(std::span<uint8_t>(array_buffer));
      for (size_t element = 0; element < export_walk::kArrayElements; ++element) {
        // Each element is a little-endian 8-byte double stored at offset element * 8.
        const double value_at =
            std::bit_cast<double>(ReadU64LE(array_buffer.data() + element * sizeof(double)));
        const size_t length = GeneralNumberText(value_at, settings.decimal_separator, number);
        // Goes straight into the UTF-8 buffer, with the window's decimal separator and no start
        // entry of its own.
        AppendQuoted(line.Utf8(), std::string_view(number, length));
        // A comma follows every element except the last one of the last field. With 2 fields of 3
        // elements, 6 numbers are joined by 5 commas.
        if (field + 1 < std::size(export_walk::kArrayFields) ||
            element + 1 < export_walk::kArrayElements)
          line.Add(",");
      }
    }
    line.Add("\r\n");
    // A throw here leaves the table open and the file uncommitted.
    file.Append(line.Encoded(record_number));
    table.Next();
  }

  table.SetActive(false);
  file.Commit();
  progress.Hide();
}

void RunExportAllFields(TTable& table, const std::string& chosen_path, ProgressView& view,
                        const AllFieldsOptions& options) {
  const FormatSettings settings = CurrentFormatSettings();
  TextEncoder encoder(options.encoding);

  view.SetProgress(0);
  export_walk::ConfigureTable(table, chosen_path, options.index_field_names);
  table.SetActive(true);
  AllFieldsTexts texts(table, options.binary, options.locale_texts, settings);
  const auto& fields = texts.Fields();
  // Fails before the output file is created when no field would be written.
  if (fields.empty()) {
    throw EDatabaseError(table.Fields().empty()
                             ? "The table has no field that can be exported"
                             : "Every field of the table holds bytes, and --binary omit leaves "
                               "them all out");
  }
  ExportFile file(OutputPath(options.output_dir,
                             AllFieldsFileName(engine::TablePathAsSpelt(chosen_path))),
                  TablePermissionBits(chosen_path));
  EncodedLine line(encoder);
  std::vector<std::string> names;  // in UTF-8, as the header and any failure show them
  for (size_t i = 0; i < fields.size(); ++i) names.push_back(texts.NameOf(i));
  // Each name serves as both the value and the name given in a failure; record number 0 makes a
  // failure here name the line of field names.
  if (options.header) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line.Add(",");
      line.AddValue(names[i], names[i]);
    }
    line.Add("\r\n");
    file.Append(line.Encoded(0));
  }
  // The cursor moves to the first record only after the header, and the progress counts from that
  // point.
  table.First();
  RecordProgress progress(view, table.RecordCount());

  std::string value;
  while (!table.Eof()) {
    const int32_t record_number = progress.NextRecord();
    line.Clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line.Add(",");
      value.clear();
      texts.Append(i, record_number, value);
      line.AddValue(value, names[i]);
    }
    // An empty line would be no record at all to most readers: a lone blank value is quoted.
    if (line.Empty()) line.Add("\"\"");
    line.Add("\r\n");
    file.Append(line.Encoded(record_number));
    table.Next();
  }

  table.SetActive(false);
  file.Commit();
  progress.Hide();
}

}  // namespace

std::string AllFieldsFileName(std::string_view chosen_path) {
  std::string result(FileStem(chosen_path));
  result += ".csv";
  return result;
}

bool IsBinaryField(TFieldType type) { return FormOf(type) == ValueForm::kBytes; }

AllFieldsTexts::AllFieldsTexts(const TTable& table, BinaryText binary, bool locale_texts,
                               const FormatSettings& settings)
    : binary_(binary),
      locale_texts_(locale_texts),
      settings_(settings),
      fields_(WrittenFields(table, binary)),
      values_(fields_, table.EngineInfo().character_set) {
  // Eight bytes holds both the 4-byte date or time and the 8-byte timestamp that
  // AppendLocaleDateTime reads.
  buffer_.resize(8);
}

std::string AllFieldsTexts::NameOf(size_t i) const {
  return ConvertText(fields_[i]->FieldName(), AnsiCodePage(), kUtf8);
}

void AllFieldsTexts::AppendLocaleDateTime(const TField& field, std::string& out) {
  std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
  // The read is clamped to the buffer and to a non-negative DataSize; thanks to the zero-fill, a
  // shorter value reads with zero high bytes.
  const size_t size = std::min(buffer_.size(), static_cast<size_t>(std::max(field.DataSize(), 0)));
  // GetData returning false means the value is blank, so nothing is appended.
  if (!field.GetData(std::span<uint8_t>(buffer_.data(), size))) return;  // blank
  const uint8_t* p = buffer_.data();
  constexpr auto kTarget = LocaleTextTarget::kUtf8;
  if (field.DataType() == TFieldType::ftDate) {
    AppendDateText(ReadS32LE(p), settings_, out, kTarget);
  } else if (field.DataType() == TFieldType::ftTime) {
    AppendTimeText(ReadS32LE(p), settings_, out, kTarget);
  } else {
    AppendTimestampText(DoubleFromBits(ReadU64LE(p)), settings_, out, kTarget);
  }
}

void AllFieldsTexts::Append(size_t i, int64_t record_number, std::string& out) {
  const TField& field = *fields_[i];
  const ValueForm form = values_.Form(i);
  if (locale_texts_) {
    // The window's texts. Dates and times take the locale's literal text and names in UTF-8
    // directly: through the ANSI code page they would lose what it cannot hold.
    if (form == ValueForm::kValueText && field.DataType() != TFieldType::ftBCD) {
      AppendLocaleDateTime(field, out);
      return;
    }
    if (form == ValueForm::kReal || field.DataType() == TFieldType::ftBCD) {
      // GetText gives text in the ANSI code page, so it is converted to UTF-8 before it is
      // appended.
      field.GetText(text_, settings_);
      out += ConvertText(text_, AnsiCodePage(), kUtf8);
      return;
    }
  }

  // Every other kind, and every kind when locale texts are off, is read here; record_number only
  // names the record if reading fails.
  const FieldValue& value = values_.Read(i, record_number);
  if (value.blank) return;
  switch (form) {
    case ValueForm::kText:
    case ValueForm::kValueText:
      out += value.text;
      return;
    case ValueForm::kInteger: {
      // 24 characters hold any 64-bit integer: at most 19 digits plus a sign.
      char digits[24];
      const auto result = std::to_chars(digits, digits + sizeof(digits), value.integer);
      out.append(digits, result.ptr);
      return;
    }
    case ValueForm::kBoolean:
      // Any non-zero stored value counts as True.
      out += value.integer != 0 ? "True" : "False";
      return;
    case ValueForm::kReal:
      AppendPortableDouble(value.real, out);
      return;
    case ValueForm::kBytes:
      if (binary_ == BinaryText::kBase64) {
        AppendBase64(value.bytes, out);
      } else {
        AppendHex(value.bytes, out);
      }
      return;
  }
}

void ExportAllFields(TTable& table, const std::string& chosen_path, ProgressView& view,
                     const AllFieldsOptions& options) {
  RunExportAllFields(table, chosen_path, view, options);
}

void ExportTableEncoded(TTable& table, const std::string& chosen_path, ProgressView& view,
                        const ExportOptions& options, const std::string& encoding) {
  RunExportTableEncoded(table, chosen_path, view, options, encoding);
}

}  // namespace corvell
