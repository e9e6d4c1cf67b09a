// Chunk headers: writing one, and probing the input for one.
#include <cstring>

#include "chunk_header.h"
#include "kezpack_chunker.h"
#include "kezpack_offset.h"
#include "rosetta.h"

namespace KEZPACK {

namespace {

// A header text has at most 1,024 characters, so its NUL is at most the
// 1,025th byte.
constexpr int kLongestHeader = 1025;

}  // namespace

std::string Chunker::metaText(const ROSETTA& tree, std::string* bytes) {
  if (!tree.isValid()) return "bad metadata";
  *bytes = tree.serializeOut();
  // The text's terminating NUL is part of the layout.
  bytes->push_back('\0');
  return "";
}

std::string Chunker::writemeta(const ROSETTA& tree) {
  std::string text;
  std::string error = metaText(tree, &text);
  if (!error.empty()) return error;
  Buff header;
  if (!header.grab(text.size()).empty()) return "out of memory";
  memcpy(header.bytes(), text.data(), text.size());
  return write(&header);
}

std::string Chunker::probe(ROSETTA* tree, std::string* comment) {
  *comment = "no comment";
  Offset start(input_);
  if (!start.isvalid()) return "i/o problem - invalid offset";

  int bytesSeen = 0;
  bool nulFound = false;
  for (;;) {
    int c = getc(input_);
    if (c == EOF) {
      if (ferror(input_)) return "failed to read char from file";
      *comment = "eof intervenes";
      break;
    }
    ++bytesSeen;
    if (bytesSeen == 1 && c != '[') {
      *comment = "start is wrong for metadata";
      break;
    }
    if (c == '\0') {
      nulFound = true;
      break;
    }
    if (bytesSeen == kLongestHeader) {
      *comment = "got bored looking for metadata";
      break;
    }
  }

  ROSETTA found;
  if (nulFound) {
    if (!start.rewind()) return "i/o problem - rewind failed";
    Buff text;
    std::string error = read(static_cast<uint64_t>(bytesSeen), &text);
    if (!error.empty()) return error;
    // The tree reports every error by throwing; its result adds nothing.
    const CHUNK_HEADER::Reading reading = CHUNK_HEADER::parse(
        reinterpret_cast<const char*>(text.bytes()), static_cast<size_t>(bytesSeen - 1), &found);
    if (reading == CHUNK_HEADER::kThrew) {
      *comment = "wrong format to be metadata";
    } else if (found.isEmpty()) {
      // "[0]" reads without error but holds nothing, and a header must hold
      // something: the bytes belong to an unchunked file, from its start.
      *comment = "empty metadata";
    } else {
      if (!start.update()) return "i/o problem - invalid offset";
      *comment = "valid metadata";
    }
  }

  if (!start.rewind()) return "i/o problem - rewind failed";
  *tree = found;
  return "";
}

}  // namespace KEZPACK
