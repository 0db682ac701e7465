// The export run's steps over any table type with TTable's operations, so that tests can drive
// the very same steps with a table of their own (a record count of -1, a failing field).
//
// The table type provides: SetActive(bool), SetDatabaseName, SetTableName, SetTableType,
// SetExclusive, SetIndexName, SetIndexFieldNames, First(), Next(), Eof(), RecordCount() and
// FieldByName(name), whose result has GetText(std::string&, const FormatSettings&) and
// GetData(std::span<uint8_t>).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"
#include "base/paths.h"
#include "export/export_file.h"
#include "export/export_run.h"
#include "engine/table_family.h"
#include "export/format_settings.h"
#include "export/numtext.h"
#include "tableaccess/ttable.h"

namespace corvell::export_walk {

inline constexpr size_t kArrayBytes = 128;
inline constexpr size_t kArrayElements = kArrayBytes / sizeof(double);
inline constexpr const char* kArrayFields[] = {"Total Inv", "VS Inv", "VIS Inv"};

// The export file's full name for a run: named after the table file as its folder spells it.
inline std::string ExportPath(const std::string& chosen_path, const std::string& output_dir) {
  return OutputPath(output_dir, ExportFileName(engine::TablePathAsSpelt(chosen_path)));
}

// The table settings of a run, in their order, after the table has been closed.
template <class Table>
void ConfigureTable(Table& table, const std::string& chosen_path,
                    const std::string& index_field_names) {
  table.SetActive(false);
  table.SetDatabaseName(std::string(DirectoryPart(chosen_path)));
  table.SetTableName(std::string(FileNamePart(chosen_path)));
  table.SetTableType(TTableType::ttDefault);
  table.SetExclusive(true);
  table.SetIndexName("");
  table.SetIndexFieldNames(index_field_names);
}

// One number of a record line. A decimal separator that is a comma, a quote, CR or LF makes
// the text one that may need quotes.
inline void AppendNumber(ExportFile& file, double value, char decimal_separator,
                         bool may_need_quotes) {
  char* out = file.Reserve(kNumberTextCapacity);
  const size_t length = GeneralNumberText(value, decimal_separator, out);
  if (may_need_quotes && NeedsQuotes(std::string_view(out, length))) {
    char text[kNumberTextCapacity];
    std::memcpy(text, out, length);
    file.AppendValue(std::string_view(text, length));
    return;
  }
  file.Advance(length);
}

template <class Table>
void RunExportTable(Table& table, const std::string& chosen_path, ProgressView& view,
                    const ExportOptions& options) {
  // One snapshot of the settings for the whole run: a settings change during the run applies
  // from the next run on, so a file never mixes two decimal separators.
  const FormatSettings settings = CurrentFormatSettings();
  const char separator = settings.decimal_separator;
  const bool numbers_may_need_quotes =
      separator == ',' || separator == '"' || separator == '\r' || separator == '\n';

  view.SetProgress(0);
  ConfigureTable(table, chosen_path, "CLLI;ITEM");
  table.SetActive(true);
  ExportFile file(ExportPath(chosen_path, options.output_dir), TablePermissionBits(chosen_path));
  table.First();
  RecordProgress progress(view, table.RecordCount());

  std::string weight;
  std::string item;
  std::string clli;
  std::array<uint8_t, kArrayBytes> array_buffer;
  while (!table.Eof()) {
    progress.NextRecord();
    table.FieldByName("Weight").GetText(weight, settings);
    table.FieldByName("ITEM").GetText(item, settings);
    table.FieldByName("CLLI").GetText(clli, settings);
    file.AppendValue(clli);
    file.Append(',');
    file.AppendValue(item);
    file.Append(',');
    file.AppendValue(weight);
    file.Append(',');
    for (size_t field = 0; field < std::size(kArrayFields); ++field) {
      array_buffer.fill(0);
      table.FieldByName(kArrayFields[field]).GetData(std::span<uint8_t>(array_buffer));
      for (size_t element = 0; element < kArrayElements; ++element) {
        const double value =
            std::bit_cast<double>(ReadU64LE(array_buffer.data() + element * sizeof(double)));
        AppendNumber(file, value, separator, numbers_may_need_quotes);
        if (field + 1 < std::size(kArrayFields) || element + 1 < kArrayElements) {
          file.Append(',');
        }
      }
    }
    file.Append("\r\n");
    table.Next();
  }

  table.SetActive(false);
  file.Commit();
  progress.Hide();
}

}  // namespace corvell::export_walk
