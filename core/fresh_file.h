// createFreshFile: a file written in place under a name in a directory that
// others may write to too (a log, a debug dump), opened without ever
// following what already stands at the name.
//
// Whatever entry the name holds, a symbolic link or another name of some
// file included, is removed (what it leads to is left as it is), and the
// file is created anew and exclusively without following a link, so a link
// planted again meanwhile makes the open fail instead of redirecting it.
// The stream belongs to the caller (fclose).
#pragma once

#include <cstdio>
#include <string>

#include "output_mode.h"

// The new file for writing, with the mode and group of the regular file it
// replaces (OutputMode), else 0666 less the umask, and no permission bit
// that sourceBits (those of the file it reports on) lacks; null when the
// old entry cannot be removed or the file cannot be created.
FILE* createFreshFile(const std::string& name, mode_t sourceBits = kNoSource);
