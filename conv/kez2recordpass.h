// Kez2RecordPass: what a writer does with each record of a pass over the
// input (its line of output, its measures), in a form that the read-ahead's
// workers (Kez2ReadAhead) can do it in too, so that the converter's thread
// is left only to put the bytes they made into the file, in input order.
//
// The writer makes the converter's pass, which uses on the converter's
// thread the records that reach it there and writes into the writer's file
// (output()). forWorker() makes a pass of the same work for each worker,
// which uses the records that worker reads, writes into the memory of
// their block (take's `out`) and gathers what the pass gathers over the
// records (measures, the kinds of values seen) apart, for the converter's
// pass to merge. A worker's bytes of a record reach output() whole, and
// tookWorked() then does what take() does once a record's bytes are out
// (it ends the pass, or throws, where the file failed). Whatever a pass
// gathers must come out the same merged in any order (a maximum, a sum):
// the records it covers are used partly here and partly on the workers. A
// block's gathering is merged as the converter comes to the block: a pass
// that ends early (take() false) has had the records after its last one
// in that block gathered too, and a later run of it gathers them again, so
// such a pass gathers only what the same records gathered twice leave the
// same (a maximum, the kinds seen), or nothing.
//
// take() must make the same bytes and reports of a record on any thread,
// from the record alone. A record whose take() throws on a worker (other
// than for memory) is used again on the converter's thread, where it
// throws as it would have on one thread: a pass whose take() may throw so
// gathers nothing. One that finds no memory on a worker has that worker's
// block, and what its pass gathered over it, read again by the converter.
//
// Ownership: the writer owns the converter's pass; the read-ahead owns the
// workers' passes. Threads: each pass belongs to one thread; gathered()
// hands its state over with the block it covers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Kez2OutputBuffer;
class Kez2RecordText;
class ROSETTA;

class Kez2RecordPass {
 public:
  // What a worker's pass gathered over some records.
  class Gathered {
   public:
    virtual ~Gathered() = default;
  };

  virtual ~Kez2RecordPass() = default;

  // A pass of the same work for a worker thread; null when the records of
  // this pass are used on the converter's thread only.
  virtual std::unique_ptr<Kez2RecordPass> forWorker() const { return nullptr; }

  // Uses one record: its bytes, when the pass makes any, into out (output()
  // on the converter's thread, the memory of a block on a worker). False
  // ends the pass after it. What it throws ends the pass there.
  virtual bool take(const ROSETTA& record, const Kez2RecordText& placed, Kez2OutputBuffer* out) = 0;
  // A worker's pass: what the converter's pass needs to know of a record
  // taken, should its bytes meet a failed file (the fixed-width formats'
  // failure names the record's first member); empty for most.
  virtual std::string note(const ROSETTA&) const { return std::string(); }

  // The converter's pass: where its bytes go; null when it makes none.
  virtual Kez2OutputBuffer* output() = 0;
  // The converter's pass, once a worker's bytes of a record have been put
  // into output() from position `start` on: false ends the pass after it;
  // throws what take() would have thrown once its bytes were out.
  virtual bool tookWorked(const std::string& note, int64_t start) = 0;

  // A worker's pass: what it has gathered since it was last asked, which
  // it then forgets; null when it gathers nothing.
  virtual std::unique_ptr<Gathered> gathered() { return nullptr; }
  // The converter's pass: adds what a worker's pass gathered.
  virtual void merge(Gathered&) {}
};
