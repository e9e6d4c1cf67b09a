#include "work_thread.h"

#include "staged_cleanup.h"
#include "worker_memory.h"

WORK_THREAD::~WORK_THREAD() { join(); }

bool WORK_THREAD::start(std::function<void()> body) {
  if (running_) return false;
  if (WORKER_MEMORY::freeAddressSpace() < kStackSize + kGuardSize + kFreeBeside) return false;
  body_ = std::move(body);
  bool created = false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    if (pthread_attr_setstacksize(&attributes, kStackSize) == 0) {
      // The thread inherits the mask: the clean-up handler never runs on it.
      staged_cleanup::SignalBlock block;
      created = pthread_create(&thread_, &attributes, run, this) == 0;
    }
    pthread_attr_destroy(&attributes);
  }
  if (!created) {
    body_ = nullptr;
    return false;
  }
  running_ = true;
  return true;
}

void WORK_THREAD::join() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
  body_ = nullptr;
}

void* WORK_THREAD::run(void* self) {
  static_cast<WORK_THREAD*>(self)->body_();
  return nullptr;
}
