#include "reposit.h"

#include <cstdlib>
#include <memory>

#include "rosetta.h"
#include "xaes.h"

namespace {

// The text form of the request copy's wbk member while it holds nothing.
const char kEmptyKeyMember[] = "&s#wbk=";

bool isAlphanumeric(const SECRET_TEXT& text) {
  for (const char c : text.text()) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
  return !text.empty();
}

}  // namespace

void REPOSITORY::fillGeneRequest(ROSETTA* request, int appId, int chromosome,
                                 const std::string& dataType, int tn, int sequence,
                                 const std::string& osTag, const std::string& userName,
                                 bool mapFile, int dataRelease) {
  request->setInt("ai", appId);
  request->setInt("ch", chromosome);
  request->setString("dt", dataType);
  request->setInt("tn", tn);
  request->setInt("wsq", sequence);
  request->setString("wos", osTag);
  request->setString("un", userName);
  request->setInt("mp", mapFile ? 1 : 0);
  if (dataRelease > 0) request->setInt("ve", dataRelease);
}

void REPOSITORY::fillLinkRequest(ROSETTA* request, int appId, bool returnedDataset, int id,
                                 int tn, int sequence, const std::string& osTag,
                                 const std::string& userName) {
  request->setInt("ai", appId);
  request->setInt(returnedDataset ? "rc" : "br", id);
  request->setInt("tn", tn);
  request->setInt("wsq", sequence);
  request->setString("wos", osTag);
  request->setString("un", userName);
  request->setInt("mp", 0);
}

SECRET_TEXT REPOSITORY::requestCopyText(const ROSETTA& request, const SECRET_TEXT& key24,
                                        bool debug) {
  // The key is written into the text, never into the tree: a tree's member
  // and the pieces its text form is built from are freed unwiped. The tree
  // holds an empty wbk, whose text form ends with "=", and the key, made of
  // letters and digits that the text form writes as they are, goes right
  // after it.
  if (!isAlphanumeric(key24)) return SECRET_TEXT();
  ROSETTA copy(&request);
  copy.setString("wbk", "");
  if (debug) copy.setString("dbg", "fopen()");
  const std::string form = copy.serializeOut();
  const size_t at = form.rfind(kEmptyKeyMember);
  if (at == std::string::npos) return SECRET_TEXT();
  const size_t split = at + sizeof kEmptyKeyMember - 1;
  std::string text;
  // Built in a block of its final size (and its NUL), so that no smaller
  // block is left behind holding a part of the key.
  text.reserve(form.size() + key24.size() + 1);
  text.append(form, 0, split).append(key24.text()).append(form, split, std::string::npos);
  return SECRET_TEXT::adopt(&text);
}

bool REPOSITORY::addRequestCopy(ROSETTA* request, const SECRET_TEXT& key24, bool debug,
                                const SECRET_TEXT& uploadKey) {
  XAES cipher(uploadKey.text());
  if (!cipher.isValid()) return false;
  const SECRET_TEXT text = requestCopyText(*request, key24, debug);
  if (text.empty()) return false;
  std::unique_ptr<char, decltype(&free)> hex(cipher.encryptSz2Hex(text.c_str()), &free);
  if (hex == nullptr) return false;
  return request->setString("wbu", hex.get());
}

void REPOSITORY::setPart(ROSETTA* request, int index) {
  request->setInt("pix", index);
  request->setInt("par", 1);
}
