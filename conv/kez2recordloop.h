// Kez2RecordLoop: the one loop in which a writer takes the participant
// records of a pass over the input.
//
// It pulls each record from the converter until the data end, places the
// record's members by the converter's selected columns (one walk over the
// record instead of a search per column), hands record and placement to the
// format's part, deletes the record and counts it on the converter's
// progress counter. Whatever is particular to a format (measuring, a
// fixed-width line, a separated line) is the callback, or the pass
// (Kez2RecordPass): the read-ahead's workers may then do the pass's work on
// the records they read, and the loop puts the bytes they made into the
// pass's output, in input order, record by record as the pass would have.
//
// The loop borrows the converter and the pass; each record lives only
// while the callback runs, and the placement is valid only as long.
#pragma once

#include <functional>

#include "kez2recordtext.h"

class KEZ2BASE;
class Kez2RecordPass;
class ROSETTA;

class Kez2RecordLoop {
 public:
  // The format's part for one record; false ends the pass after it (a
  // failed stream, say) without pulling a further record.
  using Use = std::function<bool(const ROSETTA& record, const Kez2RecordText& placed)>;

  explicit Kez2RecordLoop(KEZ2BASE& source);

  // One pass over the records that remain; returns how many were used. What
  // `use` throws leaves run: its record is deleted but not counted, and a
  // later run goes on with the next record.
  int run(const Use& use);
  // The same with a pass, whose work the read-ahead's workers may do.
  int run(Kez2RecordPass& pass);

 private:
  KEZ2BASE& source_;
  Kez2RecordText placed_;
};
