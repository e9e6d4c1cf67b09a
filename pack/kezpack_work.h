// KEZPACK::Chunker::Work: what a run needs to work chunk bodies in pieces,
// made on the first body and owned by its Chunker; a snapshot has none.
// Internal to the packer.
#pragma once

#include <cstddef>
#include <memory>

#include "chunk_decoder.h"
#include "chunk_encoder.h"
#include "kezpack_chunker.h"

namespace KEZPACK {

struct Chunker::Work {
  static constexpr size_t kPieceSize = CHUNK_DECODER::kPieceSize;

  CHUNK_DECODER decoder;
  CHUNK_ENCODER encoder;
  // The input piece being read.
  std::unique_ptr<unsigned char[]> piece{new unsigned char[kPieceSize]};
};

}  // namespace KEZPACK
