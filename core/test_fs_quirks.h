/* Test support: the system calls of publishing as file systems other than
 * ext4 answer them, so that the paths they take can be tested anywhere:
 * - exFAT, FAT, many SMB and FUSE mounts: no hard links (link and linkat
 *   give EPERM) and no no-replace rename (renameat2 with RENAME_NOREPLACE
 *   gives EINVAL);
 * - FAT under FUSE: no permissions (fchmod and fchown give ENOSYS) and no
 *   truncation (ftruncate gives EPERM);
 * - network and shared-folder mounts: a directory that cannot be flushed
 *   (fsync of a directory gives EINVAL), and a disk in trouble (fsync of a
 *   file or a directory gives EIO);
 * - a rename that fails (EIO) for sources whose path holds a given text;
 * - SFTP without its posix-rename and hardlink extensions: a rename onto a
 *   name that something holds fails (EPERM), besides no hard links and no
 *   no-replace rename;
 * - SMB shares: a rename of a file that the process holds open fails
 *   (EBUSY), once the client has removed what stood at the new name; an
 *   unlink of a file still open fails (EBUSY); a close completes on the
 *   server after the call returns, so that the first unlinks of each file
 *   answer EBUSY (a count of them); a folder that says its names may be
 *   4096 bytes long (pathconf), where a name longer than 255 bytes cannot
 *   be created;
 * - an unlink that fails (EIO, EBUSY);
 * - a pause: the process stops just after a rename from a path that holds
 *   a given text, once, until a file it makes to say so is removed, so that
 *   a test can let another run go while this one is between two renames;
 * - a kill: the process ends by SIGKILL just before the Nth of its calls
 *   that change names (link, linkat, symlink, rename, renameat2, unlink),
 *   so that a test can stop a run between any two of its steps.
 * Each quirk is off (0) or the error number the call then fails with (the
 * kill: the number of the call).
 *
 * The calls defined here take the place of the C library's in the whole
 * program that includes this header, so exactly one source file of a test
 * program may include it; with every quirk off they do what the real calls
 * do. A unit test switches quirks on with kez_fs_quirks::Scope; a program
 * run by a test gets them from test_fs_quirks_preload.c (LD_PRELOAD), which
 * reads them from the environment. C and C++ alike. */
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifdef __cplusplus
#define KEZ_QUIRK_NOTHROW noexcept
extern "C" {
#else
#define KEZ_QUIRK_NOTHROW
#endif

enum { KEZ_QUIRK_RENAME_SOURCES = 4 };

struct kez_fs_quirk_set {
  int link_errno;             /* link, linkat */
  int noreplace_errno;        /* renameat2 with RENAME_NOREPLACE */
  int chmod_errno;            /* fchmod, fchown */
  int truncate_errno;         /* ftruncate */
  int directory_fsync_errno;  /* fsync of a directory */
  int file_fsync_errno;       /* fsync of anything else */
  int rename_errno;           /* rename and renameat2 from a path that holds... */
  const char* rename_sources[KEZ_QUIRK_RENAME_SOURCES]; /* ...one of these (or null) */
  int replace_errno;          /* rename and renameat2 onto a name that is taken */
  int open_rename_errno;      /* rename and renameat2 of a file held open */
  int kill_at_call;           /* SIGKILL before this call that changes names */
  int unlink_errno;           /* unlink */
  int open_unlink_errno;      /* unlink of a file held open */
  int busy_unlinks;           /* unlinks of each file that answer EBUSY first */
  long name_max;              /* pathconf's _PC_NAME_MAX, 0 for the real one */
  const char* pause_after;    /* a rename from a path that holds this... */
  const char* pause_file;     /* ...makes this file and waits while it exists */
};

static struct kez_fs_quirk_set kez_fs_quirks_now;
static int kez_fs_quirk_calls;

static int kez_quirk_fail(int error) {
  errno = error;
  return -1;
}

/* Counts a call that changes names, and ends the process at the chosen one. */
static void kez_quirk_count_call(void) {
  if (kez_fs_quirks_now.kill_at_call != 0 && ++kez_fs_quirk_calls >= kez_fs_quirks_now.kill_at_call) {
    kill(getpid(), SIGKILL);
  }
}

/* Whether path names an existing entry (relative paths from the working
 * directory only, as the programs use). */
static int kez_quirk_taken(const char* path) {
  struct stat entry;
  return lstat(path, &entry) == 0;
}

/* Whether the file at path is open in this process. Only system calls, as
 * an unlink in a signal handler asks it too. */
static int kez_quirk_held_open(const char* path) {
  struct kez_quirk_dirent {
    unsigned long long inode;
    long long offset;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  struct stat file;
  char entries[4096];
  int held = 0;
  int descriptors;
  if (lstat(path, &file) != 0 || !S_ISREG(file.st_mode)) return 0;
  descriptors = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptors < 0) return 0;
  while (!held) {
    const long got = syscall(SYS_getdents64, descriptors, entries, sizeof entries);
    long at = 0;
    if (got <= 0) break;
    while (!held && at < got) {
      const struct kez_quirk_dirent* entry = (const struct kez_quirk_dirent*)(entries + at);
      const char* digit = entry->name;
      int fd = 0;
      struct stat open_file;
      at += entry->length;
      if (*digit < '0' || *digit > '9') continue;
      for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
      if (fd == descriptors) continue;
      held = fstat(fd, &open_file) == 0 && open_file.st_dev == file.st_dev &&
             open_file.st_ino == file.st_ino;
    }
  }
  syscall(SYS_close, descriptors);
  return held;
}

/* The files whose first unlinks answer EBUSY, and how many have so far. */
enum { KEZ_QUIRK_BUSY_FILES = 256 };
static struct {
  dev_t device;
  ino_t inode;
  int answered;
} kez_quirk_busy[KEZ_QUIRK_BUSY_FILES];

/* Whether this unlink of path answers EBUSY as a share whose close has not
 * yet completed would; *slot is where the file is kept count of (-1 where
 * it is not). */
static int kez_quirk_unlink_busy(const char* path, int* slot) {
  struct stat file;
  int i;
  int free_slot = -1;
  *slot = -1;
  if (kez_fs_quirks_now.busy_unlinks == 0 || lstat(path, &file) != 0) return 0;
  for (i = 0; i < KEZ_QUIRK_BUSY_FILES; ++i) {
    if (kez_quirk_busy[i].answered == 0) {
      if (free_slot < 0) free_slot = i;
    } else if (kez_quirk_busy[i].device == file.st_dev && kez_quirk_busy[i].inode == file.st_ino) {
      *slot = i;
      return kez_quirk_busy[i].answered++ < kez_fs_quirks_now.busy_unlinks;
    }
  }
  if (free_slot < 0) return 0;
  kez_quirk_busy[free_slot].device = file.st_dev;
  kez_quirk_busy[free_slot].inode = file.st_ino;
  kez_quirk_busy[free_slot].answered = 1;
  *slot = free_slot;
  return 1;
}

/* After a rename from a path that holds the pause text: says so by making
 * the pause file, and waits (at most ten minutes) until it is removed. */
static void kez_quirk_pause_after(const char* from) {
  const char* text = kez_fs_quirks_now.pause_after;
  const char* file = kez_fs_quirks_now.pause_file;
  struct timespec pause = {0, 10 * 1000 * 1000};
  int waited;
  int made;
  if (text == NULL || file == NULL || strstr(from, text) == NULL) return;
  kez_fs_quirks_now.pause_after = NULL;
  made = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (made < 0) return;
  syscall(SYS_close, made);
  for (waited = 0; waited < 60000 && syscall(SYS_faccessat, AT_FDCWD, file, F_OK) == 0; ++waited) {
    nanosleep(&pause, NULL);
  }
}

/* The answers of SFTP and SMB to a rename that replaces, -1 where they
 * refuse it. */
static int kez_quirk_refuse_rename(const char* from, const char* to) {
  if (kez_fs_quirks_now.open_rename_errno != 0 && kez_quirk_held_open(from)) {
    syscall(SYS_unlink, to);
    return kez_quirk_fail(kez_fs_quirks_now.open_rename_errno);
  }
  if (kez_fs_quirks_now.replace_errno != 0 && kez_quirk_taken(to)) {
    return kez_quirk_fail(kez_fs_quirks_now.replace_errno);
  }
  return 0;
}


static int kez_quirk_rename_fails(const char* from) {
  int i;
  if (kez_fs_quirks_now.rename_errno == 0) return 0;
  for (i = 0; i < KEZ_QUIRK_RENAME_SOURCES; ++i) {
    const char* text = kez_fs_quirks_now.rename_sources[i];
    if (text != NULL && strstr(from, text) != NULL) return 1;
  }
  return 0;
}

int link(const char* from, const char* to) KEZ_QUIRK_NOTHROW {
  kez_quirk_count_call();
  if (kez_fs_quirks_now.link_errno != 0) return kez_quirk_fail(kez_fs_quirks_now.link_errno);
  return (int)syscall(SYS_link, from, to);
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
           int flags) KEZ_QUIRK_NOTHROW {
  kez_quirk_count_call();
  if (kez_fs_quirks_now.link_errno != 0) return kez_quirk_fail(kez_fs_quirks_now.link_errno);
  return (int)syscall(SYS_linkat, fromDirectory, from, toDirectory, to, flags);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
              unsigned int flags) KEZ_QUIRK_NOTHROW {
  kez_quirk_count_call();
  if ((flags & RENAME_NOREPLACE) != 0 && kez_fs_quirks_now.noreplace_errno != 0) {
    return kez_quirk_fail(kez_fs_quirks_now.noreplace_errno);
  }
  if (kez_quirk_rename_fails(from)) return kez_quirk_fail(kez_fs_quirks_now.rename_errno);
  if (fromDirectory == AT_FDCWD && toDirectory == AT_FDCWD && kez_quirk_refuse_rename(from, to) != 0) {
    return -1;
  }
  if (syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, flags) != 0) return -1;
  kez_quirk_pause_after(from);
  return 0;
}

int rename(const char* from, const char* to) KEZ_QUIRK_NOTHROW {
  kez_quirk_count_call();
  if (kez_quirk_rename_fails(from)) return kez_quirk_fail(kez_fs_quirks_now.rename_errno);
  if (kez_quirk_refuse_rename(from, to) != 0) return -1;
  if (syscall(SYS_rename, from, to) != 0) return -1;
  kez_quirk_pause_after(from);
  return 0;
}

int unlink(const char* path) KEZ_QUIRK_NOTHROW {
  int slot;
  kez_quirk_count_call();
  if (kez_fs_quirks_now.unlink_errno != 0) return kez_quirk_fail(kez_fs_quirks_now.unlink_errno);
  if (kez_fs_quirks_now.open_unlink_errno != 0 && kez_quirk_held_open(path)) {
    return kez_quirk_fail(kez_fs_quirks_now.open_unlink_errno);
  }
  if (kez_quirk_unlink_busy(path, &slot)) return kez_quirk_fail(EBUSY);
  if (syscall(SYS_unlink, path) != 0) return -1;
  /* Gone: a file that takes its inode later is another. */
  if (slot >= 0) kez_quirk_busy[slot].answered = 0;
  return 0;
}

long pathconf(const char* path, int name) KEZ_QUIRK_NOTHROW {
  long (*real)(const char*, int);
  if (name == _PC_NAME_MAX && kez_fs_quirks_now.name_max != 0) return kez_fs_quirks_now.name_max;
  *(void**)&real = dlsym(RTLD_NEXT, "pathconf");
  if (real == NULL) return kez_quirk_fail(ENOSYS);
  return real(path, name);
}

int symlink(const char* target, const char* path) KEZ_QUIRK_NOTHROW {
  kez_quirk_count_call();
  return (int)syscall(SYS_symlink, target, path);
}

int fchmod(int descriptor, mode_t mode) KEZ_QUIRK_NOTHROW {
  if (kez_fs_quirks_now.chmod_errno != 0) return kez_quirk_fail(kez_fs_quirks_now.chmod_errno);
  return (int)syscall(SYS_fchmod, descriptor, mode);
}

int fchown(int descriptor, uid_t owner, gid_t group) KEZ_QUIRK_NOTHROW {
  if (kez_fs_quirks_now.chmod_errno != 0) return kez_quirk_fail(kez_fs_quirks_now.chmod_errno);
  return (int)syscall(SYS_fchown, descriptor, owner, group);
}

int ftruncate(int descriptor, off_t length) KEZ_QUIRK_NOTHROW {
  if (kez_fs_quirks_now.truncate_errno != 0) return kez_quirk_fail(kez_fs_quirks_now.truncate_errno);
  return (int)syscall(SYS_ftruncate, descriptor, length);
}

int fsync(int descriptor) {
  struct stat status;
  if ((kez_fs_quirks_now.directory_fsync_errno != 0 || kez_fs_quirks_now.file_fsync_errno != 0) &&
      fstat(descriptor, &status) == 0) {
    const int error = S_ISDIR(status.st_mode) ? kez_fs_quirks_now.directory_fsync_errno
                                              : kez_fs_quirks_now.file_fsync_errno;
    if (error != 0) return kez_quirk_fail(error);
  }
  return (int)syscall(SYS_fsync, descriptor);
}

#ifdef __cplusplus
}  /* extern "C" */

namespace kez_fs_quirks {

/* Switches quirks on for the life of the object; the set before comes back
 * at its end. */
class Scope {
 public:
  explicit Scope(const kez_fs_quirk_set& quirks) : saved_(kez_fs_quirks_now) {
    kez_fs_quirks_now = quirks;
  }
  ~Scope() { kez_fs_quirks_now = saved_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  kez_fs_quirk_set saved_;
};

/* The quirks of exFAT and of FAT under FUSE, as the machines of the tests
 * show them. */
inline kez_fs_quirk_set exfat() {
  kez_fs_quirk_set quirks = {};
  quirks.link_errno = EPERM;
  quirks.noreplace_errno = EINVAL;
  return quirks;
}
inline kez_fs_quirk_set fusefat() {
  kez_fs_quirk_set quirks = exfat();
  quirks.chmod_errno = ENOSYS;
  quirks.truncate_errno = EPERM;
  return quirks;
}
/* SFTP through sshfs to a server without the posix-rename and hardlink
 * extensions. */
inline kez_fs_quirk_set sftp() {
  kez_fs_quirk_set quirks = exfat();
  quirks.replace_errno = EPERM;
  return quirks;
}
/* An SMB share through a client that removes the target of a rename before
 * the server refuses to rename an open file; an open file cannot be
 * removed either, and each file's first unlink after its close answers
 * EBUSY; the share says names may be 4096 bytes long. */
inline kez_fs_quirk_set smb() {
  kez_fs_quirk_set quirks = exfat();
  quirks.open_rename_errno = EBUSY;
  quirks.open_unlink_errno = EBUSY;
  quirks.busy_unlinks = 1;
  quirks.name_max = 4096;
  return quirks;
}

}  // namespace kez_fs_quirks
#endif
