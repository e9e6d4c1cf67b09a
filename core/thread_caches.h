// THREAD_CACHES: what a thread keeps for itself from one use to the next
// (the tree reader's work text and name index, the sort's buffer, the spare
// member lists, the members' free lists), given back when the thread ends.
//
// A C++ thread_local whose type has a destructor is registered with the C
// library the first time a thread touches it, and that registration
// allocates: when the memory has run short by then (a run under `ulimit -v`
// that has taken its big buffers), the C library aborts the process. So the
// suite keeps such caches in thread-locals of plain data (pointers and
// counts, constant-initialised, needing no destructor), and one clean-up per
// thread gives back what they point to. The clean-up is armed through a key
// of the thread library, which costs no allocation for the first keys of a
// process; where arming fails all the same, the thread keeps nothing and
// works on, each use making its cache afresh.
//
// Each kind of cache registers its release once, during static
// initialisation (Registration). When a thread that armed its clean-up
// ends, every release runs on that thread, in registration order, after
// the thread's C++ thread-local destructors; from then on arm() refuses,
// so nothing is kept again on that thread. The process's main thread is
// never cleaned up: its caches end with the process.
//
// Ownership: each module owns its caches and gives them back in its release;
// this module owns only the key and the table of releases.
#pragma once

namespace THREAD_CACHES {

typedef void (*Release)();

// Registers a release for every thread's end. Only from a static
// initialiser (one thread, before main); a table of a few entries.
struct Registration {
  explicit Registration(Release release);
};

// Arms the calling thread's clean-up, unless armed already: true when the
// thread may keep caches; false when the clean-up cannot be armed, or has
// run (or is running) on this thread.
bool arm();

}  // namespace THREAD_CACHES
