// corvell-export --sqlite on a generated table of the inventory layout, beside what a user
// would do otherwise: the --all-fields export followed by the sqlite3 shell's .import of it.
//
//   sqlite_export_bench          100,000 records (speed), and 200,000 (memory comparison)
//   CORVELL_BENCH_RECORDS=N      another size for the speed table (the memory table is twice it)
//   CORVELL_BENCH_RUNS=N         runs of each measurement (best time kept; default 3)
//
// Each program runs in a child process; its peak memory is the child's ru_maxrss. Reports the
// times of --sqlite and of the pair (export + .import), the speed-up (bar: at least 2x) and the
// peak memory of --sqlite at both sizes (bar: within 20%). Exit code 1 when a bar is missed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/px_fixture.h"

namespace {

constexpr size_t kRecords = 100'000;

using corvell::bench::Best;
using corvell::bench::EnvSize;
using corvell::bench::Measurement;
using corvell::bench::RunProgram;

// The one file that the --all-fields export wrote into `dir`.
std::string OnlyFileIn(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files.push_back(entry.path().string());
  }
  if (files.size() != 1) {
    std::fprintf(stderr, "sqlite_export_bench: expected one export file in %s\n", dir.c_str());
    std::exit(2);
  }
  return files.front();
}

}  // namespace

int main() {
  const std::string binary = CORVELL_EXPORT_BINARY;
  const size_t records = EnvSize("CORVELL_BENCH_RECORDS", kRecords);
  const size_t runs = EnvSize("CORVELL_BENCH_RUNS", 3);
  const std::string work = (std::filesystem::temp_directory_path() /
                            ("corvell-sqlite-bench-" + std::to_string(getpid())))
                               .string();
  std::filesystem::create_directories(work + "/csv");

  std::printf("preparing tables (cached after the first run)...\n");
  std::fflush(stdout);
  const std::string table = corvell::pxfixture::EnsureBigExportTable(records);
  const std::string double_table = corvell::pxfixture::EnsureBigExportTable(2 * records);

  const std::string database = work + "/out.sqlite";
  const auto sqlite = [&](const std::string& path) {
    return Best(runs, [&] {
      std::filesystem::remove(database);
      return RunProgram({binary, "--quiet", "--sqlite", database, path});
    });
  };
  const Measurement direct = sqlite(table);
  const Measurement direct_double = sqlite(double_table);

  // The pair: the all-fields export, then a new database with the sqlite3 shell's .import.
  Measurement export_step;
  Measurement import_step;
  const Measurement pair = Best(runs, [&] {
    std::filesystem::remove_all(work + "/csv");
    std::filesystem::create_directories(work + "/csv");
    std::filesystem::remove(work + "/pair.sqlite");
    export_step = RunProgram({binary, "--quiet", "--all-fields", "-o", work + "/csv", table});
    import_step = RunProgram({"sqlite3", work + "/pair.sqlite",
                              ".import --csv " + OnlyFileIn(work + "/csv") + " INVENT"});
    return Measurement{export_step.seconds + import_step.seconds,
                       std::max(export_step.peak_kib, import_step.peak_kib)};
  });
  std::filesystem::remove_all(work);

  std::printf("%-34s %8zu records %7.3f s, peak RSS %7ld KiB\n", "corvell-export --sqlite", records,
              direct.seconds, direct.peak_kib);
  std::printf("%-34s %8zu records %7.3f s, peak RSS %7ld KiB\n", "corvell-export --sqlite",
              2 * records, direct_double.seconds, direct_double.peak_kib);
  std::printf("%-34s %8zu records %7.3f s (export %.3f s + import %.3f s), peak RSS %7ld KiB\n",
              "--all-fields + sqlite3 .import", records, pair.seconds, export_step.seconds,
              import_step.seconds, pair.peak_kib);
  const double speedup = pair.seconds / direct.seconds;
  const double memory_ratio =
      static_cast<double>(direct_double.peak_kib) / static_cast<double>(direct.peak_kib);
  std::printf("speed-up over the pair: %.2fx (bar: at least 2x)\n", speedup);
  std::printf("peak RSS of --sqlite, %zu vs %zu records: %.3f (bar: within 20%%)\n", 2 * records,
              records, memory_ratio);
  const bool ok = speedup >= 2.0 && memory_ratio <= 1.2 && memory_ratio >= 1.0 / 1.2;
  std::printf("%s\n", ok ? "bars met" : "BAR MISSED");
  return ok ? 0 : 1;
}
