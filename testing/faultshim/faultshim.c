// A preloaded library that counts the calls of a program that change files under one directory
// (writes, renames, unlinks, truncates, syncs, links, temporary and creating opens) with one
// counter over all threads, and at the k-th counted call kills the process before or after it,
// or makes it fail with ENOSPC or EIO. A trace mode writes every counted call and its path.
//
//   BVK_FAULT_ROOT     only calls on paths under this directory count
//   BVK_FAULT_EXCLUDE  paths under these (':' separated) do not (the event log)
//   BVK_FAULT_ARM      counting only while this file exists (absent variable: always)
//   BVK_FAULT_OPS      classes counted (',' separated; default all): write pwrite writev
//                      rename unlink ftruncate fsync link mkstemp create
//   BVK_FAULT_AT       the call to act on (1 = first counted); 0 or unset: none
//   BVK_FAULT_ACTION   crash-before | crash-after | enospc | eio
//   BVK_FAULT_TRACE    file the trace lines go to ("<n> <class> <path>", "- <class> <path>"
//                      for a call before the arming)
//
// Nothing here calls a wrapped function: the trace and the kill go through syscall().
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum op_class { OP_WRITE, OP_PWRITE, OP_WRITEV, OP_RENAME, OP_UNLINK, OP_FTRUNCATE, OP_FSYNC,
                OP_LINK, OP_MKSTEMP, OP_CREATE, OP_COUNT };
static const char* const class_names[OP_COUNT] = {"write", "pwrite", "writev", "rename", "unlink",
                                                  "ftruncate", "fsync", "link", "mkstemp", "create"};
enum action { ACT_NONE, ACT_CRASH_BEFORE, ACT_CRASH_AFTER, ACT_FAIL };

static char root_dir[PATH_MAX];
static size_t root_len;
static char excluded[8][PATH_MAX];
static int excluded_count;
static char arm_file[PATH_MAX];
static unsigned counted_classes = (1u << OP_COUNT) - 1;
static long fault_at;
static enum action fault_action = ACT_NONE;
static int fault_errno;
static int trace_fd = -1;
static atomic_long counter;
static int ready;

static void raw_write(int fd, const char* text, size_t size) {
  while (size > 0) {
    long n = syscall(SYS_write, fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= (size_t)n;
  }
}

static void absolute_dir(const char* in, char* out) {
  if (realpath(in, out) == NULL) snprintf(out, PATH_MAX, "%s", in);
}

__attribute__((constructor)) static void faultshim_load(void) {
  const char* root = getenv("BVK_FAULT_ROOT");
  if (root == NULL || *root == '\0') return;
  absolute_dir(root, root_dir);
  root_len = strlen(root_dir);
  const char* ex = getenv("BVK_FAULT_EXCLUDE");
  if (ex != NULL) {
    char copy[8 * PATH_MAX];
    snprintf(copy, sizeof copy, "%s", ex);
    for (char* part = strtok(copy, ":"); part && excluded_count < 8; part = strtok(NULL, ":"))
      absolute_dir(part, excluded[excluded_count++]);
  }
  const char* arm = getenv("BVK_FAULT_ARM");
  if (arm != NULL) snprintf(arm_file, sizeof arm_file, "%s", arm);
  const char* ops = getenv("BVK_FAULT_OPS");
  if (ops != NULL && *ops && strcmp(ops, "all") != 0) {
    counted_classes = 0;
    for (int c = 0; c < OP_COUNT; ++c) {
      const char* hit = strstr(ops, class_names[c]);
      size_t len = strlen(class_names[c]);
      if (hit && (hit == ops || hit[-1] == ',') && (hit[len] == '\0' || hit[len] == ','))
        counted_classes |= 1u << c;
    }
  }
  const char* at = getenv("BVK_FAULT_AT");
  fault_at = at ? atol(at) : 0;
  const char* act = getenv("BVK_FAULT_ACTION");
  if (act != NULL) {
    if (strcmp(act, "crash-before") == 0) fault_action = ACT_CRASH_BEFORE;
    else if (strcmp(act, "crash-after") == 0) fault_action = ACT_CRASH_AFTER;
    else if (strcmp(act, "enospc") == 0) fault_action = ACT_FAIL, fault_errno = ENOSPC;
    else if (strcmp(act, "eio") == 0) fault_action = ACT_FAIL, fault_errno = EIO;
  }
  const char* trace = getenv("BVK_FAULT_TRACE");
  if (trace != NULL && *trace)
    trace_fd = (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                            0644);
  ready = 1;
}

static int under(const char* path, const char* dir, size_t len) {
  return strncmp(path, dir, len) == 0 && (path[len] == '/' || path[len] == '\0');
}

static int counted_path(const char* path) {
  if (!under(path, root_dir, root_len)) return 0;
  for (int i = 0; i < excluded_count; ++i)
    if (under(path, excluded[i], strlen(excluded[i]))) return 0;
  return 1;
}

static void fd_path(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, PATH_MAX - 1);
  out[n > 0 ? n : 0] = '\0';
}

static void at_path(int dirfd, const char* path, char* out) {
  if (path == NULL) {
    out[0] = '\0';
  } else if (path[0] == '/') {
    snprintf(out, PATH_MAX, "%s", path);
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (syscall(SYS_getcwd, base, sizeof base) < 0) base[0] = '\0';
    } else {
      fd_path(dirfd, base);
    }
    // A path too long to join is no path of the root's.
    if (snprintf(out, PATH_MAX, "%s/%s", base, path) >= PATH_MAX) out[0] = '\0';
  }
}

// The decision for one call: 0 go on, or the action to take.
static enum action count_call(enum op_class c, const char* path) {
  if (!ready || root_len == 0 || !(counted_classes & (1u << c)) || !counted_path(path))
    return ACT_NONE;
  if (arm_file[0] && syscall(SYS_faccessat, AT_FDCWD, arm_file, F_OK) != 0) {
    // Traced uncounted, so that the caller can wait for the program's own work to end.
    if (trace_fd >= 0) {
      char line[PATH_MAX + 64];
      int len = snprintf(line, sizeof line, "- %s %s\n", class_names[c], path);
      if (len > (int)sizeof line - 1) len = (int)sizeof line - 1;
      raw_write(trace_fd, line, (size_t)len);
    }
    return ACT_NONE;
  }
  long n = atomic_fetch_add(&counter, 1) + 1;
  int acting = fault_at > 0 && n == fault_at && fault_action != ACT_NONE;
  if (trace_fd >= 0) {
    char line[PATH_MAX + 64];
    int len = snprintf(line, sizeof line, "%ld %s %s%s\n", n, class_names[c], path,
                       acting ? " <-" : "");
    if (len > (int)sizeof line - 1) len = (int)sizeof line - 1;
    raw_write(trace_fd, line, (size_t)len);
  }
  return acting ? fault_action : ACT_NONE;
}

static void die(void) { syscall(SYS_kill, syscall(SYS_getpid), SIGKILL); }

#define REAL(name, type) \
  static __typeof__(&name) real_##name; \
  if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

// Before the call: kills or fails it (returns 1 with errno set); after: kills.
static int before(enum action a) {
  if (a == ACT_CRASH_BEFORE) die();
  if (a == ACT_FAIL) {
    errno = fault_errno;
    return 1;
  }
  return 0;
}
static void after(enum action a) {
  if (a == ACT_CRASH_AFTER) die();
}

// The call with the action chosen for it: a crash or a failure before it, or a crash after it
// with the call's own result and errno kept.
#define ACTED_CALL(chosen, fail_value, call) \
  do { \
    enum action a_ = (chosen); \
    if (before(a_)) return fail_value; \
    __typeof__(call) r_ = call; \
    int e_ = errno; \
    after(a_); \
    errno = e_; \
    return r_; \
  } while (0)

#define FD_CALL(cls, fd, fail_value, call) \
  do { \
    char path_[PATH_MAX]; \
    enum action fa_ = ACT_NONE; \
    if (ready && root_len) { fd_path(fd, path_); fa_ = count_call(cls, path_); } \
    ACTED_CALL(fa_, fail_value, call); \
  } while (0)

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write, ssize_t (*)(int, const void*, size_t));
  FD_CALL(OP_WRITE, fd, -1, real_write(fd, buf, n));
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  REAL(pwrite, ssize_t (*)(int, const void*, size_t, off_t));
  FD_CALL(OP_PWRITE, fd, -1, real_pwrite(fd, buf, n, off));
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  REAL(pwrite64, ssize_t (*)(int, const void*, size_t, off_t));
  FD_CALL(OP_PWRITE, fd, -1, real_pwrite64(fd, buf, n, off));
}
ssize_t writev(int fd, const struct iovec* iov, int cnt) {
  REAL(writev, ssize_t (*)(int, const struct iovec*, int));
  FD_CALL(OP_WRITEV, fd, -1, real_writev(fd, iov, cnt));
}
ssize_t pwritev(int fd, const struct iovec* iov, int cnt, off_t off) {
  REAL(pwritev, ssize_t (*)(int, const struct iovec*, int, off_t));
  FD_CALL(OP_WRITEV, fd, -1, real_pwritev(fd, iov, cnt, off));
}
int ftruncate(int fd, off_t len) {
  REAL(ftruncate, int (*)(int, off_t));
  FD_CALL(OP_FTRUNCATE, fd, -1, real_ftruncate(fd, len));
}
int ftruncate64(int fd, off_t len) {
  REAL(ftruncate64, int (*)(int, off_t));
  FD_CALL(OP_FTRUNCATE, fd, -1, real_ftruncate64(fd, len));
}
int fsync(int fd) {
  REAL(fsync, int (*)(int));
  FD_CALL(OP_FSYNC, fd, -1, real_fsync(fd));
}
int fdatasync(int fd) {
  REAL(fdatasync, int (*)(int));
  FD_CALL(OP_FSYNC, fd, -1, real_fdatasync(fd));
}

#define PATH_CALL(cls, path, fail_value, call) \
  ACTED_CALL(ready && root_len ? count_call(cls, path) : ACT_NONE, fail_value, call)

// A rename counts when either name is under the root; the trace names the target.
static const char* either(const char* from, const char* to) {
  return counted_path(from) ? from : to;
}

int rename(const char* from, const char* to) {
  REAL(rename, int (*)(const char*, const char*));
  char a[PATH_MAX], b[PATH_MAX];
  at_path(AT_FDCWD, from, a);
  at_path(AT_FDCWD, to, b);
  PATH_CALL(OP_RENAME, either(b, a), -1, real_rename(from, to));
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
  REAL(renameat, int (*)(int, const char*, int, const char*));
  char a[PATH_MAX], b[PATH_MAX];
  at_path(fromfd, from, a);
  at_path(tofd, to, b);
  PATH_CALL(OP_RENAME, either(b, a), -1, real_renameat(fromfd, from, tofd, to));
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  REAL(renameat2, int (*)(int, const char*, int, const char*, unsigned));
  char a[PATH_MAX], b[PATH_MAX];
  at_path(fromfd, from, a);
  at_path(tofd, to, b);
  PATH_CALL(OP_RENAME, either(b, a), -1, real_renameat2(fromfd, from, tofd, to, flags));
}
int unlink(const char* path) {
  REAL(unlink, int (*)(const char*));
  char a[PATH_MAX];
  at_path(AT_FDCWD, path, a);
  PATH_CALL(OP_UNLINK, a, -1, real_unlink(path));
}
int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat, int (*)(int, const char*, int));
  char a[PATH_MAX];
  at_path(dirfd, path, a);
  PATH_CALL(OP_UNLINK, a, -1, real_unlinkat(dirfd, path, flags));
}
int remove(const char* path) {
  REAL(remove, int (*)(const char*));
  char a[PATH_MAX];
  at_path(AT_FDCWD, path, a);
  PATH_CALL(OP_UNLINK, a, -1, real_remove(path));
}
int link(const char* from, const char* to) {
  REAL(link, int (*)(const char*, const char*));
  char b[PATH_MAX];
  at_path(AT_FDCWD, to, b);
  PATH_CALL(OP_LINK, b, -1, real_link(from, to));
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  REAL(linkat, int (*)(int, const char*, int, const char*, int));
  char b[PATH_MAX];
  at_path(tofd, to, b);
  PATH_CALL(OP_LINK, b, -1, real_linkat(fromfd, from, tofd, to, flags));
}
int mkstemp(char* tmpl) {
  REAL(mkstemp, int (*)(char*));
  char a[PATH_MAX];
  at_path(AT_FDCWD, tmpl, a);
  PATH_CALL(OP_MKSTEMP, a, -1, real_mkstemp(tmpl));
}
int mkstemp64(char* tmpl) {
  REAL(mkstemp64, int (*)(char*));
  char a[PATH_MAX];
  at_path(AT_FDCWD, tmpl, a);
  PATH_CALL(OP_MKSTEMP, a, -1, real_mkstemp64(tmpl));
}
int mkostemp(char* tmpl, int flags) {
  REAL(mkostemp, int (*)(char*, int));
  char a[PATH_MAX];
  at_path(AT_FDCWD, tmpl, a);
  PATH_CALL(OP_MKSTEMP, a, -1, real_mkostemp(tmpl, flags));
}
int mkostemp64(char* tmpl, int flags) {
  REAL(mkostemp64, int (*)(char*, int));
  char a[PATH_MAX];
  at_path(AT_FDCWD, tmpl, a);
  PATH_CALL(OP_MKSTEMP, a, -1, real_mkostemp64(tmpl, flags));
}

// Opens count only when they may create a file (O_TMPFILE includes O_DIRECTORY).
static int creating(int flags) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}
#define OPEN_CALL(dirfd, path, flags, call) \
  do { \
    enum action oa_ = ACT_NONE; \
    if (creating(flags) && ready && root_len) { \
      char p_[PATH_MAX]; \
      at_path(dirfd, path, p_); \
      oa_ = count_call(OP_CREATE, p_); \
    } \
    ACTED_CALL(oa_, -1, call); \
  } while (0)

static mode_t mode_of(int flags, va_list ap) {
  return creating(flags) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  REAL(open, int (*)(const char*, int, ...));
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  OPEN_CALL(AT_FDCWD, path, flags, real_open(path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  REAL(open64, int (*)(const char*, int, ...));
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  OPEN_CALL(AT_FDCWD, path, flags, real_open64(path, flags, mode));
}
int openat(int dirfd, const char* path, int flags, ...) {
  REAL(openat, int (*)(int, const char*, int, ...));
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  OPEN_CALL(dirfd, path, flags, real_openat(dirfd, path, flags, mode));
}
int openat64(int dirfd, const char* path, int flags, ...) {
  REAL(openat64, int (*)(int, const char*, int, ...));
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  OPEN_CALL(dirfd, path, flags, real_openat64(dirfd, path, flags, mode));
}
// The fortified entry points (_FORTIFY_SOURCE) never create: O_CREAT needs the mode argument.
int creat(const char* path, mode_t mode) {
  REAL(creat, int (*)(const char*, mode_t));
  OPEN_CALL(AT_FDCWD, path, O_CREAT, real_creat(path, mode));
}
int creat64(const char* path, mode_t mode) {
  REAL(creat64, int (*)(const char*, mode_t));
  OPEN_CALL(AT_FDCWD, path, O_CREAT, real_creat64(path, mode));
}

// Buffered streams: an open for writing creates; fwrite and fflush stand for the writes under them.
static FILE* open_stream(FILE* (*real)(const char*, const char*), const char* path,
                         const char* mode) {
  enum action a = ACT_NONE;
  if (strpbrk(mode, "wa+") && ready && root_len) {
    char p[PATH_MAX];
    at_path(AT_FDCWD, path, p);
    a = count_call(OP_CREATE, p);
  }
  if (before(a)) return NULL;
  FILE* r = real(path, mode);
  int e = errno;
  after(a);
  errno = e;
  return r;
}
FILE* fopen(const char* path, const char* mode) {
  REAL(fopen, FILE* (*)(const char*, const char*));
  return open_stream(real_fopen, path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  REAL(fopen64, FILE* (*)(const char*, const char*));
  return open_stream(real_fopen64, path, mode);
}
size_t fwrite(const void* data, size_t size, size_t n, FILE* f) {
  REAL(fwrite, size_t (*)(const void*, size_t, size_t, FILE*));
  FD_CALL(OP_WRITE, fileno(f), 0, real_fwrite(data, size, n, f));
}
int fflush(FILE* f) {
  REAL(fflush, int (*)(FILE*));
  if (f == NULL) return real_fflush(f);
  FD_CALL(OP_WRITE, fileno(f), EOF, real_fflush(f));
}
