/*
 * Holds CHUNK_WHOLE_DECODER's fast road against CHUNK_DECODER's streaming road on the same bodies,
 * with bothRoads running both on one body. Sound bodies of every test plain at several levels must
 * go fast and give what the streaming road gives. Each malformed or merely unusual body must be
 * declined, which leaves its judgement to the streaming road.
 */
#include "chunk_whole_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "chunk_decoder.h"
#include "chunk_test_util.h"

namespace {

// A zlib stream with a window of 2^windowBits bytes, or with a preset
// dictionary: valid streams that zlib's compress never writes.
std::string zlibStream(const std::string& plain, int windowBits, const std::string& dictionary) {
  z_stream z{};
  // windowBits 15 is the 32 KiB window zlib's compress writes; 9 gives a stream whose first header
  // byte is not 0x78, which decode declines.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (!dictionary.empty()) {
    // A preset dictionary sets the FDICT bit of the stream's second header byte, the bit decode
    // tests.
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
  }
  // deflateBound gives room for the whole stream, so the single Z_FINISH call must reach
  // Z_STREAM_END.
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What the fast road gives, and what the streaming road says of the body.
struct Roads {
  bool fast;
  std::string fastPlain;
  CHUNK_DECODER::Outcome streaming;
  std::string streamingPlain;
};

Roads bothRoads(const std::string& body, size_t plainSize) {
  XAES cipher(kChunkTestKey);
  Roads roads;
  CHUNK_WHOLE_DECODER whole;
  std::string out(plainSize, '\0');
  roads.fast = whole.decode(&cipher, reinterpret_cast<const unsigned char*>(body.data()),
                            body.size(), reinterpret_cast<unsigned char*>(&out[0]), plainSize);
  // fastPlain is kept only when the fast road says yes, and streamingPlain only on kDone with
  // exactly plainSize bytes, so a comparison with the plain also checks outcome and size.
  if (roads.fast) roads.fastPlain = out;
  CHUNK_DECODER decoder;
  KeepingSink sink;
  XAES other(kChunkTestKey);
  roads.streaming = decoder.decode(&other, reinterpret_cast<const unsigned char*>(body.data()),
                                   body.size(), plainSize, &sink);
  if (roads.streaming == CHUNK_DECODER::kDone && sink.kept.size() == plainSize) {
    roads.streamingPlain = sink.kept;
  }
  return roads;
}

TEST(ChunkWholeDecoder, SoundBodiesGoFastAndGiveWhatTheStreamingRoadGives) {
  XAES cipher(kChunkTestKey);
  for (const ChunkTestPlain& c : chunkTestPlains()) {
    // Level 0 writes stored blocks and 9 the tightest streams; all of them must still go fast.
    for (int level : {Z_DEFAULT_COMPRESSION, 0, 1, 9}) {
      const std::string body = blobOf(&cipher, zlibCompress(c.plain, level));
      const Roads roads = bothRoads(body, c.plain.size());
      // A chunk of no bytes always takes the streaming road.
      EXPECT_EQ(roads.fast, !c.plain.empty()) << c.what << ", level " << level;
      if (roads.fast) {
        EXPECT_EQ(roads.fastPlain, c.plain) << c.what;
      }
      EXPECT_EQ(roads.streamingPlain, c.plain) << c.what;
    }
  }
  // Bytes after the stream are ignored on both roads.
  const std::string plain = chunkTestText(5000);
  // The tail sits inside the blob after the zlib stream; decode does not demand that every
  // decrypted byte be consumed.
  const Roads trailing = bothRoads(blobOf(&cipher, zlibCompress(plain) + "tail"), plain.size());
  EXPECT_TRUE(trailing.fast);
  EXPECT_EQ(trailing.fastPlain, plain);
  EXPECT_EQ(trailing.streamingPlain, plain);
}

TEST(ChunkWholeDecoder, EverythingElseIsLeftToTheStreamingRoad) {
  XAES cipher(kChunkTestKey);
  XAES otherKey("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  const std::string plain = chunkTestText(300000, 3);
  const std::string stream = zlibCompress(plain);
  std::string badCheck = stream;
  // Flipping the stream's last bit changes its Adler-32 trailer, so only the checksum fails.
  badCheck.back() ^= 1;
  std::string flipped = blobOf(&cipher, stream);
  flipped[flipped.size() / 2] ^= 0x40;
  // With plainSize one above, libdeflate produces one byte fewer than asked; with one below, the
  // output cannot hold the stream and libdeflate does not succeed; "short" is under the vector
  // plus six bytes that decode demands first.
  const struct {
    const char* what;
    std::string body;
    size_t plainSize;
  } cases[] = {
      {"one byte short of its size", blobOf(&cipher, stream), plain.size() + 1},
      {"one byte past its size", blobOf(&cipher, stream), plain.size() - 1},
      {"a checksum that does not match", blobOf(&cipher, badCheck), plain.size()},
      {"a flipped byte", flipped, plain.size()},
      {"under another key", blobOf(&otherKey, stream), plain.size()},
      {"a stream cut short", blobOf(&cipher, stream.substr(0, stream.size() / 2)), plain.size()},
      {"a smaller window", blobOf(&cipher, zlibStream(plain, 9, "")), plain.size()},
      {"a preset dictionary", blobOf(&cipher, zlibStream(plain, 15, "[3&i#eid=")), plain.size()},
      {"not a blob", "short", plain.size()},
  };
  for (const auto& c : cases) {
    const Roads roads = bothRoads(c.body, c.plainSize);
    EXPECT_FALSE(roads.fast) << c.what;
  }
}

}  // namespace
