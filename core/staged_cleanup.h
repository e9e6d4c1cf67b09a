// staged_cleanup: the record of every staged temporary not yet published,
// and the signal handler that removes them all when a signal ends the run.
//
// A run may stage several outputs at once (a converter's data files, a
// field list), so the record is a list: each StagedFile links its own
// Record while its temporary exists. The handler walks the list, closes the
// descriptor of each temporary still open and then removes its name (an SMB
// share refuses to remove an open file, and may answer EBUSY a moment after
// the close: name_removal.h), then lets the signal end the process as it
// would have without a handler.
//
// Race freedom: a temporary and its record come and go together. Whoever
// creates, publishes or removes a temporary does so inside a SignalBlock,
// which holds the clean-up signals back until the file and the list agree,
// so the handler never meets a half-linked record, a temporary that exists
// but is not listed, or a listed name that now belongs to a published file.
//
// Ownership: a Record belongs to its StagedFile; the list only links it.
// The path it points to is the StagedFile's and stays unchanged while the
// record is linked; so does the descriptor, the file's while it is open
// (-1 once it is closed), which changes only inside a SignalBlock. Everything here is for the program's own thread: the
// record is changed there only, and the handler must run there only, where
// a SignalBlock can hold it back. So every other thread of a program
// (workers, readers, digest threads) is started inside a SignalBlock and
// keeps the clean-up signals blocked for its whole life; the kernel then
// delivers them to the program's thread.
#pragma once

#include <csignal>

namespace staged_cleanup {

struct Record {
  const char* path = nullptr;
  int descriptor = -1;
  Record* previous = nullptr;
  Record* next = nullptr;
  bool linked = false;
};

// Holds back the clean-up signals for its lifetime; one that arrives
// meanwhile is delivered when the block ends.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

// Both inside a SignalBlock. link takes a record that is not linked,
// unlink one that is (unlinking one that is not does nothing).
void link(Record* record);
void unlink(Record* record);

// Installs the handler for INT, TERM, HUP, QUIT and PIPE, each unless it was
// ignored when the program started (so that nohup and a caller's choice to
// ignore a signal hold), and ignores SIGXFSZ, so that a write past the file
// size limit fails with EFBIG and the run reports it as a failed write.
void install();

}  // namespace staged_cleanup
