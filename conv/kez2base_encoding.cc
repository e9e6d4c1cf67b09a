#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "file_reader.h"
#include "kez2base.h"
#include "rosetta.h"
#include "same_file.h"
#include "xtime.h"

int KEZ2BASE::ncalls = 0;

namespace {

// An encoding file is some megabytes of codings; read into a tree it takes
// several times its size. A file beyond this is none.
constexpr size_t kMaxEncodingFileBytes = 256u << 20;

}  // namespace

bool KEZ2BASE::setEncodingFile(std::string fileName) {
  encoding_file = std::move(fileName);
  return loadEncodings();
}

bool KEZ2BASE::loadEncodings() {
  if (encodings != nullptr) return true;
  // One attempt per process: a file that failed once is not tried again by
  // every format that asks for a coding.
  if (ncalls++ >= 1) return false;
  std::printf("\nLoading encodings \"%s\"", encoding_file.c_str());
  std::fflush(stdout);

  struct stat info;
  if (stat(encoding_file.c_str(), &info) != 0) {
    std::printf(" - not found");
    return false;
  }
  FILE* file = std::fopen(encoding_file.c_str(), "r");
  if (file == nullptr) {
    std::printf(" - fopen failure");
    return false;
  }
  // An input of the run: no output may replace it.
  FileIdentity identity;
  if (FileIdentity::of(fileno(file), &identity)) outputs.protect(identity);
  // Read to its end, whatever the file system says of its size, but no
  // further than an encoding file can be: a device that never ends, or a
  // file far larger than any set of codings, is refused as one no buffer
  // could be had for.
  unsigned char* bytes = nullptr;
  size_t size = 0;
  const FileRead read = readWhole(file, kMaxEncodingFileBytes, &bytes, &size);
  std::fclose(file);
  if (read == FileRead::kTooLarge || read == FileRead::kNoMemory) {
    std::printf(" - malloc failure");
    // A file too large to be one is refused. One that no memory could be had
    // for ends the run short of memory, as any other shortage does: read on
    // without its codings, the formats would write their files without the
    // labels and the run would pass for a success.
    if (read == FileRead::kNoMemory) throw std::bad_alloc();
    return false;
  }
  if (read != FileRead::kEnd) {
    std::printf(" - read failure");
    return false;
  }
  char* text = reinterpret_cast<char*>(bytes);
  text[size] = '\0';

  ROSETTA* tree = new ROSETTA();
  tree->serializeInPlace(text, std::strlen(text), true);
  std::free(text);
  if (!tree->isValid()) {
    std::printf(" - deserialization failure");
    delete tree;
    return false;
  }
  tree->sort();
  encodings = tree;

  XTIME created = encodings->getTimeDefault("about.created", XTIME(2000, 1, 1, 0, 0, 0));
  if (created.getYear() > 2000) std::printf(" [timestamp:%s]", created.iso().c_str());
  std::printf(", %d processed", encodings->getIntDefault("about.ne", -1));
  std::fflush(stdout);
  return true;
}

ROSETTA* KEZ2BASE::getEncoding(int codingId) {
  if (encodings == nullptr && !loadEncodings()) return nullptr;
  return encodings->pointerRosetta("e" + std::to_string(codingId));
}
