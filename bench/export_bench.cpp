// corvell-export's speed and memory on a generated table of the export layout, beside a
// baseline that reads the same table with pxlib and writes the same lines with
// snprintf("%.15g").
//
//   export_bench                 1,000,000 records and 10,000 records (memory comparison), and
//                                100,000 records with and without flushing the export file
//   CORVELL_BENCH_RECORDS=N      another size for the big table
//   CORVELL_BENCH_RUNS=N         runs of corvell-export per size (best time kept; default 3)
//
// Each measurement runs in a child process; its peak memory is the child's ru_maxrss. Reports
// records/s, MB/s written and peak memory, the speed-up over the baseline (bar: 3x) and the
// peak memory of the big table against the small one (bar: within 20%). Exit code 1 when a bar
// is missed.
//
// The cost of flushing: corvell-export flushes the export file (fsync) before it renames it into
// place and the folder after. The same export is run with the test-only fault shim loaded,
// which skips every fsync, alternately with plain runs; the best times of each are compared
// (no bar: the figure depends on the disk). Run it on the disk the exports go to: the files are
// written to $TMPDIR (a tmpfs there makes fsync free).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// pxlib's header has no C++ linkage of its own.
extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/px_fixture.h"

namespace {

constexpr size_t kBigRecords = 1'000'000;
constexpr size_t kSmallRecords = 10'000;
constexpr size_t kFlushRecords = 100'000;

struct Measurement {
  double seconds = 0;
  long peak_kib = 0;
  long peak_anon_kib = 0;
  uint64_t bytes_written = 0;
};

using corvell::bench::EnvSize;
using corvell::bench::Now;

// The child's resident anonymous memory (heap, stacks, private data) in KiB, 0 when unknown.
long RssAnonKib(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
  std::FILE* status = std::fopen(path, "r");
  if (status == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// Runs `body` in a child; returns wall time, the child's peak resident memory (ru_maxrss: file
// pages that it maps count too) and its peak anonymous memory, sampled every millisecond.
Measurement InChild(const std::function<int()>& body) {
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  rusage usage{};
  long peak_anon = 0;
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) {
      std::fprintf(stderr, "export_bench: wait failed\n");
      std::exit(2);
    }
    peak_anon = std::max(peak_anon, RssAnonKib(pid));
    usleep(1000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "export_bench: child failed (status %d)\n", status);
    std::exit(2);
  }
  Measurement m;
  m.seconds = Now() - start;
  m.peak_kib = usage.ru_maxrss;
  m.peak_anon_kib = peak_anon;
  return m;
}

// corvell-export --quiet --output-dir DIR TABLE; without `flush`, its fsync calls are skipped.
int RunCorvellExport(const std::string& table, const std::string& out_dir, bool flush = true) {
  if (!flush) {
    setenv("LD_PRELOAD", CORVELL_FAULT_SHIM, 1);
    setenv("CORVELL_SHIM_FAULTS", "fsync:*:0:SKIP", 1);
  }
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  std::string binary = CORVELL_EXPORT_BINARY;
  std::string quiet = "--quiet";
  std::string output = "--output-dir";
  std::string dir = out_dir;
  std::string path = table;
  char* argv[] = {binary.data(), quiet.data(), output.data(), dir.data(), path.data(), nullptr};
  execv(binary.c_str(), argv);
  return 127;
}

// The baseline: every record through pxlib's record and field reads, one line per record with
// the three texts and the 48 values as "%.15g", written through a 64 KiB buffer.
int RunBaseline(const std::string& table, const std::string& out_path) {
  PX_boot();
  pxdoc_t* doc = PX_new();
  if (doc == nullptr || PX_open_file(doc, table.c_str()) < 0) return 3;
  const int field_count = PX_get_num_fields(doc);
  pxfield_t* fields = PX_get_fields(doc);
  std::vector<int> offsets(static_cast<size_t>(field_count));
  int offset = 0;
  for (int i = 0; i < field_count; ++i) {
    offsets[static_cast<size_t>(i)] = offset;
    offset += fields[i].px_flen;
  }
  if (field_count != 6) return 4;
  std::vector<char> record(static_cast<size_t>(PX_get_recordsize(doc)));
  const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 5;
  std::vector<char> out(64 * 1024);
  size_t used = 0;
  const auto flush = [&] {
    if (used > 0 && write(fd, out.data(), used) != static_cast<ssize_t>(used)) std::exit(6);
    used = 0;
  };
  const int records = PX_get_num_records(doc);
  for (int r = 0; r < records; ++r) {
    if (PX_get_record(doc, r, record.data()) == nullptr) return 7;
    if (out.size() - used < 2048) flush();
    for (int f = 0; f < 3; ++f) {
      char* text = nullptr;
      const int got = PX_get_data_alpha(doc, record.data() + offsets[static_cast<size_t>(f)],
                                        fields[f].px_flen, &text);
      if (got > 0 && text != nullptr) {
        const size_t length = std::strlen(text);
        std::memcpy(out.data() + used, text, length);
        used += length;
        doc->free(doc, text);
      }
      out[used++] = ',';
    }
    for (int f = 3; f < 6; ++f) {
      char* bytes = nullptr;
      double values[16] = {};
      const int got = PX_get_data_bytes(doc, record.data() + offsets[static_cast<size_t>(f)],
                                        fields[f].px_flen, &bytes);
      if (got > 0 && bytes != nullptr) {
        std::memcpy(values, bytes, sizeof(values));
        doc->free(doc, bytes);
      }
      for (int v = 0; v < 16; ++v) {
        used += static_cast<size_t>(
            std::snprintf(out.data() + used, out.size() - used, "%.15g", values[v]));
        if (f < 5 || v < 15) out[used++] = ',';
      }
    }
    out[used++] = '\r';
    out[used++] = '\n';
  }
  flush();
  close(fd);
  PX_close(doc);
  PX_delete(doc);
  return 0;
}

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

Measurement Best(size_t runs, const std::function<Measurement()>& once) {
  Measurement best = once();
  for (size_t i = 1; i < runs; ++i) {
    const Measurement m = once();
    if (m.seconds < best.seconds) best = m;
  }
  return best;
}

void Report(const char* name, size_t records, const Measurement& m) {
  std::printf(
      "%-26s %8zu records %7.3f s %9.0f records/s %6.1f MB/s written, peak RSS %6ld KiB, "
      "peak anon %6ld KiB\n",
      name, records, m.seconds, static_cast<double>(records) / m.seconds,
      static_cast<double>(m.bytes_written) / 1e6 / m.seconds, m.peak_kib, m.peak_anon_kib);
}

}  // namespace

int main() {
  const size_t big = EnvSize("CORVELL_BENCH_RECORDS", kBigRecords);
  const size_t runs = EnvSize("CORVELL_BENCH_RUNS", 3);
  const std::string out_dir = (std::filesystem::temp_directory_path() /
                               ("corvell-export-bench-" + std::to_string(getpid())))
                                  .string();
  std::filesystem::create_directories(out_dir);

  std::printf("preparing tables (cached after the first run)...\n");
  std::fflush(stdout);
  const std::string big_table = corvell::pxfixture::EnsureBigExportTable(big);
  const std::string small_table = corvell::pxfixture::EnsureBigExportTable(kSmallRecords);
  const std::string export_file = out_dir + "/INVENT.TXT";
  const std::string baseline_file = out_dir + "/baseline.txt";

  const auto corvell = [&](const std::string& table) {
    return Best(runs, [&] {
      Measurement m = InChild([&] { return RunCorvellExport(table, out_dir); });
      m.bytes_written = FileSize(export_file);
      return m;
    });
  };
  // The baseline is slow and steady: one run.
  const auto baseline = [&](const std::string& table) {
    return Best(1, [&] {
      Measurement m = InChild([&] { return RunBaseline(table, baseline_file); });
      m.bytes_written = FileSize(baseline_file);
      return m;
    });
  };

  const Measurement big_corvell = corvell(big_table);
  const Measurement big_baseline = baseline(big_table);
  const Measurement small_corvell = corvell(small_table);

  // Flushed and unflushed runs in turn, so that both meet the same state of the disk.
  const std::string flush_table = corvell::pxfixture::EnsureBigExportTable(kFlushRecords);
  Measurement flushed;
  Measurement unflushed;
  for (size_t i = 0; i < std::max<size_t>(runs, 3); ++i) {
    for (const bool flush : {true, false}) {
      Measurement m = InChild([&] { return RunCorvellExport(flush_table, out_dir, flush); });
      m.bytes_written = FileSize(export_file);
      Measurement& best = flush ? flushed : unflushed;
      if (i == 0 || m.seconds < best.seconds) best = m;
    }
  }
  std::filesystem::remove_all(out_dir);

  Report("corvell-export", big, big_corvell);
  Report("baseline (pxlib + %.15g)", big, big_baseline);
  Report("corvell-export", kSmallRecords, small_corvell);
  Report("corvell-export, fsync", kFlushRecords, flushed);
  Report("corvell-export, no fsync", kFlushRecords, unflushed);
  std::printf(
      "flushing the export file (fsync of the file and its folder), %zu records, %.1f MB: "
      "%+.1f ms per export (%+.1f%%)\n",
      kFlushRecords, static_cast<double>(flushed.bytes_written) / 1e6,
      (flushed.seconds - unflushed.seconds) * 1e3,
      (flushed.seconds / unflushed.seconds - 1.0) * 100.0);
  const double speedup = big_baseline.seconds / big_corvell.seconds;
  const auto ratio = [](long a, long b) { return static_cast<double>(a) / static_cast<double>(b); };
  const double rss_ratio = ratio(big_corvell.peak_kib, small_corvell.peak_kib);
  const double anon_ratio = ratio(big_corvell.peak_anon_kib, small_corvell.peak_anon_kib);
  const auto within = [](double r) { return r <= 1.2 && r >= 1.0 / 1.2; };
  std::printf("speed-up over the baseline: %.2fx (bar: at least 3x)\n", speedup);
  std::printf(
      "peak RSS, %zu vs %zu records: %.3f; peak anonymous memory: %.3f (bar: within 20%%)\n", big,
      kSmallRecords, rss_ratio, anon_ratio);
  if (!within(rss_ratio) && within(anon_ratio)) {
    std::printf(
        "note: the peak RSS includes the table's file pages that the engine maps while it "
        "walks (a window of up to 8 MiB, or the whole of a smaller file)\n");
  }
  const bool ok = speedup >= 3.0 && within(rss_ratio);
  std::printf("%s\n", ok ? "bars met" : "BAR MISSED");
  return ok ? 0 : 1;
}
