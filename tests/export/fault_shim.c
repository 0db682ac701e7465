/* A test-only LD_PRELOAD library: makes chosen system calls of the program it is loaded into
 * fail with a chosen errno, or sends the program a chosen signal as it makes them.
 *
 *   CORVELL_SHIM_FAULTS="CALL:PATTERN:N:ACTION[;CALL:PATTERN:N:ACTION...]"
 *
 * CALL is open, write (write and pwrite), read (read and pread), fsync (fsync and fdatasync),
 * close, ftruncate, fallocate (fallocate and posix_fallocate) or rename; PATTERN an fnmatch pattern
 * on the path that was opened (or, for rename, the old name); N the ordinal of the matching call to
 * act on, from 1 (0: every matching call); ACTION an errno name (ENOSPC, EDQUOT, EIO, EACCES,
 * EPERM, EFBIG, EINTR), a signal name (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL, SIGSTOP) or, for
 * fsync only, SKIP. A failed call does nothing, except close, which closes the descriptor as the
 * kernel does before it reports an error; a signal is sent to the process just before the call is
 * made; a skipped fsync does nothing and succeeds (the export benchmark skips them all to measure
 * what flushing costs). Descriptors are known by the path they were opened with; duplicates are not
 * followed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { kMaxFaults = 8, kMaxFds = 4096 };

struct Fault {
  char call[16];
  char pattern[1024];
  long nth;
  int error;
  int signal;
  int skip;
  long seen;
};

static struct Fault faults[kMaxFaults];
static int fault_count = -1;
static char* fd_paths[kMaxFds];

struct Name {
  const char* name;
  int value;
};

static const struct Name kErrors[] = {{"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EIO", EIO},
                                      {"EACCES", EACCES}, {"EPERM", EPERM},   {"EFBIG", EFBIG},
                                      {"EINTR", EINTR}};
static const struct Name kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},
                                       {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},
                                       {"SIGKILL", SIGKILL}, {"SIGSTOP", SIGSTOP}};

static int Lookup(const struct Name* names, size_t count, const char* name) {
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(names[i].name, name) == 0) return names[i].value;
  }
  return 0;
}

static void Die(const char* what, const char* entry) {
  fprintf(stderr, "fault shim: %s in \"%s\"\n", what, entry);
  _exit(125);
}

/* Parses one "CALL:PATTERN:N:ACTION" (the pattern may hold colons). */
static void ParseFault(char* entry) {
  if (fault_count >= kMaxFaults) Die("too many faults", entry);
  struct Fault* fault = &faults[fault_count];
  char* first = strchr(entry, ':');
  char* last = strrchr(entry, ':');
  if (first == NULL || last == first) Die("malformed fault", entry);
  *last = '\0';
  char* nth = strrchr(first + 1, ':');
  if (nth == NULL) Die("malformed fault", entry);
  *first = '\0';
  *nth = '\0';
  snprintf(fault->call, sizeof(fault->call), "%s", entry);
  snprintf(fault->pattern, sizeof(fault->pattern), "%s", first + 1);
  fault->nth = strtol(nth + 1, NULL, 10);
  fault->error = Lookup(kErrors, sizeof(kErrors) / sizeof(kErrors[0]), last + 1);
  fault->signal = Lookup(kSignals, sizeof(kSignals) / sizeof(kSignals[0]), last + 1);
  fault->skip = strcmp(last + 1, "SKIP") == 0;
  if (fault->error == 0 && fault->signal == 0 && !fault->skip) Die("unknown action", last + 1);
  ++fault_count;
}

static void Load(void) {
  if (fault_count >= 0) return;
  fault_count = 0;
  const char* env = getenv("CORVELL_SHIM_FAULTS");
  if (env == NULL) return;
  char* copy = strdup(env);
  char* saveptr = NULL;
  for (char* entry = strtok_r(copy, ";", &saveptr); entry != NULL;
       entry = strtok_r(NULL, ";", &saveptr)) {
    ParseFault(entry);
  }
  free(copy);
}

/* Whether the call fails (errno set, or 0 for a skipped call, which then succeeds); sends the
 * signal of a signal fault first. */
static int Hit(const char* call, const char* path) {
  Load();
  if (path == NULL) return 0;
  for (int i = 0; i < fault_count; ++i) {
    struct Fault* fault = &faults[i];
    if (strcmp(fault->call, call) != 0 || fnmatch(fault->pattern, path, 0) != 0) continue;
    ++fault->seen;
    if (fault->nth != 0 && fault->seen != fault->nth) continue;
    if (fault->signal != 0) {
      kill(getpid(), fault->signal);
      continue;
    }
    errno = fault->error; /* 0 for SKIP */
    return 1;
  }
  return 0;
}

static const char* PathOf(int fd) { return fd >= 0 && fd < kMaxFds ? fd_paths[fd] : NULL; }

static int Remember(int fd, const char* path) {
  if (fd >= 0 && fd < kMaxFds) {
    free(fd_paths[fd]);
    fd_paths[fd] = strdup(path);
  }
  return fd;
}

static void Forget(int fd) {
  if (fd >= 0 && fd < kMaxFds) {
    free(fd_paths[fd]);
    fd_paths[fd] = NULL;
  }
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (Hit("open", path)) return -1;
  return Remember(REAL("open", OpenFn)(path, flags, mode), path);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (Hit("open", path)) return -1;
  return Remember(REAL("open64", OpenFn)(path, flags, mode), path);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (Hit("open", path)) return -1;
  return Remember(REAL("openat", OpenAtFn)(dir_fd, path, flags, mode), path);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (Hit("open", path)) return -1;
  return Remember(REAL("openat64", OpenAtFn)(dir_fd, path, flags, mode), path);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (Hit("write", PathOf(fd))) return -1;
  return REAL("write", ssize_t(*)(int, const void*, size_t))(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (Hit("write", PathOf(fd))) return -1;
  return REAL("pwrite", ssize_t(*)(int, const void*, size_t, off_t))(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  if (Hit("write", PathOf(fd))) return -1;
  return REAL("pwrite64", ssize_t(*)(int, const void*, size_t, off_t))(fd, data, size, offset);
}

ssize_t read(int fd, void* data, size_t size) {
  if (Hit("read", PathOf(fd))) return -1;
  return REAL("read", ssize_t(*)(int, void*, size_t))(fd, data, size);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  if (Hit("read", PathOf(fd))) return -1;
  return REAL("pread", ssize_t(*)(int, void*, size_t, off_t))(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  if (Hit("read", PathOf(fd))) return -1;
  return REAL("pread64", ssize_t(*)(int, void*, size_t, off_t))(fd, data, size, offset);
}

int fsync(int fd) {
  if (Hit("fsync", PathOf(fd))) return errno == 0 ? 0 : -1;
  return REAL("fsync", int (*)(int))(fd);
}

int fdatasync(int fd) {
  if (Hit("fsync", PathOf(fd))) return errno == 0 ? 0 : -1;
  return REAL("fdatasync", int (*)(int))(fd);
}

int ftruncate(int fd, off_t length) {
  if (Hit("ftruncate", PathOf(fd))) return -1;
  return REAL("ftruncate", int (*)(int, off_t))(fd, length);
}

int ftruncate64(int fd, off_t length) {
  if (Hit("ftruncate", PathOf(fd))) return -1;
  return REAL("ftruncate64", int (*)(int, off_t))(fd, length);
}

int close(int fd) {
  const int failed = Hit("close", PathOf(fd));
  const int saved = errno;
  Forget(fd);
  const int result = REAL("close", int (*)(int))(fd);
  if (!failed) return result;
  errno = saved;
  return -1;
}

int rename(const char* from, const char* to) {
  if (Hit("rename", from)) return -1;
  return REAL("rename", int (*)(const char*, const char*))(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (Hit("rename", from)) return -1;
  return REAL("renameat", int (*)(int, const char*, int, const char*))(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (Hit("rename", from)) return -1;
  return REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned))(
      from_dir, from, to_dir, to, flags);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (Hit("fallocate", PathOf(fd))) return -1;
  return REAL("fallocate", int (*)(int, int, off_t, off_t))(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off_t offset, off_t length) {
  if (Hit("fallocate", PathOf(fd))) return -1;
  return REAL("fallocate64", int (*)(int, int, off_t, off_t))(fd, mode, offset, length);
}

/* posix_fallocate reports its failure as its result, not in errno. */
int posix_fallocate(int fd, off_t offset, off_t length) {
  if (Hit("fallocate", PathOf(fd))) return errno;
  return REAL("posix_fallocate", int (*)(int, off_t, off_t))(fd, offset, length);
}

int posix_fallocate64(int fd, off_t offset, off_t length) {
  if (Hit("fallocate", PathOf(fd))) return errno;
  return REAL("posix_fallocate64", int (*)(int, off_t, off_t))(fd, offset, length);
}
