// FILER_ENC: the password prefix, per-file passwords, whole-file reading,
// standard names and signatures.
#include "filenc.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "file_reader.h"
#include "filenc_internal.h"
#include "kez_settings.h"
#include "rosebase.h"
#include "rosetta.h"
#include "rosig.h"
#include "xaes.h"

namespace {

constexpr size_t kPieceLength = 6;
static_assert(sizeof KEZ_SETTINGS::kTransferPrefix1 == kPieceLength + 1 &&
                  sizeof KEZ_SETTINGS::kTransferPrefix2 == kPieceLength + 1,
              "each password prefix piece has 6 characters");
static_assert(sizeof KEZ_SETTINGS::kTransferAlphabet == 37 + 1,
              "the password fill alphabet has 37 characters");

// The prefix is completed while it is no longer than this.
constexpr size_t kIncompletePrefix = 8;
// Characters of the password text, turned into 32 key bytes.
constexpr size_t kPasswordChars = 32;
// What a binary object can hold: the largest file loadFile reads.
constexpr size_t kLargestFile = static_cast<size_t>(INT_MAX);

const char kUnsetPart[] = "@";

// The members that identify a file; the signature covers these only.
const char* const kIdentifyingMembers[] = {
    "file_id",   "pindex",    "partner_id", "nparts",   "file_size", "file_md5", "set_id",
    "prename",   "extension", "enc_size",   "enc_md5",  "enc_alg",   "raw_size", "raw_md5"};

// The member filter of getSignature: keeps the identifying members only.
bool filterExtendedFields(const ROSE_BASE* member) {
  for (const char* name : kIdentifyingMembers) {
    if (member->getName() == name) return true;
  }
  return false;
}

// A prename or extension that keeps the name one file in one folder.
bool isNamePart(const std::string& part) {
  return part != kUnsetPart && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

}  // namespace

std::string FILER_ENC::enc_prefix = KEZ_SETTINGS::kTransferPrefix1;

void FILER_ENC::initEncPrefix() {
  if (enc_prefix.size() <= kIncompletePrefix) enc_prefix += KEZ_SETTINGS::kTransferPrefix2;
}

std::string FILER_ENC::getAlgName() { return "Kip/Stub1+RD32b"; }

SECRET_TEXT FILER_ENC::getEncPW(const std::string& name) {
  initEncPrefix();
  // Built in place in a block of its final size, so that wiping it leaves
  // no copy behind.
  std::string text;
  text.reserve(kPasswordChars);
  auto take = [&text](const char* piece, size_t length) {
    text.append(piece, std::min(length, kPasswordChars - text.size()));
  };
  take(enc_prefix.data(), enc_prefix.size());
  take(name.data(), name.size());
  take(KEZ_SETTINGS::kTransferAlphabet, sizeof KEZ_SETTINGS::kTransferAlphabet - 1);
  std::string hexKey = XAES::string2HexKey(text);
  SECRET_TEXT::wipe(&text);
  return SECRET_TEXT::adopt(&hexKey);
}

std::string FILER_ENC::loadFile(const std::string& path, unsigned char** data,
                                long long* length) {
  if (data == nullptr || length == nullptr) return "Invalid/NULL pointer arguments";
  *data = nullptr;
  *length = -1;
  FILE* file = openRegularFile(path);
  if (file == nullptr) return "Failed to open";
  unsigned char* block = nullptr;
  size_t count = 0;
  const FileRead read = readWhole(file, kLargestFile, &block, &count);
  fclose(file);
  switch (read) {
    case FileRead::kEnd:
      *data = block;
      *length = static_cast<long long>(count);
      return "";
    case FileRead::kNoMemory:
      // The first block, or a larger one.
      return count == 0 ? "malloc failure" : "realloc failure";
    case FileRead::kTooLarge:
      return "File too large";
    default:
      // The bytes before a failed read are not the file.
      return "Failed to read";
  }
}

std::string FILER_ENC::constructName(const ROSETTA* description) {
  if (description == nullptr) return "";
  const int fileId = description->getIntDefault("file_id", -1);
  const int pindex = description->getIntDefault("pindex", -1);
  const int partnerId = description->getIntDefault("partner_id", -1);
  if (fileId <= 0 || pindex < 0 || partnerId < 0) return "";
  const std::string prename = description->getStringDefault("prename", kUnsetPart);
  const std::string extension = description->getStringDefault("extension", kUnsetPart);
  if (!isNamePart(prename) || !isNamePart(extension)) return "";
  char numbers[3 * 12 + 1];
  snprintf(numbers, sizeof numbers, "%d_%d_%d_", fileId, pindex, partnerId);
  return numbers + prename + "." + extension;
}

std::string FILER_ENC::getSignature(const ROSETTA* description) {
  const ROSIG signer(description, filterExtendedFields, 0);
  return signer.isValid() ? signer.getSignature() : "";
}
