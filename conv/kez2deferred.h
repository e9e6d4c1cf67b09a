// Kez2DeferredReports: the reports that reading one record makes (tree
// errors and warnings, errors of the error base), held back while the record
// is read on a read-ahead worker and made on the converter's thread when the
// record is handed out.
//
// The converter's tree handlers (KEZ2BASE::rosettaErrorHandler and
// rosettaWarningHandler) and the program's error base callback print, make
// the converter invalid and add caveats: done on a worker, that would print
// out of order and touch the converter from two threads. While a Capture
// lives on a thread, the tree handlers add the report here instead (and
// return true, as they do), and so does the Capture's own callback for the
// thread's errors of the error base (XERROR::threadCallBack). replay() then
// makes them, oldest first, on the thread that hands the record out, which
// is where the one-thread reader would have made them.
//
// Threads: a Capture and the reports it fills belong to the thread that
// made the Capture until it ends; the reports then pass, with their record,
// to the converter's thread, which replays them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "xerror.h"

class Kez2DeferredReports {
 public:
  enum Kind { ROSETTA_ERROR, ROSETTA_WARNING, XERROR_ERROR };

  // Makes this thread's converter handlers report into reports until it
  // goes; captures nest (the innermost one takes the reports).
  class Capture {
   public:
    explicit Capture(Kez2DeferredReports* reports);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

   private:
    Kez2DeferredReports* previous_;
    XERROR_CALLBACK previous_callback_;
  };

  // This thread's capture, or null: the handlers act at once.
  static Kez2DeferredReports* active();

  void add(Kind kind, int code, std::string creator, std::string message);
  bool empty() const { return reports_.empty(); }
  size_t size() const { return reports_.size(); }
  // Forgets the reports after the first `count`.
  void cutTo(size_t count) {
    if (count < reports_.size()) reports_.resize(count);
  }
  // Makes every report through the handlers, oldest first, and forgets them.
  // A tree report reaches its handler without the reporting tree, which
  // does not outlive the read (the converter's handlers do not look at it).
  void replay();

 private:
  struct Report {
    Kind kind;
    int code;
    std::string creator;  // of an error base report
    std::string message;
  };
  std::vector<Report> reports_;
};
