#include "kez2recordloop.h"

#include <memory>

#include "kez2base.h"
#include "kez2output_buffer.h"
#include "kez2recordpass.h"
#include "rosetta.h"

Kez2RecordLoop::Kez2RecordLoop(KEZ2BASE& source)
    : source_(source), placed_(source.getColumns()) {}

int Kez2RecordLoop::run(const Use& use) {
  int used = 0;
  bool more = true;
  while (more) {
    // Owned here, so that a callback that throws still has it deleted.
    std::unique_ptr<ROSETTA> record(source_.getInputData());
    if (record == nullptr) break;
    ++used;
    placed_.load(record.get(), source_.readsAhead());
    more = use(*record, placed_);
    placed_.load(nullptr);
    record.reset();
    source_.counterIncrement();
  }
  return used;
}

int Kez2RecordLoop::run(Kez2RecordPass& pass) {
  // However the loop ends, the workers stop using records for the pass: a
  // throw out of the loop stops them on the way (what the stopping reports
  // then would only hide what was thrown).
  struct EndPass {
    KEZ2BASE& source;
    bool ended = false;
    ~EndPass() {
      if (ended) return;
      try {
        source.endRecordPass();
      } catch (...) {
      }
    }
  } end_pass{source_};
  int used = 0;
  bool more = true;
  KEZ2BASE::Worked worked;
  while (more) {
    std::unique_ptr<ROSETTA> record(source_.getInputData(&pass, &worked));
    if (record != nullptr) {
      ++used;
      placed_.load(record.get(), source_.readsAhead());
      more = pass.take(*record, placed_, pass.output());
      placed_.load(nullptr);
      record.reset();
    } else if (worked.taken) {
      ++used;
      Kez2OutputBuffer* out = pass.output();
      const int64_t start = out != nullptr ? out->position() : 0;
      if (out != nullptr) out->put(worked.bytes, worked.size);
      more = pass.tookWorked(worked.note, start);
    } else {
      break;
    }
    source_.counterIncrement();
  }
  end_pass.ended = true;
  source_.endRecordPass();
  return used;
}
