/* A library preloaded into the program by tests: it makes one open(2) of a
   chosen file fail, to stand for a file removed or made unreadable while
   the program works on it. QLPACK_TEST_FAIL_OPEN="N:SUFFIX" fails the Nth
   open of a path ending in SUFFIX with EACCES; every other open, and every
   open without the variable, is passed on unchanged. Not thread-safe: the
   count is a plain integer, enough for the one thread that opens archives. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

typedef int (*OpenFunction)(const char*, int, ...);

static int opens_seen = 0;

static int ShouldFail(const char* path) {
  const char* rule = getenv("QLPACK_TEST_FAIL_OPEN");
  if (rule == NULL || path == NULL) return 0;
  char* rest = NULL;
  const long nth = strtol(rule, &rest, 10);
  if (rest == NULL || *rest != ':') return 0;
  const char* suffix = rest + 1;
  const size_t length = strlen(path);
  const size_t suffix_length = strlen(suffix);
  if (suffix_length > length || strcmp(path + length - suffix_length, suffix) != 0) return 0;
  return ++opens_seen == nth;
}

static int Forward(const char* path, int flags, mode_t mode) {
  if (ShouldFail(path)) {
    errno = EACCES;
    return -1;
  }
  const OpenFunction real = (OpenFunction)dlsym(RTLD_NEXT, "open");
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real(path, flags, mode);
}

static mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Forward(path, flags, mode);
}

/* The same call under its large-file name (one function on 64-bit systems). */
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
