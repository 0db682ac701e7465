// make_fixture: writes a table of the export layout filled with generated records.
//
//   make_fixture --out PATH [--records N] [--seed S] [--version 5|7] [--weight alpha|number]
//                [--no-index] [--password-file FILE]
//
// The records are realistic (CLLI office codes, ITEM codes, weights, inventory arrays with
// zeros) and depend only on N and the seed. Keyed on CLLI and ITEM, with a primary index up to
// 100,000 records; bigger tables are written without one and much faster. A password is read
// from the first line of --password-file, never from the command line.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/px_fixture.h"

namespace {

using corvell::pxfixture::ExportRecord;
using corvell::pxfixture::ExportTableOptions;

constexpr const char* kUsage =
    "usage: make_fixture --out PATH [--records N] [--seed S] [--version 5|7]\n"
    "                    [--weight alpha|number] [--no-index] [--password-file FILE]\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "make_fixture: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

bool ParseCount(std::string_view text, uint64_t& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  uint64_t records = 3000;
  uint64_t seed = 1;
  std::string password_file;
  ExportTableOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--no-index") {
      options.primary_index = false;
    } else if (!has_value) {
      return Usage("unknown option or missing value: " + std::string(arg));
    } else if (arg == "--out") {
      out = argv[++i];
    } else if (arg == "--records") {
      if (!ParseCount(argv[++i], records) || records == 0) return Usage("bad --records");
    } else if (arg == "--seed") {
      if (!ParseCount(argv[++i], seed)) return Usage("bad --seed");
    } else if (arg == "--version") {
      const std::string_view v = argv[++i];
      if (v != "5" && v != "7") return Usage("--version must be 5 or 7");
      options.version =
          v == "5" ? corvell::pxfixture::FileVersion::k5x : corvell::pxfixture::FileVersion::k7x;
    } else if (arg == "--weight") {
      const std::string_view v = argv[++i];
      if (v != "alpha" && v != "number") return Usage("--weight must be alpha or number");
      options.weight_kind = v == "alpha" ? corvell::pxfixture::WeightKind::kAlpha
                                         : corvell::pxfixture::WeightKind::kNumber;
    } else if (arg == "--password-file") {
      password_file = argv[++i];
    } else {
      return Usage("unknown option: " + std::string(arg));
    }
  }
  if (out.empty()) return Usage("--out is required");

  try {
    if (!password_file.empty()) {
      std::ifstream in(password_file);
      if (!in || !std::getline(in, options.password) || options.password.empty()) {
        std::fprintf(stderr, "make_fixture: no password in %s\n", password_file.c_str());
        return 1;
      }
    }
    const size_t count = static_cast<size_t>(records);
    corvell::pxfixture::WrittenTable written;
    if (count > corvell::pxfixture::kMaxPrimaryIndexRecords && options.password.empty()) {
      written = corvell::pxfixture::WriteBigExportLayoutTable(
          out, count,
          [&](size_t i) { return corvell::pxfixture::MakeSampleRecord(i, count, seed); }, options);
    } else {
      std::vector<ExportRecord> rows;
      rows.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        rows.push_back(corvell::pxfixture::MakeSampleRecord(i, count, seed));
      }
      written = corvell::pxfixture::WriteExportLayoutTable(out, std::move(rows), options);
    }
    std::printf("%s: %zu records%s%s\n", written.table.c_str(), written.records,
                written.primary_index.empty() ? "" : ", primary index ",
                written.primary_index.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}
