// FILER_ENC: the functions for the files that a repository keeps per
// application. Each file has a password of its own, derived from its name;
// its bytes are packed in the chunked container layout (COMCRYPT) under
// that password; its standard name and its signature come from its
// description tree.
//
// Per-file password: the first 32 characters of enc_prefix, the name and
// the fill alphabet, as a 64-hex-digit key (XAES::string2HexKey). Only the
// first 20 characters of a name count; a shorter name is filled from the
// alphabet. The prefix pieces and the alphabet are build settings
// (kez_settings.h) that must equal those the stored files were made with.
// The password is made afresh for each call; the container functions wipe
// their copy as soon as the cipher holds its key schedule.
//
// Every function reports by its returned text, the empty text for success.
// Buffers handed out are malloc'd and belong to the caller (free), also
// when an unpacking delivers its bytes with a warning text ("comcrypt unpack
// failure: warning : original size mis-match"). The binary-object forms
// hand out nothing on failure.
//
// All static; no object holds anything.
#pragma once

#include <string>

#include "secret_text.h"

class ROSETTA;
class XBINOB;

class FILER_ENC {
 public:
  FILER_ENC() = default;
  ~FILER_ENC() = default;

  // The first prefix piece from start-up; both pieces once initEncPrefix
  // has run.
  static std::string enc_prefix;

  // Appends the second piece while the prefix is at most 8 characters long.
  static void initEncPrefix();
  // "Kip/Stub1+RD32b".
  static std::string getAlgName();
  static SECRET_TEXT getEncPW(const std::string& name);

  // The whole file as one malloc'd block (*length bytes). Only regular
  // files are read, of at most INT_MAX bytes (what a binary object holds).
  // On failure *data is null and *length -1.
  static std::string loadFile(const std::string& path, unsigned char** data, long long* length);

  // "<file_id>_<pindex>_<partner_id>_<prename>.<extension>", or the empty
  // text unless file_id > 0, pindex >= 0, partner_id >= 0 and prename and
  // extension are set (not "@") and neither holds "/" or a NUL, so that the
  // name is always one file in one folder.
  static std::string constructName(const ROSETTA* description);

  // Packs inLength bytes under the name's password. *outLength is -1 and
  // *out null until a container is handed out; inMd5 and outMd5 are the
  // digests of the bytes packed and of the container.
  static std::string comcrypt(const std::string& name, unsigned char** out, long long* outLength,
                              std::string* outMd5, const unsigned char* in, long long inLength,
                              std::string* inMd5);
  // The same into a binary object, which is changed only on success.
  static std::string comcrypt(const std::string& name, XBINOB* out, std::string* outMd5,
                              const XBINOB* in, std::string* inMd5);
  // Unpacks a container; inMd5 is the digest of the container read,
  // outMd5 of the bytes delivered.
  static std::string uncomcrypt(const std::string& name, unsigned char** out,
                                long long* outLength, std::string* outMd5,
                                const unsigned char* in, long long inLength, std::string* inMd5);
  static std::string uncomcrypt(const std::string& name, XBINOB* out, std::string* outMd5,
                                const XBINOB* in, std::string* inMd5);

  // The tree signature (ROSIG, default mode) over the fourteen members that
  // identify a file (file_id, pindex, partner_id, nparts, file_size,
  // file_md5, set_id, prename, extension, enc_size, enc_md5, enc_alg,
  // raw_size, raw_md5), so that members added for other purposes leave it
  // unchanged; the empty text for a null or invalid tree.
  static std::string getSignature(const ROSETTA* description);
};
