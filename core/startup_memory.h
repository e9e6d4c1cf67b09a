// STARTUP_MEMORY: a program's check, before its own static objects are made,
// that the process has the address space to start at all.
//
// Under an address-space limit (`ulimit -v`) that leaves the shared
// libraries loaded and little more, the C++ runtime may have found no
// memory for the reserve it sets aside, when it starts, for throwing
// exceptions: every std::bad_alloc then ends the process in std::terminate,
// an abort, wherever it is caught. Static initialisation has nothing to
// catch it anyway. So each program states STARTUP_MEMORY_CHECK(text) once,
// which defines a function that runs before every static constructor of the
// program (GCC's __attribute__((constructor(101))): after those of the
// shared libraries, the C++ runtime's included); without the address space
// the process ends there, before its banner, with the program's
// out-of-memory text and status 1.
#pragma once

#include <cstddef>

namespace STARTUP_MEMORY {

// The address space a program asks for: more than the runtime's reserve
// for exceptions, everything made before main and the libraries' set-up
// together, and less than any run of a program does its work with.
constexpr size_t kBytes = size_t{1} << 20;

// Returns when bytes of address space can be mapped (and given back at
// once); otherwise writes text to standard output, where nothing is
// buffered yet, and ends the process with status 1.
void require(size_t bytes, const char* text);

}  // namespace STARTUP_MEMORY

// The program's check, text its out-of-memory text; once per program.
#define STARTUP_MEMORY_CHECK(text)                                             \
  __attribute__((constructor(101))) static void requireStartupMemory() {       \
    STARTUP_MEMORY::require(STARTUP_MEMORY::kBytes, text);                     \
  }
