// REPOSITORY_REPLY: one repository server's reply, taken apart and checked.
//
// The reply is what WEB_FETCH received: status line and headers, an empty
// line, then the body: 8 ASCII digits giving L, L bytes of metadata in tree
// text form, and the payload, one part of the file in the chunked container
// layout under a payload key. The metadata names the part, the sizes and
// MD5s of part and file, the server's messages, and the payload key itself,
// encrypted under the download key (BULCOM) as hexadecimal text.
//
// The download driver takes one attempt through these steps in order,
// printing between them; each step gives "" or the message that ends the
// attempt, exactly as the driver prints it. The metadata members are public
// fields holding their defaults until readMeta has read them; they stay
// filled when a later step fails.
//
// The server's own texts (dbgmsg, errmsg, dbemsg, ip) are held as the
// console shows them (shownText): made harmless and cut to a size the
// console can use when they are read, so that a text of any length costs
// no more than its start. Digests and names are held as sent, for the
// checks, and made harmless where a message shows them.
//
// What the metadata can cost is bounded by the build's settings: a length
// prefix beyond the longest metadata (KEZ_SETTINGS::kFetchLongestMetadata)
// is refused as a wrong length, before the metadata are read, and metadata
// of more members than the most (kFetchMetadataMembers, nested ones
// included) as metadata the tree rejects, before the tree is built.
//
// The object shares the reply's bytes (an XBINOB copy), or borrows them
// from the caller, who keeps them unchanged while the object is used; it
// owns nothing else, and the metadata text is a view into those bytes. The
// payload is not its business: REPOSITORY_PAYLOAD unpacks it while it is
// received. Every scan stays inside the reply's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xbinob.h"

class SECRET_TEXT;

class REPOSITORY_REPLY {
 public:
  // The body's length prefix: this many ASCII digits.
  static constexpr size_t kPrefixLength = 8;
  // The start of a body with a wrong prefix is shown up to this many bytes.
  static constexpr size_t kShownHeader = 800;

  // Finds the body after the first CR LF CR LF and checks its frame: the 8
  // digits, L (at least 3, at most the longest metadata, inside the body)
  // and the metadata's brackets. showHeader adds the start of a body whose
  // digits are wrong to that message (verbose and debug modes).
  std::string locate(const XBINOB& reply, bool showHeader);
  // The same over borrowed bytes (size at most INT_MAX): the reply's bytes
  // as far as they are held, the payload perhaps not among them.
  std::string locate(const unsigned char* data, size_t size, bool showHeader);
  // The longest metadata text taken.
  static size_t longestMeta();
  // The metadata text (after locate), inside the reply's bytes.
  std::string_view metaText() const { return meta_text_; }
  // Reads the metadata tree and its members ("\nInvalid rosetta" for a text
  // or a member the tree rejects). Throws std::bad_alloc when the tree
  // cannot have the memory it needs.
  std::string readMeta();

  // The server's own texts that the driver shows (ip, dbgmsg, dbemsg).
  std::string serverNotes() const;
  // The server's verdict on the part asked for: errmsg, att and the part
  // index against index and nprt.
  std::string checkVerdict(int index) const;
  // The count of parts against the most a download may have
  // (KEZ_SETTINGS::kFetchMostParts). Parts of any sizes, empty ones
  // anywhere, make a file: only their sum is checked, by the driver.
  std::string checkPartCount() const;
  // Decrypts wbf with the download key into the 64-character payload key.
  // The decrypted bytes are wiped before they are freed.
  std::string openPayloadKey(const SECRET_TEXT& downloadKey, SECRET_TEXT* payloadKey) const;
  // The debug-mode block of dbgmsg and the metadata text, each line of
  // dbgmsg marked as the server's.
  std::string debugNotes() const;
  // What is known of whether the payload fills the rest of the body.
  enum Fill {
    kFillReceived,  // it was received as it came: `received` tells
    kFillUnknown,   // its reading stopped it before its end: the checks of
                    // the unpacked part judge it
    kFillShort,     // its container ends before it does: inconsistent,
                    // whatever followed
  };
  // esiz, emd5, rsiz and rmd5, and that the payload is no longer than
  // longestPayload and fills the body exactly (the reply's bytes received,
  // held or not, against 8 + L + esiz after the headers); debug adds the
  // values to the messages. fileRoom is as for longestPayload.
  std::string checkPayload(bool debug, long long fileRoom, Fill fill,
                           uint64_t received) const;
  // The longest payload that this part's raw bytes can need, as any payload
  // writer packs them (COMCRYPT::longestPacked): rsiz bytes, but no more
  // than one beyond the bytes of the file still to come (fileRoom; negative
  // for the first part, whose own fsiz counts), since a part cannot bring
  // more. 0 when rsiz is negative. Known from the metadata alone, so a
  // longer payload is refused before it is received.
  uint64_t longestPayload(long long fileRoom) const;
  // The most raw bytes the payload is unpacked to: rsiz, and no more than
  // the file's room (fileRoom as for longestPayload); the unpacking stops
  // at the first byte beyond.
  uint64_t rawLimit(long long fileRoom) const;
  // Where the payload starts in the reply (after locate).
  size_t payloadOffset() const { return payload_; }
  // The unpacked size and both MD5s against rsiz, emd5 and rmd5.
  std::string checkUnpacked(long long rawLength, const std::string& payloadMd5,
                            const std::string& rawMd5) const;

  // The MD5 hex of no bytes, what a server states for an empty part or file.
  static const char kNoBytesMd5[];
  // Whether the digest a server stated for `bytes` bytes is the one computed.
  // For no bytes the suite's digests give the empty text: the server may
  // state either that or the MD5 of no bytes.
  static bool sameDigest(const std::string& stated, const std::string& computed, long long bytes);

  // The final file name: base, sfx, ".", ext. A sfx or ext that is empty, 30
  // characters or longer, or holds "/" or any byte outside printable ASCII
  // counts as absent (ext then "dat"), so the file always lands in the
  // working directory under a name that cannot drive a terminal.
  static std::string finalName(const std::string& base, const std::string& sfx,
                               const std::string& ext);

  // The metadata members, with the defaults of an absent member; the
  // server's texts as shown.
  int pi = -1;
  int prtix = -1;
  int nprt = -1;
  std::string sfx;
  std::string ext = "dat";
  long long fsiz = -1;
  std::string fmd5;
  long long rsiz = -1;
  long long esiz = -1;
  std::string rmd5;
  std::string emd5;
  std::string dbgmsg;
  std::string errmsg;
  std::string dbemsg;
  std::string ip;
  std::string wbf;
  bool att = false;

 private:
  // The bytes of the file still to come before this part: fileRoom, or for
  // the first part (fileRoom negative) its own fsiz; never below 0.
  long long fileRoomOf(long long fileRoom) const;

  XBINOB held_;                 // the reply when given as a binary object
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t body_ = 0;           // offset of the body in the reply
  size_t payload_ = 0;        // offset of the payload: body + 8 + L
  std::string_view meta_text_;
};
