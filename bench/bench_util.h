// Small pieces that the benchmark programs share: the clock, sizes taken from the environment,
// and a walk that reads every field of every record.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
