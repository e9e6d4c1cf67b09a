// FETCH_BUFFERS: the memory that the attempts of one download share: the
// block each reply is received into (its headers and metadata, and one
// receive of its payload, which is unpacked as it comes), the block its
// payload is unpacked into, and the thread that adds each part written to
// the digest of the whole. Every attempt after the first reuses the blocks
// the largest earlier part left, so a download touches fresh pages only
// while its parts grow. Both grow only as the client's and the container's
// bounds let them (no announced size sizes them unchecked), and the
// download that owns the object frees them at its end.
#pragma once

#include "digest_thread.h"
#include "growing_block.h"

struct FETCH_BUFFERS {
  GrowingBlock reply;
  GrowingBlock plain;
  DIGEST_THREAD whole;
};
