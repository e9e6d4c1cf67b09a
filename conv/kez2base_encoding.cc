#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kez2base.h"
#include "rosetta.h"
#include "xtime.h"

int KEZ2BASE::ncalls = 0;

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
  // The size comes from the file system: one that does not fit the int
  // lengths of the tree text is refused before anything is allocated.
  if (info.st_size < 0 || info.st_size >= INT_MAX) {
    std::printf(" - malloc failure");
    return false;
  }
  size_t size = static_cast<size_t>(info.st_size);
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) {
    std::printf(" - malloc failure");
    return false;
  }
  FILE* file = std::fopen(encoding_file.c_str(), "r");
  if (file == nullptr) {
    std::free(text);
    std::printf(" - fopen failure");
    return false;
  }
  size_t got = std::fread(text, 1, size, file);
  std::fclose(file);
  if (got < size) {
    std::free(text);
    std::printf(" - read failure");
    return false;
  }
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
