// FETCH_UTIL::fetchFile: every part of one file, each from the first server
// that delivers it, joined in the temporary file, verified as a whole and
// moved to its final name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "fetch_buffers.h"
#include "fetch_clock.h"
#include "fetutil.h"
#include "ftarget.h"
#include "part_file.h"
#include "reposit_reply.h"
#include "shown_text.h"
#include "webfetch.h"
#include "xmd5.h"

namespace {

// The temporary file's name in the working directory: the request number,
// the time and the process, so that downloads running side by side in one
// directory do not meet.
std::string temporaryName(int sequence) {
  char name[64];
  snprintf(name, sizeof name, "kez%d_%d_%d.tmp_bulk", sequence, static_cast<int>(time(nullptr)),
           static_cast<int>(getpid() % 1000000));
  return name;
}

// Says how an existing file of the final name compares with the download.
void warnOfOldFile(const std::string& finalName, long long fsiz, const std::string& fmd5) {
  struct stat info;
  if (lstat(finalName.c_str(), &info) != 0) return;
  printf("\nWARNING: old file \"%s\" found", finalName.c_str());
  long long size = 0;
  const std::string md5 = regularFileDigest(finalName, &size);
  if (md5.empty()) {
    printf(" - UNABLE TO READ CONTENTS");
  } else if (size == fsiz && md5 == fmd5) {
    printf(" with same size and MD5");
  } else {
    printf(" - DIFFERENT size/MD5\n => RECOMMEND DELETE");
  }
}

void printCumulativeMismatch(long long total, long long fsiz) {
  printf("\nMulti-part error, cumulative size %lld <> file size %lld", total, fsiz);
}

}  // namespace

bool FETCH_UTIL::fetchFile(WEB_FETCH* client, ROSETTA* request, int tn, const std::string& base,
                           FETCH_FILE_CALLBACK done) {
  if (debug) client->setDebug(true);
  const FETCH_CLOCK output;
  FETCH_PART_FILE file(temporaryName(sequence));

  int nparts = -1;
  std::string sfx, ext, fmd5;
  long long fsiz = -9;
  long long rsiz = -1;
  XMD5 whole;
  FETCH_BUFFERS buffers;
  const int servers = target == nullptr ? 0 : target->nTargets();
  fflush(stdout);

  // What the first part's reply announced of the file: the count of parts
  // and the size, which no later reply may change and the parts may not
  // pass, so that no count or size a server announces makes the download
  // go on for ever.
  int announcedParts = -1;
  long long announcedSize = -1;
  long long total = 0;
  for (int part = 0;; ++part) {
    const long long fileRoom = part == 0 ? -1 : announcedSize - total;
    for (int attempt = 0;; ++attempt) {
      const std::string host = target == nullptr ? std::string() : target->selectUrl(attempt);
      const bool ok = fetchBody(client, host, request, &file, tn, part, fileRoom, &nparts, &sfx,
                                &ext, &fsiz, &fmd5, &rsiz, &whole, &buffers);
      if (target != nullptr) target->recordSuccess(attempt, ok);
      fflush(stdout);
      if (ok) break;
      if (attempt + 1 >= servers) {
        printf("\nDownload failure");
        return false;
      }
    }
    if (part == 0) {
      announcedParts = nparts;
      announcedSize = fsiz;
    } else if (nparts != announcedParts || fsiz != announcedSize) {
      printf("\nMulti-part error, part %d says nparts=%d, file size %lld <> part 0's nparts=%d, "
             "file size %lld",
             part, nparts, fsiz, announcedParts, announcedSize);
      return false;
    }
    total += rsiz;
    if (part + 1 >= nparts) break;
    if (total > announcedSize) {
      printCumulativeMismatch(total, announcedSize);
      return false;
    }
  }

  if (nparts > 1) {
    if (total != fsiz) {
      printCumulativeMismatch(total, fsiz);
      return false;
    }
    const std::string allParts = whole.getResultHex();
    if (!REPOSITORY_REPLY::sameDigest(fmd5, allParts, total)) {
      printf("\nMulti-part error, MD5 failure db=%s, calc=%s", shownText(fmd5).c_str(),
             allParts.c_str());
      return false;
    }
  }

  const std::string finalName = REPOSITORY_REPLY::finalName(base, sfx, ext);
  warnOfOldFile(finalName, fsiz, fmd5);
  long long size = 0;
  // The file goes to the disk while it is read back.
  file.startFlush();
  // The reply block is free by now: the read-back goes through it.
  buffers.reply.reset();
  size_t spareSize = 0;
  unsigned char* spare = buffers.reply.room(&spareSize);
  std::string md5;
  if (!file.digest(&md5, &size, spare, spareSize)) {
    // Not a mismatch: nothing is known of the file's contents.
    printf("\nERROR, size/MD5 of the file written to disk could not be computed");
    return false;
  }
  if (debug) printf("\ndisk size=%lld, MD5=%s", size, md5.c_str());
  if (size != fsiz || !REPOSITORY_REPLY::sameDigest(fmd5, md5, size)) {
    printf("\nERROR, file written to disk has incorrect size/MD5");
    return false;
  }
  if (verbose) {
    printf("\nRenaming tmp file \"%s\" to output file \"%s\"...", file.path().c_str(),
           finalName.c_str());
  }
  switch (file.publish(finalName)) {
    case FETCH_PART_FILE::kPublished:
      break;
    case FETCH_PART_FILE::kNotRenamed:
      printf("\nFailed to rename tmp file \"%s\" to output file \"%s\"...",
             file.path().c_str(), finalName.c_str());
      return false;
    case FETCH_PART_FILE::kFileNotFlushed:
      // The disk may not hold what was written: as a short write.
      printf("\nError, not all data written - DISCARD FILE %s", file.path().c_str());
      return false;
    case FETCH_PART_FILE::kNameMayNotLast:
      // Complete and checked, under its final name, which is not yet safe
      // on the disk: nothing to discard.
      printf("\nError, directory not flushed - %s may not outlast a crash", finalName.c_str());
      return false;
  }
  if (done != nullptr) done(finalName);
  printf("\nCreated %s", finalName.c_str());
  if (timing) output.printTook("Output", fsiz);
  return true;
}
