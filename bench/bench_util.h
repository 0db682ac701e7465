// Small pieces that the benchmark programs share: the clock, sizes taken from the environment,
// programs run and timed in a child process, and a walk that reads every field of every record.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvell::bench {

// Seconds on the monotonic clock.
inline double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A count from the environment variable `name`, or `fallback` when it is unset or empty.
inline size_t EnvSize(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : fallback;
}

struct Measurement {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `args` (the program found on PATH when not a path) in a child with standard input and
// output on /dev/null; returns its wall time and peak resident memory. Ends the benchmark when
// the program fails (an exit code other than 0 or `also_fine`).
inline Measurement RunProgram(std::vector<std::string> args, int also_fine = 0) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != also_fine)) {
    std::fprintf(stderr, "benchmark: %s failed (status %d)\n", args[0].c_str(), status);
    std::exit(2);
  }
  return Measurement{Now() - start, usage.ru_maxrss};
}

// The fastest of `runs` measurements.
template <class Once>
Measurement Best(size_t runs, Once once) {
  Measurement best = once();
  for (size_t i = 1; i < runs; ++i) {
    const Measurement m = once();
    if (m.seconds < best.seconds) best = m;
  }
  return best;
}

// Walks an engine cursor from its start to its end, reading every field of every record into
// a buffer of 128 bytes (the widest field of the export layout); returns the records walked.
// `keep` is called with the buffer after each read so that the compiler cannot drop the reads.
template <class Cursor, class Keep>
size_t WalkEveryField(Cursor& cursor, Keep keep) {
  const size_t fields = cursor.Info().fields.size();
  uint8_t buffer[128];
  size_t records = 0;
  size_t delivered = 0;
  cursor.SetToBegin();
  while (cursor.Next()) {
    for (size_t f = 0; f < fields; ++f) {
      cursor.ReadField(f, buffer, &delivered);
      keep(buffer);
    }
    ++records;
  }
  return records;
}

}  // namespace corvell::bench
