// kez_md5: prints the size and MD5 digest of one file, so that a download
// can be checked against the values published with it. Without an argument
// it explains itself and checks its own program file as a self-test.
#include <cstdio>
#include <string>

#include "digest_thread.h"
#include "kez_util.h"
#include "own_program_file.h"
#include "startup_memory.h"
#include "xmd5.h"

namespace {

STARTUP_MEMORY_CHECK("\nOut of memory\n")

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

  // An empty file has a digest too, that of no bytes; a zero-length first
  // chunk gives it without changing the digest of any other file.
  XMD5 digest;
  const unsigned char none = 0;
  digest.addChunk(&none, 0);
  long long total = 0;
  const FileRead read = digestStream(file, &digest, &total);
  std::fclose(file);
  if (read == FileRead::kNoMemory) {
    std::printf(" - memory allocation failure");
    return false;
  }
  // The bytes before a failed read are not the file: print no digest.
  if (read != FileRead::kEnd) {
    std::printf("\nError in file read");
    return false;
  }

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
      printedDigest = run(ownProgramFile(argc > 0 && argv[0] != nullptr ? argv[0] : ""));
    }
  } catch (...) {
    std::printf("\nERROR, exception encountered while calculating the checksum");
  }
  return printedDigest ? 0 : 1;
}
