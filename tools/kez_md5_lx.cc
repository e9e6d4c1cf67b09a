// kez_md5: prints the size and MD5 digest of one file, so that a download
// can be checked against the values published with it. Without an argument
// it explains itself and checks its own program file as a self-test.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kez_util.h"
#include "xmd5.h"

namespace {

const size_t kReadSize = 10000000;

// Checks one file and prints the result; true when a digest line was
// printed.
bool run(const std::string& fileName) {
  std::printf("\nInput file: \"%s\"", fileName.c_str());
  FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    std::printf(" - FAILED TO OPEN");
    return false;
  }
  std::printf(" opened");

  XMD5 digest;
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(kReadSize + 2));
  if (buffer == nullptr) {
    std::printf(" - memory allocation failure");
    std::fclose(file);
    return false;
  }

  // An empty file has a digest too, that of no bytes; a zero-length first
  // chunk gives it without changing the digest of any other file.
  digest.addChunk(buffer, 0);
  long long total = 0;
  bool ok = true;
  for (;;) {
    const size_t got = std::fread(buffer, 1, kReadSize, file);
    // The bytes before a failed read are not the file: print no digest.
    if (std::ferror(file)) {
      std::printf("\nError in file read");
      ok = false;
      break;
    }
    if (got == 0) break;
    total += static_cast<long long>(got);
    if (!digest.addChunk(buffer, static_cast<int>(got))) {
      std::printf("\nError in chunk read");
      ok = false;
      break;
    }
  }
  std::free(buffer);
  std::fclose(file);
  if (!ok) return false;

  std::printf("\nSize=%lld, MD5=%s\n", total, digest.getResultHex().c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  KEZ_UTIL::outputId("kez_md5");
  bool printedDigest = false;
  try {
    if (argc > 1) {
      printedDigest = run(argv[1]);
    } else {
      std::printf(
          "\nTo calculate the checksum for a file run this program with the name of the file as "
          "the only parameter. The values produced should then be checked against those given "
          "when the file was downloaded.  Omitting parameters results in this message and a "
          "self-test of the program.");
      printedDigest = run(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    }
  } catch (...) {
    std::printf("\nERROR, exception encountered while calculating the checksum");
  }
  return printedDigest ? 0 : 1;
}
