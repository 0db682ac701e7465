// The texts of an all-fields export: every field of any table, in UTF-8.
//
// By default each value is written in a portable text (writers/portable_text.h) that reads back
// to exactly the stored value: dates YYYY-MM-DD, times hh:mm:ss[.mmm], timestamps
// YYYY-MM-DD hh:mm:ss[.mmm], numbers and money as the shortest text of their double with '.',
// BCD numbers as their exact decimal text. With locale texts, those kinds are written as the
// window writes them (the format settings' separators and patterns) instead. Either way:
//   - integers (short, long, autoincrement) as their digits, logical as True/False;
//   - alpha and memo text converted from the table's character set to UTF-8;
//   - bytes, binary, formatted-memo, OLE and graphic values in hex, in base64, or left out
//     (the whole column, header included);
//   - a blank value as nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_run.h"
#include "export/format_settings.h"
#include "tableaccess/ttable.h"
#include "writers/field_values.h"

namespace corvell {

// How bytes, binary, formatted-memo, OLE and graphic values are written in an all-fields
// export: as hexadecimal digits, in base64, or not at all (the column is left out).
enum class BinaryText { kHex, kBase64, kOmit };

struct AllFieldsOptions {
  std::string output_dir;                // as for ExportOptions
  std::string index_field_names;         // "CLLI;ITEM"-style list; empty: the table's own order
  bool header = true;                    // first line: the field names
  std::string encoding = "UTF-8";        // the file's character set (an iconv name)
  BinaryText binary = BinaryText::kHex;  // bytes and binary blobs
  bool locale_texts = false;             // numbers, dates and times as the window writes them
};

// Writes every field of every record (the texts above), in table field order, one line per
// record ended by CR LF, quoted as the export file is, into the file named by AllFieldsFileName
// (NAME.csv). A record whose only value is blank is written as "" so that it stays a record. A
// character that the chosen encoding cannot hold fails the run, naming the record and the field.
// Progress and failures as for ExportTable.
void ExportAllFields(TTable& table, const std::string& chosen_path, ProgressView& view,
                     const AllFieldsOptions& options = {});

// The default export (ExportTable) in the character set `encoding` (an iconv name): the same
// lines, with the texts of alpha and memo fields converted from the table's character set
// straight to it; a character it cannot hold fails the run.
void ExportTableEncoded(TTable& table, const std::string& chosen_path, ProgressView& view,
                        const ExportOptions& options, const std::string& encoding);

// The file name of an all-fields export: the table's file name less its extension, then ".csv".
// INVENT.DB -> INVENT.csv, stock.db -> stock.csv, a.b.db -> a.b.csv, README -> README.csv.
std::string AllFieldsFileName(std::string_view chosen_path);

// Whether the values of a field kind are bytes rather than text.
bool IsBinaryField(TFieldType type);

// Reads the texts of the fields of an open table's current record.
class AllFieldsTexts {
 public:
  // `table` must stay open, with the same fields, while this object is used.
  AllFieldsTexts(const TTable& table, BinaryText binary, bool locale_texts,
                 const FormatSettings& settings);

  // The fields written, in table order.
  const std::vector<const TField*>& Fields() const { return fields_; }
  // The field name of Fields()[i] in UTF-8.
  std::string NameOf(size_t i) const;
  // Appends the UTF-8 text of Fields()[i] in the current record (nothing for a blank value).
  // `record_number` (from 1) names the record in a failure.
  void Append(size_t i, int64_t record_number, std::string& out);

 private:
  // Appends the locale text of a date, time or timestamp field in UTF-8.
  void AppendLocaleDateTime(const TField& field, std::string& out);

  BinaryText binary_;
  bool locale_texts_;
  FormatSettings settings_;
  std::vector<const TField*> fields_;
  FieldValues values_;
  std::vector<uint8_t> buffer_;
  std::string text_;
};

}  // namespace corvell
