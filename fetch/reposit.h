// REPOSITORY: the request side of the repository protocol.
//
// A request is a tree whose members travel as the form fields of one HTTP
// exchange per attempt (WEB_FETCH). The download programs fill the fields of
// their kind of request here, in the order the servers expect; wbu then
// carries an encrypted copy of the request that also holds the first 24
// characters of the user's key, so the key leaves the client only inside it;
// before every attempt the driver sets the part asked for (pix, par), which
// stay the last two fields.
//
// The tree belongs to the caller; these functions only add or update its
// members.
#pragma once

#include <string>
#include <vector>

#include "secret_text.h"

class ROSETTA;

class REPOSITORY {
 public:
  // Fills the server list (FETCH_UTIL::target): the built-in repository
  // servers (a build setting), or only the forced ones when there are any,
  // each through FETCH_UTIL::addRepository. False, with its message, when
  // none of them could be registered.
  static bool initTargets(const std::vector<std::string>& forced);

  // The fields of a genotype request: ai, ch, dt, tn, wsq, wos, un, mp, and
  // ve only when dataRelease is above 0.
  static void fillGeneRequest(ROSETTA* request, int appId, int chromosome,
                              const std::string& dataType, int tn, int sequence,
                              const std::string& osTag, const std::string& userName, bool mapFile,
                              int dataRelease);
  // The fields of a linkage request: ai, then rc (returnedDataset true) or
  // br with the id, then tn, wsq, wos, un and mp = 0.
  static void fillLinkRequest(ROSETTA* request, int appId, bool returnedDataset, int id, int tn,
                              int sequence, const std::string& osTag, const std::string& userName);

  // Adds wbu: the request (as filled so far) copied with wbk = key24 and, in
  // debug mode, dbg = "fopen()", written in tree text form and encrypted with
  // its NUL under the upload key, as hexadecimal text. False, adding
  // nothing, when the upload key makes no cipher or the encryption fails
  // (the programs report "\nInternal encryption failure #UK").
  static bool addRequestCopy(ROSETTA* request, const SECRET_TEXT& key24, bool debug,
                             const SECRET_TEXT& uploadKey);
  // The request copy's tree text, which holds the key: "" when key24 is not
  // made of letters and digits (a key file's key is hexadecimal).
  static SECRET_TEXT requestCopyText(const ROSETTA& request, const SECRET_TEXT& key24,
                                     bool debug);

  // pix = the part asked for and par = 1: created on the first attempt,
  // updated in place afterwards.
  static void setPart(ROSETTA* request, int index);
};
