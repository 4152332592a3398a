/* centrala-full-disk-preload: an LD_PRELOAD library that makes the disk of one SQLite database
 * full while a control file exists. CENTRALA_FULL_DISK_DB names the database; every call that
 * writes or syncs a descriptor open on it, its -wal or its -journal then fails with ENOSPC at once,
 * as a full disk fails it: write, pwrite, writev, pwritev (and their 64-bit and v2 names),
 * ftruncate, fallocate, posix_fallocate, fsync and fdatasync. CENTRALA_FULL_DISK_CONTROL names the
 * control file, looked for at every such call. Without both variables it only passes the calls on.
 *
 * What it relies on and leaves out:
 * - SQLite as built here writes with pwrite64 and write, sizes with ftruncate64 and syncs with
 *   fdatasync; the other names are caught too, so that another build of it cannot slip past.
 * - A descriptor's file is the path /proc/self/fd gives for it, read at each call while the control
 *   file exists (no cache to go stale across close and dup). A file already unlinked is left alone.
 * - The -shm file is left alone: SQLite reaches the wal-index through mmap, and what it writes to
 *   the file itself (a byte that grows it, a truncation at the first open) is not the data.
 * - Everything else the process writes (the journal, the record files, the log) is passed on. */
#undef _FILE_OFFSET_BITS /* the 32- and 64-bit names below are defined one by one */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static pthread_once_t once = PTHREAD_ONCE_INIT;
static char database[4096];  /* canonical directory, then the file's name; empty: inactive */
static char control[4096];   /* the control file */
static size_t databaseLength;

static ssize_t (*realWrite)(int, const void*, size_t);
static ssize_t (*realPwrite)(int, const void*, size_t, off_t);
static ssize_t (*realPwrite64)(int, const void*, size_t, off64_t);
static ssize_t (*realWritev)(int, const struct iovec*, int);
static ssize_t (*realPwritev)(int, const struct iovec*, int, off_t);
static ssize_t (*realPwritev64)(int, const struct iovec*, int, off64_t);
static ssize_t (*realPwritev2)(int, const struct iovec*, int, off_t, int);
static ssize_t (*realPwritev64v2)(int, const struct iovec*, int, off64_t, int);
static int (*realFtruncate)(int, off_t);
static int (*realFtruncate64)(int, off64_t);
static int (*realFallocate)(int, int, off_t, off_t);
static int (*realFallocate64)(int, int, off64_t, off64_t);
static int (*realPosixFallocate)(int, off_t, off_t);
static int (*realPosixFallocate64)(int, off64_t, off64_t);
static int (*realFsync)(int);
static int (*realFdatasync)(int);

/* The next definition of name; copied, since ISO C has no conversion from void* to a function. */
#define FIND(pointer, name)                 \
  do {                                      \
    void* next = dlsym(RTLD_NEXT, name);    \
    memcpy(&(pointer), &next, sizeof next); \
  } while (0)

/* The database's directory made canonical, as /proc/self/fd names it; the file itself need not
 * exist yet. */
static void Initialize(void) {
  FIND(realWrite, "write");
  FIND(realPwrite, "pwrite");
  FIND(realPwrite64, "pwrite64");
  FIND(realWritev, "writev");
  FIND(realPwritev, "pwritev");
  FIND(realPwritev64, "pwritev64");
  FIND(realPwritev2, "pwritev2");
  FIND(realPwritev64v2, "pwritev64v2");
  FIND(realFtruncate, "ftruncate");
  FIND(realFtruncate64, "ftruncate64");
  FIND(realFallocate, "fallocate");
  FIND(realFallocate64, "fallocate64");
  FIND(realPosixFallocate, "posix_fallocate");
  FIND(realPosixFallocate64, "posix_fallocate64");
  FIND(realFsync, "fsync");
  FIND(realFdatasync, "fdatasync");
  const char* db = getenv("CENTRALA_FULL_DISK_DB");
  const char* file = getenv("CENTRALA_FULL_DISK_CONTROL");
  if (db == NULL || file == NULL || *db == '\0' || *file == '\0') return;
  if (strlen(db) >= sizeof database || strlen(file) >= sizeof control) return;
  char copy[4096];
  strcpy(copy, db);
  char* canonical = realpath(dirname(copy), NULL);
  if (canonical == NULL) return;
  strcpy(copy, db);
  const int length = snprintf(database, sizeof database, "%s/%s", canonical, basename(copy));
  free(canonical);
  if (length < 0 || (size_t)length >= sizeof database) {
    database[0] = '\0';
    return;
  }
  databaseLength = (size_t)length;
  strcpy(control, file);
}

/* Whether a call on fd is to fail now: the control file exists and fd is open on the database,
 * its -wal or its -journal. errno is kept when not. */
static int Full(int fd) {
  pthread_once(&once, Initialize);
  if (databaseLength == 0) return 0;
  const int saved = errno;
  int full = 0;
  struct stat st;
  if (stat(control, &st) == 0) {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length > 0 && (size_t)length >= databaseLength && memcmp(path, database, databaseLength) == 0) {
      path[length] = '\0';
      const char* rest = path + databaseLength;
      full = strcmp(rest, "") == 0 || strcmp(rest, "-wal") == 0 || strcmp(rest, "-journal") == 0;
    }
  }
  errno = saved;
  return full;
}

#define FAIL_WHEN_FULL(fd) \
  do {                     \
    if (Full(fd)) {        \
      errno = ENOSPC;      \
      return -1;           \
    }                      \
  } while (0)

EXPORT ssize_t write(int fd, const void* bytes, size_t count) {
  FAIL_WHEN_FULL(fd);
  return realWrite(fd, bytes, count);
}

EXPORT ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  FAIL_WHEN_FULL(fd);
  return realPwrite(fd, bytes, count, offset);
}

EXPORT ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
  FAIL_WHEN_FULL(fd);
  return realPwrite64(fd, bytes, count, offset);
}

EXPORT ssize_t writev(int fd, const struct iovec* parts, int count) {
  FAIL_WHEN_FULL(fd);
  return realWritev(fd, parts, count);
}

EXPORT ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  FAIL_WHEN_FULL(fd);
  return realPwritev(fd, parts, count, offset);
}

EXPORT ssize_t pwritev64(int fd, const struct iovec* parts, int count, off64_t offset) {
  FAIL_WHEN_FULL(fd);
  return realPwritev64(fd, parts, count, offset);
}

EXPORT ssize_t pwritev2(int fd, const struct iovec* parts, int count, off_t offset, int flags) {
  FAIL_WHEN_FULL(fd);
  return realPwritev2(fd, parts, count, offset, flags);
}

EXPORT ssize_t pwritev64v2(int fd, const struct iovec* parts, int count, off64_t offset, int flags) {
  FAIL_WHEN_FULL(fd);
  return realPwritev64v2(fd, parts, count, offset, flags);
}

EXPORT int ftruncate(int fd, off_t length) {
  FAIL_WHEN_FULL(fd);
  return realFtruncate(fd, length);
}

EXPORT int ftruncate64(int fd, off64_t length) {
  FAIL_WHEN_FULL(fd);
  return realFtruncate64(fd, length);
}

EXPORT int fallocate(int fd, int mode, off_t offset, off_t length) {
  FAIL_WHEN_FULL(fd);
  return realFallocate(fd, mode, offset, length);
}

EXPORT int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  FAIL_WHEN_FULL(fd);
  return realFallocate64(fd, mode, offset, length);
}

/* posix_fallocate answers with the error number and leaves errno alone. */
EXPORT int posix_fallocate(int fd, off_t offset, off_t length) {
  if (Full(fd)) return ENOSPC;
  return realPosixFallocate(fd, offset, length);
}

EXPORT int posix_fallocate64(int fd, off64_t offset, off64_t length) {
  if (Full(fd)) return ENOSPC;
  return realPosixFallocate64(fd, offset, length);
}

EXPORT int fsync(int fd) {
  FAIL_WHEN_FULL(fd);
  return realFsync(fd);
}

EXPORT int fdatasync(int fd) {
  FAIL_WHEN_FULL(fd);
  return realFdatasync(fd);
}
