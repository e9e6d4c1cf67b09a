#include "reposit_reply.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <openssl/crypto.h>

#include "comcrypt.h"
#include "kez_settings.h"
#include "rosetta.h"
#include "secret_text.h"
#include "shown_text.h"
#include "webfetch.h"
#include "xaes.h"
#include "xencode.h"

namespace {

constexpr size_t kLongestNamePart = 29;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Sizes in the messages are shown as 32-bit values, as the driver's other
// messages show them.
std::string asInt(long long value) { return std::to_string(static_cast<int>(value)); }

// A part of the file name that is empty, too long, or holds "/" (it would
// lead out of the working directory) or any byte outside printable ASCII
// (control bytes would reach the file name and the terminal) counts as
// absent.
bool usableNamePart(const std::string& part) {
  if (part.empty() || part.size() > kLongestNamePart) return false;
  for (const char c : part) {
    if (c < ' ' || c > '~' || c == '/') return false;
  }
  return true;
}

// A text member as shown, read in place: a server's text of any length is
// never copied whole.
std::string shownMember(const ROSETTA& meta, const std::string& name) {
  if (meta.isString(name)) return shownText(*meta.pointerString(name));
  return shownText(meta.getStringDefault(name, ""));
}

}  // namespace

std::string REPOSITORY_REPLY::locate(const XBINOB& reply, bool showHeader) {
  held_ = reply;
  return locate(held_.data(), static_cast<size_t>(held_.size()), showHeader);
}

std::string REPOSITORY_REPLY::locate(const unsigned char* data, size_t size, bool showHeader) {
  data_ = data;
  size_ = size;
  // Replies are bounded by the client's largest reply, an int.
  body_ = static_cast<size_t>(WEB_FETCH::headersSize(data, static_cast<int>(size)));
  if (size - body_ < kPrefixLength) return "\nInvalid header, size " + std::to_string(size);

  const unsigned char* body = data + body_;
  size_t length = 0;
  for (size_t i = 0; i < kPrefixLength; ++i) {
    if (!isDigit(body[i])) {
      std::string message = "\nNon-numeric header at position " + std::to_string(i);
      if (showHeader) {
        const size_t shown = std::min(size - body_, kShownHeader);
        message += "\nHeader:" + shownText(std::string_view(reinterpret_cast<const char*>(body), shown));
        if (shown < kShownHeader) message += "\nEND AT " + std::to_string(shown);
      }
      return message;
    }
    length = length * 10 + (body[i] - '0');
  }
  if (length < 3 || length > longestMeta() || length > size - body_ - kPrefixLength) {
    return "\nImproper rosetta";
  }

  meta_text_ = std::string_view(reinterpret_cast<const char*>(body + kPrefixLength), length);
  payload_ = body_ + kPrefixLength + length;
  if (meta_text_.front() != '[' || meta_text_.back() != ']') return "\nUnclosed rosetta";
  return "";
}

size_t REPOSITORY_REPLY::longestMeta() {
  return static_cast<size_t>(KEZ_SETTINGS::kFetchLongestMetadata);
}

std::string REPOSITORY_REPLY::readMeta() {
  // Every member, nested ones too, begins with an "&" (one inside a value
  // is escaped): counted before the tree is built, whose members cost far
  // more than their text.
  const size_t members = static_cast<size_t>(
      std::count(meta_text_.begin(), meta_text_.end(), '&'));
  if (members > static_cast<size_t>(KEZ_SETTINGS::kFetchMetadataMembers)) {
    return "\nInvalid rosetta";
  }
  ROSETTA meta;
  try {
    {
      // The tree cuts its text up in place, in a copy of the metadata that
      // is freed once the members hold their values. Made here, so that a
      // copy that cannot be had reads as a lack of memory, not as a text
      // the tree rejects.
      const size_t length = meta_text_.size();
      std::unique_ptr<char[]> work(new (std::nothrow) char[length + 1]);
      if (!work) throw std::bad_alloc();
      std::memcpy(work.get(), meta_text_.data(), length);
      work[length] = '\0';
      meta.serializeInPlace(work.get(), length, true);
    }
    if (!meta.isValid()) return "\nInvalid rosetta";
    pi = meta.getIntDefault("pi", -1);
    prtix = meta.getIntDefault("prtix", -1);
    nprt = meta.getIntDefault("nprt", -1);
    sfx = meta.getStringDefault("sfx", "");
    ext = meta.getStringDefault("ext", "dat");
    fsiz = meta.getLintDefault("fsiz", -1);
    fmd5 = meta.getStringDefault("fmd5", "");
    rsiz = meta.getLintDefault("rsiz", -1);
    esiz = meta.getLintDefault("esiz", -1);
    rmd5 = meta.getStringDefault("rmd5", "");
    emd5 = meta.getStringDefault("emd5", "");
    dbgmsg = shownMember(meta, "dbgmsg");
    errmsg = shownMember(meta, "errmsg");
    dbemsg = shownMember(meta, "dbemsg");
    ip = shownMember(meta, "ip");
    wbf = meta.getStringDefault("wbf", "");
    att = meta.getBoolDefault("att", false);
  } catch (const std::string&) {
    return "\nInvalid rosetta";
  }
  // With the tree's exceptions off, a member of the wrong type shows here.
  return meta.isValid() ? "" : "\nInvalid rosetta";
}

std::string REPOSITORY_REPLY::serverNotes() const {
  std::string notes;
  if (!ip.empty()) notes += "\nDownload has been logged against IP address " + ip;
  if (!dbgmsg.empty()) notes += "\nDebug text: " + dbgmsg + "\n";
  if (!dbemsg.empty()) notes += "\nDatabase error: " + dbemsg + "\n";
  return notes;
}

std::string REPOSITORY_REPLY::checkVerdict(int index) const {
  if (!errmsg.empty()) return "\nError: " + errmsg + "\n";
  if (!att) return "\nDatafile not tranmitted";
  if (nprt < 1 || prtix != index || prtix < 0 || prtix >= nprt) {
    return "\nPart mis-match, nparts=" + std::to_string(nprt) +
           ", requested index=" + std::to_string(index) + ", got indx=" + std::to_string(prtix);
  }
  return "";
}

std::string REPOSITORY_REPLY::checkPartCount() const {
  const int most = KEZ_SETTINGS::kFetchMostParts;
  if (nprt > most) {
    return "\nMulti-part error, nparts=" + std::to_string(nprt) + ", more than the " +
           std::to_string(most) + " parts allowed";
  }
  return "";
}

std::string REPOSITORY_REPLY::openPayloadKey(const SECRET_TEXT& downloadKey,
                                             SECRET_TEXT* payloadKey) const {
  XAES cipher(downloadKey.text());
  if (!cipher.isValid()) return "\nInternal encryption failure #DK";
  unsigned char* opened = nullptr;
  int openedLength = 0;
  const bool decrypted = cipher.decryptHex(&opened, &openedLength, wbf.c_str());
  // The decrypted bytes are the payload key: wiped, whatever comes of them.
  struct Wiped {
    unsigned char* bytes;
    int length;
    ~Wiped() {
      if (bytes != nullptr && length > 0) OPENSSL_cleanse(bytes, static_cast<size_t>(length));
      free(bytes);
    }
  } owned{opened, openedLength};
  if (!decrypted) return "\nInternal encryption failure #FK";
  constexpr int kKeyLength = 64;
  if (opened == nullptr || openedLength != kKeyLength + 1) return "\nInternal encryption failure #LC";
  // The key text is the decrypted bytes up to a NUL, at most 64 of them,
  // right-aligned in 64 characters: anything short of 64 digits shows as
  // blanks, which are not hexadecimal.
  const char* text = reinterpret_cast<const char*>(opened);
  const size_t digits = strnlen(text, kKeyLength);
  SECRET_TEXT key(std::string(kKeyLength - digits, ' '));
  key.append(text, digits);
  if (!XENCODE::isHex(key.text())) return "\nInternal decryption failure #NH";
  *payloadKey = key;
  return "";
}

std::string REPOSITORY_REPLY::debugNotes() const {
  // The server's text starts a line of its own here: marked as its further
  // lines are, so that no line of it passes for the program's.
  const std::string marked = dbgmsg.empty() ? dbgmsg : kLineMark + dbgmsg;
  return "\n----\nDEBUG_MSG\n" + marked + "\nMeta:\n" + shownText(meta_text_) + "\n----\n";
}

std::string REPOSITORY_REPLY::checkPayload(bool debug, long long fileRoom, Fill fill,
                                           uint64_t received) const {
  if (esiz <= 0) {
    std::string message = "\nServer error: " + errmsg;
    if (!dbemsg.empty()) message += "\nDB-err: " + dbemsg;
    return message;
  }
  if (emd5.size() != 32) {
    return "\nInvalid enc_siz/enc_md5" +
           (debug ? " " + std::to_string(esiz) + "/" + shownText(emd5) : std::string());
  }
  if (rsiz < 0 || rmd5.size() != 32) {
    return "\nInvalid raw_siz/raw_md5" +
           (debug ? " " + std::to_string(rsiz) + "/" + shownText(rmd5) : std::string());
  }
  // The payload must fill the rest of the body exactly, compared as the room
  // left, so that no announced size can overflow a sum; and a payload
  // longer than the part can need is inconsistent with its sizes however
  // much of it came (the client stops receiving it once the metadata say
  // so, REPOSITORY_REPLY_BOUND).
  const uint64_t payload = static_cast<uint64_t>(esiz);
  const bool filled = fill == kFillUnknown ||
                      (fill == kFillReceived && received >= payload_ &&
                       payload == received - payload_);
  if (payload > longestPayload(fileRoom) || !filled) {
    return "\nInconsistent size " + std::to_string(payload_) + "+" + asInt(esiz) +
           "<>" + std::to_string(received);
  }
  return "";
}

long long REPOSITORY_REPLY::fileRoomOf(long long fileRoom) const {
  return std::max(0LL, fileRoom < 0 ? fsiz : fileRoom);
}

uint64_t REPOSITORY_REPLY::longestPayload(long long fileRoom) const {
  if (rsiz < 0) return 0;
  // A part one byte beyond the file's room is still unpacked, for the
  // checks of the whole to refuse in their words. (The room is at most
  // LLONG_MAX: one more fits.)
  const uint64_t beyondRoom = static_cast<uint64_t>(fileRoomOf(fileRoom)) + 1;
  return COMCRYPT::longestPacked(std::min(static_cast<uint64_t>(rsiz), beyondRoom));
}

uint64_t REPOSITORY_REPLY::rawLimit(long long fileRoom) const {
  return static_cast<uint64_t>(std::max(0LL, std::min(rsiz, fileRoomOf(fileRoom))));
}

std::string REPOSITORY_REPLY::checkUnpacked(long long rawLength, const std::string& payloadMd5,
                                            const std::string& rawMd5) const {
  if (rsiz != rawLength) {
    return "\nError: size mis-match\nExpected " + asInt(rsiz) + "\nFound " + asInt(rawLength) + ")";
  }
  if (payloadMd5 != emd5) {
    return "Error: MD5 mis-match in encrypted source\nExpected " + shownText(emd5) + "\nFound " +
           payloadMd5;
  }
  if (!sameDigest(rmd5, rawMd5, rawLength)) {
    return "Error: MD5 mis-match in extracted data\nExpected " + shownText(rmd5) + "\nFound " +
           rawMd5;
  }
  return "";
}

std::string REPOSITORY_REPLY::finalName(const std::string& base, const std::string& sfx,
                                        const std::string& ext) {
  return base + (usableNamePart(sfx) ? sfx : "") + "." + (usableNamePart(ext) ? ext : "dat");
}

const char REPOSITORY_REPLY::kNoBytesMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

bool REPOSITORY_REPLY::sameDigest(const std::string& stated, const std::string& computed,
                                  long long bytes) {
  return stated == computed || (bytes == 0 && computed.empty() && stated == kNoBytesMd5);
}
