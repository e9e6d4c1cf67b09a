// removeName: unlink, waiting out a share that is still busy with the file.
//
// An SMB share completes a close after the call returns, and refuses to
// remove a file that is still open (EBUSY): an unlink right after a close
// can fail for some milliseconds. Each name that publishing removes (a
// temporary, a kept earlier file, a second name) is removed through here,
// which tries again a bounded number of times, over about a second, while
// the answer is EBUSY. Only unlink and nanosleep: safe in a signal handler.
#pragma once

// True when the name is gone (or was not there); false, with errno set,
// when it could not be removed.
bool removeName(const char* path);
