// FETCH_UTIL::fetchBody: one attempt at one part of a download against one
// server, from sending the request to the part written into the temporary
// file.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bulcom.h"
#include "fetch_buffers.h"
#include "fetch_clock.h"
#include "fetutil.h"
#include "part_file.h"
#include "reposit.h"
#include "reposit_bound.h"
#include "reposit_payload.h"
#include "reposit_reply.h"
#include "secret_text.h"
#include "shown_text.h"
#include "webfetch.h"
#include "xmd5.h"

namespace {

// Prints a message whose server texts are shown already.
void printMessage(const std::string& message) { fputs(message.c_str(), stdout); }

}  // namespace

bool FETCH_UTIL::fetchBody(WEB_FETCH* client, const std::string& host, ROSETTA* request,
                           FETCH_PART_FILE* file, int tn, int index, long long fileRoom,
                           int* nparts, std::string* sfx,
                           std::string* ext, long long* fsiz, std::string* fmd5, long long* rsiz,
                           XMD5* whole, FETCH_BUFFERS* buffers) try {
  REPOSITORY::setPart(request, index);
  const FETCH_CLOCK download;
  GrowingBlock& bytes = buffers->reply;
  if (verbose || debug) {
    printf("\nContacting \"%s\"", host.c_str());
    fflush(stdout);
  }
  std::string error;
  // The payload is unpacked while it is received, and the reply no further
  // received than its first bytes say it reaches.
  REPOSITORY_PAYLOAD payload(
      index, fileRoom,
      [tn](const std::string& emd5) { return BULCOM::getDownloadPW(app_id, tn, enc_key, emd5); },
      &buffers->plain);
  REPOSITORY_REPLY_BOUND bound(fileRoom, &payload);
  const bool fetched =
      client->fetch(host, 80, "/" + remote_script, request, &bytes, &error, &bound);
  const uint64_t received = bound.received(bytes.used());
  if (timing) download.printTook("Server download", static_cast<long long>(received));
  if (!fetched) {
    printMessage("\nFailure: " + error);  // the client's own text
    return false;
  }
  printf("\n%d bytes fetched", static_cast<int>(received));
  fflush(stdout);

  REPOSITORY_REPLY reply;
  std::string message = reply.locate(bytes.data(), bytes.used(), verbose || debug);
  if (message.empty() && debug) {
    printf("\nSerialized meta (size %d):\n", static_cast<int>(reply.metaText().size()));
    printMessage(shownText(reply.metaText()) + "\n");
  }
  if (message.empty()) message = reply.readMeta();
  if (!message.empty()) {
    printMessage(message);
    return false;
  }
  *nparts = reply.nprt;
  *sfx = reply.sfx;
  *ext = reply.ext;
  *fsiz = reply.fsiz;
  *fmd5 = reply.fmd5;
  *rsiz = reply.rsiz;
  const SECRET_TEXT downloadKey = BULCOM::getDownloadPW(app_id, tn, enc_key, reply.emd5);
  printMessage(reply.serverNotes());

  SECRET_TEXT payloadKey;
  message = reply.checkVerdict(index);
  if (message.empty()) message = reply.checkPartCount();
  if (message.empty()) message = reply.openPayloadKey(downloadKey, &payloadKey);
  if (message.empty()) {
    if (debug) printMessage(reply.debugNotes());
    message = reply.checkPayload(debug, fileRoom, payload.fill(reply), received);
  }
  if (!message.empty()) {
    printMessage(message);
    return false;
  }

  if (verbose) printf("\nUnpacking %lld -> %lld ...", reply.esiz, reply.rsiz);
  printMessage(payload.note());
  std::string payloadMd5, rawMd5;
  message = payload.finish(&payloadMd5, &rawMd5);
  if (!message.empty()) {
    printMessage(message);
    return false;
  }
  const unsigned char* raw = buffers->plain.data();
  const long long rawLength = static_cast<long long>(buffers->plain.used());
  if (verbose) printf(" done %lld bytes", rawLength);
  if (timing) {
    const double seconds = payload.seconds();
    printf("\nUnpack took %.2lfsecs, %.2lfMB/s in, %.2lfMB/s out", seconds,
           FETCH_CLOCK::rate(static_cast<long long>(received), seconds),
           FETCH_CLOCK::rate(rawLength, seconds));
  }
  message = reply.checkUnpacked(rawLength, payloadMd5, rawMd5);
  if (!message.empty()) {
    printMessage(message);
    return false;
  }

  if (verbose) {
    printf("\n%sOpening output file \"%s\"...", index > 0 ? "Re-" : "", file->path().c_str());
  }
  const FETCH_CLOCK write;
  if (!file->openPart()) {
    printf("failed");
    return false;
  }
  const size_t length = static_cast<size_t>(rawLength);
  size_t written = 0;
  // The part is added to the digest of the whole on the download's digest
  // thread while it is written.
  buffers->whole.restart(*whole);
  buffers->whole.start();
  buffers->whole.lend(raw, length, nullptr);
  const bool complete = file->writePart(raw, length, &written);
  const XMD5 digested = buffers->whole.settle();
  printf("\n%d bytes written", static_cast<int>(written));
  // Only a part that reached the file in full joins the digest of the
  // whole: the next attempt writes the same part again.
  if (complete) *whole = digested;
  if (timing) write.printTook("Write", rawLength);
  if (!complete) {
    printf("\nError, not all data written - DISCARD FILE %s", file->path().c_str());
    return false;
  }
  return true;
} catch (const std::bad_alloc&) {
  // A reply too large for the memory left fails this attempt only.
  printf("%s", kOutOfMemory);
  return false;
}
