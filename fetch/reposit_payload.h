// REPOSITORY_PAYLOAD: the payload of one repository reply, unpacked while it
// is received (REPOSITORY_REPLY_BOUND hands it the bytes), so that a download
// holds no more of a payload than one receive and the container reader's
// pieces, beside the part's raw bytes, whatever chunk size it was packed in.
//
// Told the reply's metadata as soon as they are in, it runs the checks that
// the driver runs before the payload (the server's verdict, the count of
// parts, the payload key, the payload's sizes and digests). When they pass,
// it opens the payload under the payload key as its bytes come, into the
// download's raw buffer, no further than the part's rsiz and the file's
// room allow (one byte beyond, for the size checks to refuse); the
// container reader checks every chunk header against the part as it comes.
// When they fail, the bytes are only counted, and the driver says why the
// attempt failed. Once the container is refused, complete, or past its
// limit, no more of it is wanted and receiving ends there: the driver then
// asks fill() which of the payload's own checks still stand.
//
// Nothing is printed here: the driver prints every step's message in its
// order once the reply is in. The raw buffer is the driver's, lent; the
// object owns the payload key's cipher and the reader. One reply per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "reposit_reply.h"
#include "secret_text.h"

class CONTAINER_READER;
class GrowingBlock;
class XAES;

class REPOSITORY_PAYLOAD {
 public:
  // The download key for a reply's emd5.
  typedef std::function<SECRET_TEXT(const std::string& emd5)> DownloadKey;

  // index: the part asked for; fileRoom as REPOSITORY_REPLY takes it.
  REPOSITORY_PAYLOAD(int index, long long fileRoom, DownloadKey downloadKey, GrowingBlock* raw);
  ~REPOSITORY_PAYLOAD();
  REPOSITORY_PAYLOAD(const REPOSITORY_PAYLOAD&) = delete;
  REPOSITORY_PAYLOAD& operator=(const REPOSITORY_PAYLOAD&) = delete;

  // The reply's metadata are in, located and read.
  void begin(const REPOSITORY_REPLY& reply);
  // The payload's next bytes as they arrive (those beyond esiz are not the
  // payload's). False when no more of them are wanted.
  bool take(const unsigned char* bytes, size_t n);

  // After the receive: whether the payload's own length can still be
  // judged by the bytes received (REPOSITORY_REPLY::checkPayload).
  REPOSITORY_REPLY::Fill fill(const REPOSITORY_REPLY& reply) const;
  // The X1 or X2 line of the container reader, "" for none.
  std::string note() const;
  // What the unpacking came to: "" with the raw bytes in the buffer and the
  // MD5 hex of payload and raw bytes, or the driver's "\nUnpack error: "
  // message, the buffer then empty. Throws std::bad_alloc when the
  // unpacking found no memory to go on.
  std::string finish(std::string* payloadMd5, std::string* rawMd5);
  // Processor seconds spent unpacking.
  double seconds() const;

 private:
  // The reader is done (or the payload is): its result kept for finish.
  void conclude();

  const int index_;
  const long long file_room_;
  DownloadKey download_key_;
  GrowingBlock* raw_;
  std::unique_ptr<XAES> cipher_;
  std::unique_ptr<CONTAINER_READER> reader_;
  uint64_t esiz_ = 0;
  uint64_t fed_ = 0;          // payload bytes handed to the reader
  bool concluded_ = false;
  bool stopped_early_ = false;  // the reader wanted no more before esiz
  bool out_of_memory_ = false;
  std::string result_;
  std::string payload_md5_;
  std::string raw_md5_;
  clock_t ticks_ = 0;
};
