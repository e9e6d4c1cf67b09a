// The chunked container: the layout of packed dataset files (the packer,
// pack/) and of download payloads (the fetch library), read and written
// through this one implementation.
//
// Plain data are cut into chunks; each chunk's bytes are compressed into a
// zlib stream and that stream is encrypted into an XAES blob (xaes.h), the
// chunk's body. Data of at most one chunk are a single body and nothing else
// (the unchunked form). Longer data are, per chunk, a header (a tree in its
// text form, then a NUL byte) followed by the body, and at the end a terminal
// header (the chunked form). A reader tells the two forms apart only by
// whether the data begin with a header.
//
//   CHUNK_HEADER   the header trees: building them, reading what they hold
//   CHUNK_ENCODER  plain bytes of a chunk, in pieces, to its body
//   CHUNK_DECODER  a body, in pieces, to its plain bytes, given to a sink
//   CHUNK_SINK     where a decoder puts the plain bytes
//
// Bodies are worked in bounded pieces, so a reader's memory does not depend
// on the size of the data or on what their headers claim, and each body is a
// self-contained call (its bytes, its cipher, its sink), so that bodies can
// be worked on several threads with one encoder or decoder per thread.
//
// What is left to each reader and writer: finding the headers (a file is
// probed, a buffer is scanned), the longest header text it accepts, which
// members it demands and in which order it checks them, and every text it
// reports. Those differ between the packer and the payload container.
#pragma once

#include "chunk_decoder.h"
#include "chunk_encoder.h"
#include "chunk_header.h"
#include "chunk_sink.h"
