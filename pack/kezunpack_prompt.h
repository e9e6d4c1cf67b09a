// kezunpack_prompt: the questions kez_unpack asks on standard input for
// what its command line lacks, each answered by one white-space-delimited
// word.
//
// The key is a secret. Typed at a terminal it is not shown: the terminal's
// echo is off while the answer is read, as for any password, and only the
// line end is still echoed, so that what follows starts on a line of its
// own. The terminal gets its settings back however the reading ends: with
// the answer, at the end of input, through an exception, or by a signal
// that ends the process (INT, TERM, HUP, QUIT, PIPE; each is then raised
// again, unless it was ignored from the start). From a pipe or a file the
// answer is read as it comes, and nothing is changed.
//
// State: whether standard input has been given up (below), for the rest
// of the process; one thread asks.
#pragma once

#include "secret_text.h"

namespace KEZPACK {

// An answer is held in a buffer of this many bytes: a longer word is read
// to its end and then refused as an empty answer (cut short it could name
// another file, and left in the input its tail would become the next
// answer). The end of input gives an empty answer too.
constexpr size_t kAnswerBuffer = 5000;
// The most one answer reads of standard input, the white space before its
// word included. Input that gives no whole word within it (an endless
// stream, /dev/zero) is given up: that answer and every later one are
// empty.
constexpr size_t kAnswerInputLimit = 1 << 20;

// Prints the prompt and reads the answer; secret: one not to be shown
// while it is typed. Held as a secret from its first byte, as it may be
// the key.
SECRET_TEXT ask(const char* prompt, bool secret);

}  // namespace KEZPACK
