#include "staged_cleanup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "name_removal.h"

namespace staged_cleanup {

namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The list head; changed only inside a SignalBlock, read by the handler.
Record* volatile g_first = nullptr;

sigset_t cleanupSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kCleanupSignals) sigaddset(&set, signalNumber);
  return set;
}

// Only async-signal-safe calls: close, unlink, nanosleep, sigaction, raise.
// The signal stays blocked while the handler runs, so the raise takes
// effect when it returns, with the default action restored: the process
// ends as the signal demands, and its parent sees which signal it was.
void removeTemporariesAndDie(int signalNumber) {
  // The handler returns before the signal ends the process: what it was
  // interrupted in must find errno as it left it.
  const int savedErrno = errno;
  for (Record* record = g_first; record != nullptr; record = record->next) {
    if (record->descriptor >= 0) ::close(record->descriptor);
    removeName(record->path);
  }
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signalNumber, &fallback, nullptr);
  raise(signalNumber);
  errno = savedErrno;
}

}  // namespace

SignalBlock::SignalBlock() {
  const sigset_t set = cleanupSignalSet();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void link(Record* record) {
  if (record->linked) return;
  record->previous = nullptr;
  record->next = g_first;
  if (g_first != nullptr) g_first->previous = record;
  record->linked = true;
  g_first = record;
}

void unlink(Record* record) {
  if (!record->linked) return;
  if (record->previous != nullptr) {
    record->previous->next = record->next;
  } else {
    g_first = record->next;
  }
  if (record->next != nullptr) record->next->previous = record->previous;
  record->previous = nullptr;
  record->next = nullptr;
  record->linked = false;
}

void install() {
  for (int signalNumber : kCleanupSignals) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporariesAndDie;
    // A second clean-up signal waits until the first has done its work.
    action.sa_mask = cleanupSignalSet();
    sigaction(signalNumber, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace staged_cleanup
