#include "export/export_run.h"

#include "base/paths.h"
#include "export/export_walk.h"
#include "export/numtext.h"
#include "tableaccess/ttable.h"

namespace corvell {

std::string ExportFileName(std::string_view chosen_path) {
  const std::string_view name = FileNamePart(chosen_path);
  const size_t kept = name.size() > 3 ? name.size() - 3 : 0;
  std::string result(name.substr(0, kept));
  result += ".TXT";
  return result;
}

std::string OutputPath(const std::string& output_dir, const std::string& file_name) {
  if (output_dir.empty()) return file_name;
  std::string path = output_dir;
  if (path.back() != kPathDelimiter) path += kPathDelimiter;
  return path + file_name;
}

int32_t ProgressStep(int32_t record_total) {
  const int32_t step = record_total / 100;
  return step == 0 ? 1 : step;
}

uint16_t ProgressValue(int32_t record_counter, int32_t progress_step) {
  return static_cast<uint16_t>(static_cast<uint32_t>(record_counter / progress_step));
}

void UpdateProgress(ProgressView& view, int32_t record_counter, int32_t record_total,
                    int32_t progress_step) {
  const uint16_t value = ProgressValue(record_counter, progress_step);
  if (value == view.Progress()) return;
  view.SetProgress(value);
  char caption[2 * kNumberTextCapacity + 1];
  size_t length = IntegerText(record_counter, caption);
  caption[length++] = '/';
  length += IntegerText(record_total, caption + length);
  view.SetLabelCaption(std::string(caption, length));
}

void ExportTable(TTable& table, const std::string& chosen_path, ProgressView& view,
                 const ExportOptions& options) {
  export_walk::RunExportTable(table, chosen_path, view, options);
}

}  // namespace corvell
