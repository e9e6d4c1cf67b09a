// KEZPACK: the packed dataset file, the chunked, compressed and encrypted
// container in which users receive their data. The layout itself (header
// trees, chunk bodies worked in pieces) is core's chunk layout
// (chunk_layout.h); this is the file-to-file reader and writer with its own
// checks and texts.
//
//   Packer       pack and unpack a whole file; chunk size; progress callback
//   Chunker      the streams, counts, digests and body work of one run
//   Buff         an owned byte block with strict fill and empty rules
//   Offset       a saved stream position for the header probe
//   Util         file size, existence, regular file, integer text
//
// Outputs are written through StagedFile (core), so that they take their
// final name only when complete.
//
// Nothing here prints or exits: every operation that can fail returns ""
// or the error text, and the program shows it.
#pragma once

#include "kezpack_buff.h"
#include "kezpack_chunker.h"
#include "kezpack_offset.h"
#include "kezpack_packer.h"
#include "kezpack_util.h"
