// ownProgramFile: the file of the running program, for the checks a
// program makes of itself (kez_md5's self-test, the download programs'
// report).
//
// A program started along the search path gets its bare name as its
// invocation name, which names no file in the working folder, so the
// invocation name alone does not lead back to the program there. A plain
// function of the invocation name and the process.
#pragma once

#include <string>

// An invocation name that holds a "/" is a path, used as given. For a bare
// name: the file the kernel started (/proc/self/exe), or, where /proc
// cannot tell, the first executable regular file of that name along PATH,
// as the shell's search found it (an empty entry being the working
// folder); the name itself when neither finds one, so that opening it
// fails as it would have.
std::string ownProgramFile(const std::string& invocation);
