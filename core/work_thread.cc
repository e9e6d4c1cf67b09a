#include "work_thread.h"

#include <new>

#include "staged_cleanup.h"

WORK_THREAD::~WORK_THREAD() { join(); }

bool WORK_THREAD::start(std::function<void()> body) {
  if (running_) return false;
  body_ = std::move(body);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attributes, kStackSize) == 0;
  bool started = false;
  if (sized) {
    // The thread inherits the mask: the clean-up handler never runs on it.
    staged_cleanup::SignalBlock block;
    started = pthread_create(&thread_, &attributes, run, this) == 0;
  }
  pthread_attr_destroy(&attributes);
  running_ = started;
  if (!started) body_ = nullptr;
  return started;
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
