// corvell-export --check with long pictures, beside the cheapest picture (*@) on the same table:
// matching a value takes one step per character whatever the picture, so no picture may cost
// much more than *@.
//
//   validity_bench               a generated 200,000-record table of the inventory layout
//   CORVELL_BENCH_RECORDS=N      another size
//   CORVELL_BENCH_RUNS=N         runs of each measurement (best time kept; default 3)
//   CORVELL_CHECK_BINARY=PATH    another corvell-export to time (an earlier build, say)
//
// The pictures are on CLLI and ITEM (two rules per table, in a Paradox 3.x .VAL file written
// beside a copy of the table) and hold for every record, so no violation line is printed.
// Reports each picture's time and its ratio to *@ (bar: at most 2x). Exit code 1 when a bar
// is missed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/px_fixture.h"
#include "tests/support/val_files.h"

namespace {

using corvell::bench::Best;
using corvell::bench::EnvSize;
using corvell::bench::Measurement;
using corvell::bench::RunProgram;

constexpr size_t kRecords = 200'000;
constexpr int kExitViolations = 3;  // --check found broken rules (it should find none)

// A picture of 241 characters that every CLLI and ITEM code fits: letters, digits and dashes among many
// literal alternatives that never match.
std::string LongPicture() {
  std::string picture = "*{&,#,-";
  for (int i = 0; picture.size() < 230; ++i) {
    picture += ",;" + std::string(1, static_cast<char>('!' + i % 10)) + "Q" + std::to_string(i);
  }
  picture += ",x";
  while (picture.size() < 240) picture += "x";
  return picture + "}";
}

}  // namespace

int main() {
  const char* other = std::getenv("CORVELL_CHECK_BINARY");
  const std::string binary = other && *other ? other : CORVELL_EXPORT_BINARY;
  const size_t records = EnvSize("CORVELL_BENCH_RECORDS", kRecords);
  const size_t runs = EnvSize("CORVELL_BENCH_RUNS", 3);
  const std::string work = (std::filesystem::temp_directory_path() /
                            ("corvell-validity-bench-" + std::to_string(getpid())))
                               .string();
  std::filesystem::create_directories(work);
  std::printf("preparing the table (cached after the first run)...\n");
  std::fflush(stdout);
  std::filesystem::copy_file(corvell::pxfixture::EnsureBigExportTable(records),
                             work + "/INVENT.DB");

  const auto time_picture = [&](const std::string& picture) {
    const std::vector<uint8_t> val = corvell::testing_val::Paradox3Val(
        {{.field = 0, .picture = picture}, {.field = 1, .picture = picture}});
    std::ofstream(work + "/INVENT.VAL", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(val.data()), static_cast<std::streamsize>(val.size()));
    return Best(runs, [&] {
      return RunProgram({binary, "--quiet", "--check", work + "/INVENT.DB"}, kExitViolations);
    });
  };
  const std::string long_picture = LongPicture();
  const Measurement any = time_picture("*@");
  const struct {
    const char* name;
    std::string picture;
  } kPictures[] = {
      {"241 characters", long_picture},
      {"capitals first", "!*{&,#,~,-}"},
      {"nested repeats", "*[*[*[*{&,#,-}]]]"},
  };
  std::printf("%-16s %8zu records %7.3f s  %s\n", "*@", records, any.seconds, "*@");
  bool ok = true;
  for (const auto& p : kPictures) {
    const Measurement m = time_picture(p.picture);
    const double ratio = m.seconds / any.seconds;
    std::printf("%-16s %8zu records %7.3f s  %.2fx *@ (bar: at most 2x)\n", p.name, records,
                m.seconds, ratio);
    ok &= ratio <= 2.0;
  }
  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
