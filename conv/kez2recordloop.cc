#include "kez2recordloop.h"

#include <memory>

#include "kez2base.h"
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
