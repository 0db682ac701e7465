// fuzz_export: a table with its blob and index files made from the fuzz input, exported as a
// user exports it: opened through the table source (TTable, password "123" in the session),
// optionally in the order of one of its indexes, and written by the all-fields export run, so
// that every field kind's text is made (portable texts of numbers, dates and times, or the
// window's texts in the chosen format settings; alpha and memo text converted to UTF-8; bytes in
// hex, in base64 or left out), the lines are encoded in the chosen character set (a character
// that it cannot hold failing the run) and the export file is written, flushed and put in place.
//
// Input: a u8 of options and a u8 choosing the order (0 the table's own, n the n-th index of the
// table, counted round), then the table and its companions as fuzz_index takes them: a u32
// little-endian length N and N bytes of the table file (.DB), then per companion a u8 length,
// the extension ("MB", "PX", "X02", "XG0", ...), a u32 length and the content. The bits of the
// options: 0-1 the format settings, 2 no header line, 3 the window's texts (locale texts), 4-5
// the bytes (0 hex, 1 base64, 2 left out, 3 hex), 6-7 the character set (0 UTF-8, 1 CP1252,
// 2 UTF-16LE, 3 UTF-8).
//
// The export file goes to a folder of its own in the temporary folder (the process puts
// $TMPDIR on /dev/shm, a tmpfs, when it is not set). Errors of the table source and the export
// run (corvell::Error) are the expected answer to damaged input; anything else (a crash, a
// sanitizer report, another exception, a hang) is a finding.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "export/export_run.h"
#include "export/format_settings.h"
#include "fuzz/fuzz_util.h"
#include "tableaccess/ttable.h"
#include "writers/all_fields.h"

namespace {

using corvell::FormatSettings;

class SilentView : public corvell::ProgressView {
 public:
  int Progress() const override { return progress_; }
  void SetProgress(int value) override { progress_ = value < 0 ? 0 : value > 100 ? 100 : value; }
  void SetGaugeVisible(bool) override {}
  void SetLabelVisible(bool) override {}
  void SetLabelCaption(const std::string&) override {}
  void ProcessMessages() override {}

 private:
  int progress_ = 0;
};

// Four sets of format settings: the defaults, a German-style set, a 12-hour clock with month and
// day names, and separators that force quoting.
FormatSettings SettingsFor(uint8_t choice) {
  FormatSettings settings;
  switch (choice & 3) {
    case 1:
      settings.decimal_separator = ',';
      settings.date_separator = '.';
      settings.short_date_format = "dd/mm/yyyy";
      settings.long_time_format = "hh:nn:ss";
      break;
    case 2:
      settings.short_date_format = "dddd, mmmm d, yyyy 'week' ddd mmm";
      settings.long_time_format = "h:nn:ss ampm";
      settings.time_am = "vorm.";
      settings.time_pm = "nachm.";
      break;
    case 3:
      settings.decimal_separator = '"';
      settings.date_separator = ',';
      settings.time_separator = '\n';
      settings.short_date_format = "\"d\"/m/yy";
      settings.long_time_format = "h:n:s";
      break;
    default:
      break;
  }
  return settings;
}

const std::string& OutputDir() {
  static const std::string dir = corvell::fuzz::MakeProcessDir("corvell-fuzz-out");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct stat shm {};
  if (getenv("TMPDIR") == nullptr && stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) &&
      access("/dev/shm", W_OK) == 0) {
    setenv("TMPDIR", "/dev/shm", 1);
  }
  corvell::TSession::Default().AddPassword("123");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvell::fuzz;
  if (size < 2) return 0;
  const uint8_t settings_choice = data[0];
  const uint8_t order_choice = data[1];
  data += 2;
  size -= 2;
  const std::string& dir = WorkDir();
  ClearWorkDir();
  ClearDir(OutputDir());
  if (!WriteTableAndCompanions(data, size, dir)) return 0;

  corvell::SetFormatSettings(SettingsFor(settings_choice));
  const std::string chosen_path = dir + "/FUZZ.DB";
  corvell::TTable table("Table1");
  SilentView view;
  corvell::AllFieldsOptions options;
  options.output_dir = OutputDir();
  options.header = (settings_choice & 4) == 0;
  options.locale_texts = (settings_choice & 8) != 0;
  constexpr corvell::BinaryText kBinary[] = {corvell::BinaryText::kHex,
                                             corvell::BinaryText::kBase64,
                                             corvell::BinaryText::kOmit, corvell::BinaryText::kHex};
  options.binary = kBinary[(settings_choice >> 4) & 3];
  constexpr const char* kEncodings[] = {"UTF-8", "CP1252", "UTF-16LE", "UTF-8"};
  options.encoding = kEncodings[settings_choice >> 6];
  try {
    if (order_choice != 0) {
      // The index list of the table as the table source reads it.
      table.SetDatabaseName(dir + "/");
      table.SetTableName("FUZZ.DB");
      table.SetActive(true);
      const auto& indexes = table.IndexDefs();
      if (!indexes.empty()) {
        options.index_field_names = indexes[(order_choice - 1u) % indexes.size()].fields;
      }
      table.SetActive(false);
    }
    corvell::ExportAllFields(table, chosen_path, view, options);
  } catch (const corvell::Error& e) {
    Report(e);  // a clear error is the right answer to damaged input
  }
  try {
    table.SetActive(false);
  } catch (const corvell::Error& e) {
    Report(e);
  }
  corvell::TSession::Default().CloseAll();
  return 0;
}
