/*
 * Derives the transfer keys. Each key fills two templates with the exchange's values, takes the
 * MD5 hex of each text and splices the two digests into one 64-character key. Compile-time checks
 * tie the templates' field kinds to the values passed and keep the cut points inside a digest, so
 * a settings change that breaks this fails the build.
 */
#include "bulcom.h"

#include <cstddef>
#include <iterator>

#include "kez_settings.h"
#include "key_template.h"
#include "xmd5.h"

namespace {

using KEZ_SETTINGS::kDownloadCuts;
using KEZ_SETTINGS::kUploadCuts;

static_assert(KeyTemplate::hasFields(KEZ_SETTINGS::kUploadTemplateA, "dddd"),
              "upload template A: four decimal fields");
static_assert(KeyTemplate::hasFields(KEZ_SETTINGS::kUploadTemplateB, "dds"),
              "upload template B: two decimal fields, then a text field");
static_assert(KeyTemplate::hasFields(KEZ_SETTINGS::kDownloadTemplate, "dd"),
              "download template: two decimal fields");
static_assert(KeyTemplate::hasFields(KEZ_SETTINGS::kFileTemplateD, "ddddd"),
              "file template D: five decimal fields");
static_assert(KeyTemplate::hasFields(KEZ_SETTINGS::kFileTemplateE, "dddd"),
              "file template E: four decimal fields");

constexpr std::size_t kDigestLength = 32;

// True when every cut is above the one before (the first above 0) and below 32, so each piece
// splice takes is non-empty and to - from never wraps.
template <std::size_t N>
constexpr bool ascendingCuts(const int (&cuts)[N]) {
  int previous = 0;
  for (int cut : cuts) {
    if (cut <= previous || cut >= static_cast<int>(kDigestLength)) return false;
    previous = cut;
  }
  return true;
}
static_assert(ascendingCuts(kUploadCuts), "upload cut points: ascending, 1 to 31");
static_assert(ascendingCuts(kDownloadCuts), "download cut points: ascending, 1 to 31");

// The MD5 hex of a text, as a secret: a digest is half of a key.
SECRET_TEXT digestOf(const std::string& text) {
  std::string hex = XMD5::calcHex(text.c_str());
  return SECRET_TEXT::adopt(&hex);
}

// Both digests cut at the same points; the pieces taken in turn, first from
// a, then from b.
template <std::size_t N>
SECRET_TEXT splice(const SECRET_TEXT& a, const SECRET_TEXT& b, const int (&cuts)[N]) {
  std::string key;
  // Built in a block of its final size, so that no smaller block is left
  // behind holding a part of it.
  key.reserve(2 * kDigestLength);
  std::size_t from = 0;
  // N cuts make N + 1 pieces, the last running to 32. With cuts {8, 20} the key is a[0,8) b[0,8)
  // a[8,20) b[8,20) a[20,32) b[20,32), 64 characters in all.
  for (std::size_t i = 0; i <= N; ++i) {
    const std::size_t to = i < N ? static_cast<std::size_t>(cuts[i]) : kDigestLength;
    key.append(a.text(), from, to - from);
    key.append(b.text(), from, to - from);
    from = to;
  }
  return SECRET_TEXT::adopt(&key);
}

}  // namespace

SECRET_TEXT BULCOM::getUploadPWGene(int appId, int id, const std::string& tag, int tn, int seq) {
  // Template A takes id, seq, appId, tn and B takes id, tn, tag, matching the field kinds asserted
  // above.
  const std::string textA = KeyTemplate::fill(KEZ_SETTINGS::kUploadTemplateA, {id, seq, appId, tn});
  const std::string textB = KeyTemplate::fill(KEZ_SETTINGS::kUploadTemplateB, {id, tn, tag});
  return splice(digestOf(textA), digestOf(textB), kUploadCuts);
}

SECRET_TEXT BULCOM::getDownloadPW(int appId, int tn, const SECRET_TEXT& key24,
                                  const std::string& emd5) {
  SECRET_TEXT text1(key24);
  text1.append(KeyTemplate::fill(KEZ_SETTINGS::kDownloadTemplate, {appId, tn}));
  // The salts are character arrays: sizeof less one leaves out the terminating NUL.
  text1.append(KEZ_SETTINGS::kDownloadSalt1, sizeof KEZ_SETTINGS::kDownloadSalt1 - 1);
  // The second text is the stated MD5, the second salt, then key24 again, so key24 feeds both
  // digests.
  SECRET_TEXT text2(emd5);
  text2.append(KEZ_SETTINGS::kDownloadSalt2, sizeof KEZ_SETTINGS::kDownloadSalt2 - 1);
  text2.append(key24.text());
  return splice(digestOf(text1.text()), digestOf(text2.text()), kDownloadCuts);
}

SECRET_TEXT BULCOM::getUploadPWFile(int p1, int p2, int p3, int p4, int p5, int p6, int p7) {
  // D takes p1, p2, p4, p6, p7 and E takes p2, p3, p5, p6, so every parameter reaches at least one
  // digest.
  const std::string textD = KeyTemplate::fill(KEZ_SETTINGS::kFileTemplateD, {p1, p2, p4, p6, p7});
  const std::string textE = KeyTemplate::fill(KEZ_SETTINGS::kFileTemplateE, {p2, p3, p5, p6});
  return splice(digestOf(textD), digestOf(textE), kUploadCuts);
}
