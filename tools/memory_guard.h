// How the download programs end when memory runs out (an address-space
// limit such as `ulimit -v` on a shared server): with "Out of memory" and
// exit status 1, never an abort.
//
// Every lack of memory that the code does not answer itself throws
// std::bad_alloc, and the programs catch it: an attempt at a part fails
// (the next server may send less), a download ends with its closing line,
// and guardMemory catches the rest. That holds only while the C++ runtime
// can still throw, for which it sets aside a small reserve when the process
// starts, and only once static initialisation is done, where nothing
// catches; and a library that fails for want of memory may say something
// else (the cipher library's set-up on first use, failing, reads as a key
// that cannot be used). So before the program's own static objects are
// made, the process makes sure that it has the room to start
// (STARTUP_MEMORY, the same address space the other programs ask for; a download
// needs more, the block a reply is received into alone about as much) and
// otherwise ends at once, before its banner, with "\nOut of memory\n" and
// status 1.
#pragma once

#include <cstddef>

namespace DOWNLOAD_TOOL {

// Runs the program; a std::bad_alloc that escapes it prints the
// out-of-memory text and gives the exit status 1.
int guardMemory(int (*program)(int argc, char** argv), int argc, char** argv);

}  // namespace DOWNLOAD_TOOL
