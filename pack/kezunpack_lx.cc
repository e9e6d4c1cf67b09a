// kez_unpack: turns a packed dataset file into the plain dataset file, given
// the 64-hex-digit key or a key file holding it; with -e (or -E) it packs a
// plain file instead. What the command line lacks is asked for on standard
// input. The work is the packer's; this program reads the arguments, checks
// the key, shows progress and prints the packer's result.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string>

#include "authkey.h"
#include "kez_util.h"
#include "kezpack.h"
#include "kezunpack_prompt.h"
#include "secret_text.h"
#include "staged_file.h"
#include "startup_memory.h"
#include "xencode.h"

// When unpacking began, for the remaining-time estimate of the progress lines.
time_t tstart = 0;

namespace {

STARTUP_MEMORY_CHECK("\nFAIL: out of memory\n")

const char kUsage[] = "\nusage: kez_unpack encrypted-file keyfile|password\n";

// The progress printer installed for unpacking: a line with the chunk count
// at the first chunk, a line with the megabytes done and an estimate of the
// seconds left at every 25th, and a dot for every chunk.
void callbackUnpacking(int chunkIndex, int chunkCount, long long bytesWritten) {
  if (chunkIndex == 0) {
    printf("\nUnpacking, %d chunks\n", chunkCount);
  } else if (chunkIndex > 0 && chunkIndex % 25 == 0) {
    // In 32-bit arithmetic on the low 32 bits of both times, wrapping
    // instead of overflowing: a clock set back or a run of many chunks gives
    // a wrong estimate, never undefined behaviour.
    const uint32_t elapsed = static_cast<uint32_t>(time(nullptr)) - static_cast<uint32_t>(tstart);
    const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(chunkCount) * elapsed);
    const int32_t remaining =
        static_cast<int32_t>(static_cast<uint32_t>(scaled / chunkIndex) - elapsed);
    printf(" %d MB unpacked, %d seconds remaining\n",
           static_cast<int>(bytesWritten / 1000000), remaining);
  }
  putchar('.');
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  KEZ_UTIL::outputId("kez_unpack");
  if (argc < 1) {
    fputs(kUsage, stdout);
    return 0;
  }

  const bool packMode = argc > 1 && (strcmp(argv[1], "-e") == 0 || strcmp(argv[1], "-E") == 0);
  const int inputArg = packMode ? 2 : 1;
  const std::string input =
      argc > inputArg ? argv[inputArg] : KEZPACK::ask("\nInput file: ", false).text();
  SECRET_TEXT key = argc > inputArg + 1
                        ? SECRET_TEXT(argv[inputArg + 1], strlen(argv[inputArg + 1]))
                        : KEZPACK::ask("\nPassword (64 char hex) or keyfile: ", true);

  if (key.size() != 64) {
    AUTH_KEY keyFile(key.text());
    if (!keyFile.isValid()) {
      printf("\n%s", keyFile.getLastError().c_str());
      fputs(kUsage, stdout);
      return 1;
    }
    key = keyFile.getKey();
  }
  if (key.size() != 64 || !XENCODE::isHex(key.text())) {
    fputs("\nFAIL: password must be exactly 64 hexadecimal characters", stdout);
    return 1;
  }

  const char* mode = packMode ? "Pack" : "Unpack";
  printf("\nAttempting %s of \"%s\"\nPassword: \"%-3.3s...%3.3s\"\n", mode, input.c_str(),
         key.c_str(), key.c_str() + 61);
  fflush(stdout);

  // An interrupted run must not leave its half-written output behind.
  StagedFile::installSignalCleanup();
  const std::string output = input + (packMode ? "_bpd" : "_kez");
  long long inputSize = 0;
  long long outputSize = 0;
  std::string inputMd5;
  std::string outputMd5;
  std::string result;
  try {
    if (packMode) {
      KEZPACK::Packer packer(10000000);
      result = packer.pack(input, output, key, &inputSize, &inputMd5, &outputSize, &outputMd5);
    } else {
      tstart = time(nullptr);
      KEZPACK::Packer packer;
      KEZPACK::Packer::setProgressCallback(callbackUnpacking);
      result = packer.unpack(input, output, key, &inputSize, &inputMd5, &outputSize, &outputMd5);
    }
  } catch (const std::bad_alloc&) {
    result = "out of memory";
  } catch (const std::string& message) {
    result = message;
  } catch (const std::exception& failure) {
    result = failure.what();
  }

  if (!result.empty()) {
    printf("\nFAIL: %s : %s\n", mode, result.c_str());
    return 1;
  }
  printf("\n%s output as \"%s\"\nBytes written: %lld\nMD5 computed:  %s\n", mode, output.c_str(),
         outputSize, outputMd5.c_str());
  return 0;
}
