#include "reposit.h"

#include <cstdlib>
#include <memory>

#include "rosetta.h"
#include "xaes.h"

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

bool REPOSITORY::addRequestCopy(ROSETTA* request, const std::string& key24, bool debug,
                                const std::string& uploadKey) {
  XAES cipher(uploadKey);
  if (!cipher.isValid()) return false;
  ROSETTA copy(request);
  copy.setString("wbk", key24);
  if (debug) copy.setString("dbg", "fopen()");
  std::unique_ptr<char, decltype(&free)> hex(cipher.encryptSz2Hex(copy.serializeOut().c_str()),
                                             &free);
  if (hex == nullptr) return false;
  return request->setString("wbu", hex.get());
}

void REPOSITORY::setPart(ROSETTA* request, int index) {
  request->setInt("pix", index);
  request->setInt("par", 1);
}
