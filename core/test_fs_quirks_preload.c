/* The file system quirks of test_fs_quirks.h for a whole program, put in
 * front of the C library with LD_PRELOAD by the tests that run the
 * programs. KEZ_FS_QUIRKS chooses them, a list separated by commas:
 *   link=E           link and linkat fail with E
 *   noreplace=E      renameat2 with RENAME_NOREPLACE fails with E
 *   chmod=E          fchmod and fchown fail with E
 *   truncate=E       ftruncate fails with E
 *   dirsync=E        fsync of a directory fails with E
 *   filesync=E       fsync of anything else fails with E
 *   rename=TEXT      a rename from a path that holds TEXT fails with EIO
 *                    (up to four of them)
 *   replace=E        a rename onto a name that is taken fails with E
 *   openrename=E     a rename of a file held open fails with E, once the
 *                    target is removed
 *   openunlink=E     an unlink of a file held open fails with E
 *   busyunlinks=N    the first N unlinks of each file fail with EBUSY
 *   namemax=N        pathconf answers N for _PC_NAME_MAX
 *   pauseafter=TEXT  after the first rename from a path that holds TEXT,
 *                    the process makes the file that pausefile names and
 *                    waits until it is removed
 *   pausefile=PATH
 *   kill=N           SIGKILL before the Nth call that changes names
 * where E is one of EPERM, EINVAL, ENOSYS, ENOTSUP, EROFS, EIO, ENOSPC,
 * EBUSY.
 * Anything else in the list is ignored. */
#include "test_fs_quirks.h"

#include <stdlib.h>

static int kez_quirk_errno_named(const char* name, size_t length) {
  static const struct {
    const char* name;
    int number;
  } known[] = {{"EPERM", EPERM}, {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"ENOTSUP", ENOTSUP},
               {"EROFS", EROFS}, {"EIO", EIO},       {"ENOSPC", ENOSPC},
               {"EBUSY", EBUSY}};
  size_t i;
  for (i = 0; i < sizeof known / sizeof known[0]; ++i) {
    if (strlen(known[i].name) == length && strncmp(known[i].name, name, length) == 0) {
      return known[i].number;
    }
  }
  return 0;
}

__attribute__((constructor)) static void kez_quirks_from_environment(void) {
  static char copy[1024];
  const char* given = getenv("KEZ_FS_QUIRKS");
  char* item;
  char* rest;
  int sources = 0;
  if (given == NULL || strlen(given) >= sizeof copy) return;
  strcpy(copy, given);
  for (item = strtok_r(copy, ",", &rest); item != NULL; item = strtok_r(NULL, ",", &rest)) {
    char* value = strchr(item, '=');
    int* quirk = NULL;
    if (value == NULL) continue;
    *value++ = '\0';
    if (strcmp(item, "rename") == 0) {
      if (sources < KEZ_QUIRK_RENAME_SOURCES) {
        kez_fs_quirks_now.rename_sources[sources++] = value;
        kez_fs_quirks_now.rename_errno = EIO;
      }
      continue;
    }
    if (strcmp(item, "kill") == 0) {
      kez_fs_quirks_now.kill_at_call = atoi(value);
      continue;
    }
    if (strcmp(item, "busyunlinks") == 0) {
      kez_fs_quirks_now.busy_unlinks = atoi(value);
      continue;
    }
    if (strcmp(item, "namemax") == 0) {
      kez_fs_quirks_now.name_max = atol(value);
      continue;
    }
    if (strcmp(item, "pauseafter") == 0) {
      kez_fs_quirks_now.pause_after = value;
      continue;
    }
    if (strcmp(item, "pausefile") == 0) {
      kez_fs_quirks_now.pause_file = value;
      continue;
    }
    if (strcmp(item, "openunlink") == 0) quirk = &kez_fs_quirks_now.open_unlink_errno;
    if (strcmp(item, "replace") == 0) quirk = &kez_fs_quirks_now.replace_errno;
    if (strcmp(item, "openrename") == 0) quirk = &kez_fs_quirks_now.open_rename_errno;
    if (strcmp(item, "link") == 0) quirk = &kez_fs_quirks_now.link_errno;
    if (strcmp(item, "noreplace") == 0) quirk = &kez_fs_quirks_now.noreplace_errno;
    if (strcmp(item, "chmod") == 0) quirk = &kez_fs_quirks_now.chmod_errno;
    if (strcmp(item, "truncate") == 0) quirk = &kez_fs_quirks_now.truncate_errno;
    if (strcmp(item, "dirsync") == 0) quirk = &kez_fs_quirks_now.directory_fsync_errno;
    if (strcmp(item, "filesync") == 0) quirk = &kez_fs_quirks_now.file_fsync_errno;
    if (quirk != NULL) *quirk = kez_quirk_errno_named(value, strlen(value));
  }
}
