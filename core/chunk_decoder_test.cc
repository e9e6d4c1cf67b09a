/*
 * Tests CHUNK_DECODER on bodies made the way a writer makes them: zlib's one-call stream encrypted
 * into a blob. The tests check that any feed size gives the same plain bytes, and that failures
 * come out in the order decryption, stream, limit, sink. They check that the plain limit stops
 * decoding, and that a sink lending room gets the same bytes written in place. The fixture's one
 * decoder serves every body in a test, so any state carried from one body into the next would
 * show. A death test checks that a decoder that reserved can still decode once memory is gone,
 * while a fresh one reports kNoMemory.
 */
#include "chunk_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "chunk_test_util.h"
#include "chunk_whole_decoder.h"
#include "kipper.h"

namespace {

using Outcome = CHUNK_DECODER::Outcome;

const uint64_t kNoLimit = 2147483647;

// What run reads back after a body: the outcome, the bytes the sink kept, the decoder's
// plainLength and streamStatus, and the largest piece the sink was handed.
struct Decoded {
  Outcome outcome;
  std::string plain;
  uint64_t length;
  int status;
  size_t largestPiece;
};

// The body fed in pieces of feedSize bytes (0: all at once).
Decoded run(CHUNK_DECODER* decoder, XAES* cipher, const std::string& body, uint64_t limit,
            size_t feedSize = 0, size_t refuseFromPiece = SIZE_MAX) {
  // refuseFromPiece goes to KeepingSink; with 1, as in the refusal test, only the first piece's
  // bytes are expected to be kept.
  KeepingSink sink(refuseFromPiece);
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  Decoded result;
  if (feedSize == 0) {
    result.outcome = decoder->decode(cipher, bytes, body.size(), limit, &sink);
  } else {
    decoder->start(cipher, body.size(), limit);
    // The last feed takes what is left: a 40-byte body fed 17 at a time goes in as 17, 17 and 6
    // bytes.
    for (size_t at = 0; at < body.size(); at += feedSize) {
      decoder->feed(bytes + at, std::min(feedSize, body.size() - at), &sink);
    }
    result.outcome = decoder->finish();
  }
  result.plain = sink.kept;
  result.length = decoder->plainLength();
  result.status = decoder->streamStatus();
  // With no pieces at all, max_element would return end(), so the empty case is read as 0.
  result.largestPiece = sink.pieces.empty() ? 0 : *std::max_element(sink.pieces.begin(),
                                                                    sink.pieces.end());
  return result;
}

class ChunkDecoderTest : public ::testing::Test {
 protected:
  // The body of plain as a writer makes it: zlib's one-call stream, then the blob of that stream
  // under the fixture's cipher.
  std::string bodyOf(const std::string& plain) { return blobOf(&cipher_, zlibCompress(plain)); }
  XAES cipher_{kChunkTestKey};
  CHUNK_DECODER decoder_;
};

TEST_F(ChunkDecoderTest, BodiesDecodeWhateverTheFeedSize) {
  for (const ChunkTestPlain& c : chunkTestPlains()) {
    const std::string body = bodyOf(c.plain);
    for (size_t feed : {size_t{0}, size_t{1}, size_t{17}, size_t{4096}, size_t{1000003}}) {
      if (feed < 100 && c.plain.size() > 100000) continue;  // tiny feeds of a small body show it
      // One decoder for every body: nothing of one body reaches the next.
      Decoded d = run(&decoder_, &cipher_, body, kNoLimit, feed);
      EXPECT_EQ(d.outcome, CHUNK_DECODER::kDone) << c.what << " fed " << feed;
      EXPECT_TRUE(d.plain == c.plain) << c.what << " fed " << feed;
      EXPECT_EQ(d.length, c.plain.size()) << c.what;
      // However large the feed, the sink is never handed more than one working piece at a time.
      EXPECT_LE(d.largestPiece, CHUNK_DECODER::kPieceSize) << c.what;
    }
  }
}

TEST_F(ChunkDecoderTest, FailuresOfTheBody) {
  const std::string plain = chunkTestText(20000);
  const std::string stream = zlibCompress(plain);
  std::string flipped = blobOf(&cipher_, stream);
  // One bit flipped mid-blob is expected to surface as a broken stream (kStreamFailed), not as a
  // decryption failure.
  flipped[flipped.size() / 2] ^= 0x01;
  XAES other("1f1e0c6a5b3d2f4e7a9c0b1d3e5f7a8c9b0d2e4f6a8c0e2b4d6f8a0c2e4b6d8f");
  XAES invalid(std::string(64, 'g'));
  // Each case runs whole and in 7-byte feeds and must give the same outcome and streamStatus both
  // ways; a body under another key decrypts to bytes that only zlib rejects.
  const struct {
    const char* what;
    XAES* cipher;
    std::string body;
    Outcome outcome;
    int status;
  } cases[] = {
      {"under 16 bytes", &cipher_, "short", CHUNK_DECODER::kDecryptFailed, 1},
      {"invalid cipher", &invalid, bodyOf(plain), CHUNK_DECODER::kDecryptFailed, 1},
      {"empty stream", &cipher_, blobOf(&cipher_, ""), CHUNK_DECODER::kStreamFailed, 6},
      {"flipped byte", &cipher_, flipped, CHUNK_DECODER::kStreamFailed, 6},
      {"truncated stream", &cipher_, blobOf(&cipher_, stream.substr(0, stream.size() - 4)),
       CHUNK_DECODER::kStreamFailed, 6},
      {"another key", &other, bodyOf(plain), CHUNK_DECODER::kStreamFailed, 6},
      {"not zlib", &cipher_, blobOf(&cipher_, std::string(100, 'x')),
       CHUNK_DECODER::kStreamFailed, 6},
  };
  for (const auto& c : cases) {
    for (size_t feed : {size_t{0}, size_t{7}}) {
      Decoded d = run(&decoder_, c.cipher, c.body, kNoLimit, feed);
      EXPECT_EQ(d.outcome, c.outcome) << c.what;
      EXPECT_EQ(d.status, c.status) << c.what;
    }
  }
  // Bytes after the stream's end are ignored.
  Decoded d = run(&decoder_, &cipher_, blobOf(&cipher_, stream + "trailing"), kNoLimit);
  EXPECT_EQ(d.outcome, CHUNK_DECODER::kDone);
  EXPECT_EQ(d.plain, plain);
}

TEST_F(ChunkDecoderTest, TheLimitStopsTheStreamWithoutDecodingMore) {
  // 1,001,000 plain bytes over pieces of 262,144 take 4 pieces, so the limits below fall in the
  // first and the last piece.
  const std::string plain = std::string(1000000, 'a') + chunkTestText(1000);  // 4 pieces
  const std::string body = bodyOf(plain);
  Decoded exact = run(&decoder_, &cipher_, body, plain.size());
  EXPECT_EQ(exact.outcome, CHUNK_DECODER::kDone);
  EXPECT_EQ(exact.length, plain.size());
  // For each limit, the outcome is kTooLong, plainLength equals the limit, and the sink holds
  // exactly the first limit bytes.
  for (uint64_t limit : {uint64_t{0}, uint64_t{999}, uint64_t{plain.size() - 1}}) {
    Decoded d = run(&decoder_, &cipher_, body, limit);
    EXPECT_EQ(d.outcome, CHUNK_DECODER::kTooLong) << limit;
    EXPECT_EQ(d.length, limit);
    EXPECT_EQ(d.plain, plain.substr(0, limit));
  }
  // A stream too long and damaged further on is too long: decoding stopped.
  std::string stream = zlibCompress(plain);
  // The damage lies near the stream's end; with a limit of 1000, decoding stops long before it, so
  // the outcome is kTooLong rather than kStreamFailed.
  stream[stream.size() - 2] ^= 0x55;
  EXPECT_EQ(run(&decoder_, &cipher_, blobOf(&cipher_, stream), 1000).outcome,
            CHUNK_DECODER::kTooLong);
}

TEST_F(ChunkDecoderTest, ASinkRefusalComesAfterTheBodysOwnFailures) {
  const std::string plain = chunkTestText(2000000);
  // The sink refuses from its second piece on, yet decoding runs through the whole stream.
  Decoded refused = run(&decoder_, &cipher_, bodyOf(plain), kNoLimit, 0, 1);
  EXPECT_EQ(refused.outcome, CHUNK_DECODER::kSinkFailed);
  EXPECT_EQ(refused.length, plain.size());  // decoded to the end all the same
  EXPECT_EQ(refused.plain, plain.substr(0, refused.largestPiece));

  std::string stream = zlibCompress(plain);
  // With the sink refusing every piece, a truncated stream still reports kStreamFailed, and an
  // over-long one kTooLong, because a refusal counts only for a sound body.
  stream.resize(stream.size() - 10);
  EXPECT_EQ(run(&decoder_, &cipher_, blobOf(&cipher_, stream), kNoLimit, 0, 0).outcome,
            CHUNK_DECODER::kStreamFailed);
  EXPECT_EQ(run(&decoder_, &cipher_, bodyOf(plain), 1000, 0, 0).outcome, CHUNK_DECODER::kTooLong);
}

// A sink that lends room of roomSize bytes on every second request (every
// request when alternate is false), so that bodies are made partly in place
// and partly in pieces.
class LendingSink : public CHUNK_SINK {
 public:
  LendingSink(size_t roomSize, bool alternate) : room_(roomSize, '\0'), alternate_(alternate) {}
  bool put(const unsigned char* bytes, size_t n) override {
    kept.append(reinterpret_cast<const char*>(bytes), n);
    ++pieces;
    return true;
  }
  unsigned char* room(size_t* n) override {
    // With alternate, lending_ flips on each request (lend, withhold, lend, ...); without it,
    // every request lends.
    lending_ = !alternate_ || !lending_;
    *n = lending_ ? room_.size() : 0;
    return lending_ ? reinterpret_cast<unsigned char*>(&room_[0]) : nullptr;
  }
  // The decoder reports how many bytes it wrote into the room; they are copied from the room's
  // start.
  void took(size_t n) override {
    EXPECT_LE(n, room_.size());
    kept.append(room_, 0, n);
    ++inPlace;
  }
  // The room as the decoder left it.
  const std::string& lent() const { return room_; }
  std::string kept;
  int pieces = 0;
  int inPlace = 0;

 private:
  std::string room_;
  bool alternate_;
  bool lending_ = false;
};

TEST_F(ChunkDecoderTest, ASinkThatLendsRoomGetsTheSameBytesInPlace) {
  const std::string plain = std::string(700000, 'a') + chunkTestText(300000);
  const std::string body = bodyOf(plain);
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  // The room sizes are 1 byte, an odd size, one byte over a piece, exactly the plain size, and
  // more than the plain size.
  for (size_t roomSize : {size_t{1}, size_t{4093}, CHUNK_DECODER::kPieceSize + 1, plain.size(),
                          plain.size() + 100}) {
    for (bool alternate : {false, true}) {
      for (uint64_t limit : {kNoLimit, uint64_t{plain.size() - 1}, uint64_t{5000}}) {
        LendingSink sink(roomSize, alternate);
        const Outcome outcome = decoder_.decode(&cipher_, bytes, body.size(), limit, &sink);
        // The sink must end with min(limit, plain size) bytes: for limit 5000, the first 5000.
        const size_t want = std::min<uint64_t>(limit, plain.size());
        const std::string what = "room " + std::to_string(roomSize) +
                                 (alternate ? " every second time" : "") + ", limit " +
                                 std::to_string(limit);
        EXPECT_EQ(outcome, limit < plain.size() ? CHUNK_DECODER::kTooLong : CHUNK_DECODER::kDone)
            << what;
        EXPECT_EQ(decoder_.plainLength(), want) << what;
        EXPECT_TRUE(sink.kept == plain.substr(0, want)) << what;
        // Without alternation, every byte must arrive through took and none through put.
        EXPECT_GT(sink.inPlace, 0) << what;
        if (!alternate) {
          EXPECT_EQ(sink.pieces, 0) << what;
        }
      }
    }
  }
}

TEST_F(ChunkDecoderTest, RoomLentInPlaceIsFilledNoFurtherThanTheFirstBytePastTheLimit) {
  // A tiny body of a long run, into a sink lending room for all of it: the
  // stream stops at the first byte past the limit, the rest of the room
  // stays as it was.
  const std::string plain(2000000, 'a');
  const std::string body = bodyOf(plain);
  for (uint64_t limit : {uint64_t{0}, uint64_t{10}, uint64_t{300000}}) {
    // The room starts as all '\0', so the first byte that is not 'a' shows where the decoder
    // stopped writing.
    LendingSink sink(plain.size(), false);
    EXPECT_EQ(decoder_.decode(&cipher_, reinterpret_cast<const unsigned char*>(body.data()),
                              body.size(), limit, &sink),
              CHUNK_DECODER::kTooLong)
        << limit;
    EXPECT_EQ(sink.kept, plain.substr(0, limit)) << limit;
    const std::string& room = sink.lent();
    // The decoder writes limit + 1 bytes into the room but hands only limit of them to the sink:
    // for limit 10, the room holds 11 'a's and then '\0'.
    EXPECT_EQ(room.find_first_not_of('a'), limit + 1) << limit;
  }
}

TEST_F(ChunkDecoderTest, ABodyNotFedToItsEndIsAFailedDecryption) {
  const std::string body = bodyOf(chunkTestText(5000));
  KeepingSink sink;
  decoder_.start(&cipher_, body.size(), kNoLimit);
  decoder_.feed(reinterpret_cast<const unsigned char*>(body.data()), body.size() - 1, &sink);
  // The cipher's stolen tail sits at the body's end, so a body one byte short cannot be decrypted
  // at all.
  EXPECT_EQ(decoder_.finish(), CHUNK_DECODER::kDecryptFailed);
}

// With no memory left: decoders that reserved (the streaming one, and the
// whole-body one for bodies up to the size it reserved for) decode long
// bodies into a buffer made beforehand; a fresh decoder cannot. The exit
// status says which did not do as it should.
[[noreturn]] void decodeWithoutMemory() {
  XAES cipher(kChunkTestKey);
  const std::string text = chunkTestText(3000000, 5);
  const std::string run(2000000, 'a');
  const std::string textBody = blobOf(&cipher, zlibCompress(text));
  const std::string runBody = blobOf(&cipher, zlibCompress(run));
  const auto bytes = [](const std::string& body) {
    return reinterpret_cast<const unsigned char*>(body.data());
  };
  FixedSink textSink(text.size());
  FixedSink runSink(run.size());
  FixedSink freshSink(text.size());
  std::string whole(text.size(), '\0');
  CHUNK_DECODER reserved;
  CHUNK_WHOLE_DECODER wholeReserved;
  CHUNK_DECODER fresh;
  // Both reservations are made before memory is taken; exit 3 means they themselves failed.
  if (!reserved.reserve() || !wholeReserved.reserve(textBody.size())) std::_Exit(3);
  takeEveryByte();
  // The same reserved decoder opens two bodies in a row, so resetting it for the second body must
  // not allocate either.
  if (reserved.decode(&cipher, bytes(textBody), textBody.size(), text.size(), &textSink) !=
          CHUNK_DECODER::kDone ||
      !textSink.holds(text) ||
      reserved.decode(&cipher, bytes(runBody), runBody.size(), run.size(), &runSink) !=
          CHUNK_DECODER::kDone ||
      !runSink.holds(run)) {
    std::_Exit(4);
  }
  if (!wholeReserved.decode(&cipher, bytes(textBody), textBody.size(),
                            reinterpret_cast<unsigned char*>(&whole[0]), whole.size()) ||
      whole != text) {
    std::_Exit(5);
  }
  // The fresh decoder makes its zlib state on its first body, which now fails as a stream failure
  // with status kNoMemory.
  if (fresh.decode(&cipher, bytes(textBody), textBody.size(), text.size(), &freshSink) !=
          CHUNK_DECODER::kStreamFailed ||
      fresh.streamStatus() != KIPPER::kNoMemory) {
    std::_Exit(6);
  }
  std::_Exit(0);
}

TEST(ChunkDecoderMemoryTest, ReservedDecodersNeedNoMemoryForTheirBodies) {
  if (test_address_space::kSanitized) GTEST_SKIP() << test_address_space::kSanitizedReason;
  // EXPECT_EXIT runs decodeWithoutMemory in a child process, so exhausting memory there leaves the
  // other tests untouched; only exit 0 passes, and codes 3 to 6 name the step that went wrong.
  EXPECT_EXIT(decodeWithoutMemory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
