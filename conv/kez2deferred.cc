/*
 * Routes the reports made while a record is read into a per-thread holder, then makes them later
 * through the converter's handlers. Capture swaps the thread-local pointer and XERROR's thread
 * callback and restores both on destruction, so captures nest. replay empties the holder and makes
 * each report in order.
 */
#include "kez2deferred.h"

#include <utility>

#include "kez2base.h"
#include "xerror.h"

namespace {
thread_local Kez2DeferredReports* t_active = nullptr;

// Installed only while a Capture lives on this thread, so t_active is set; error base reports are
// held with code 0.
void holdError(std::string creatorName, std::string message) {
  t_active->add(Kez2DeferredReports::XERROR_ERROR, 0, std::move(creatorName), std::move(message));
}
}  // namespace

Kez2DeferredReports::Capture::Capture(Kez2DeferredReports* reports)
    : previous_(t_active), previous_callback_(XERROR::threadCallBack) {
  t_active = reports;
  XERROR::threadCallBack = holdError;
}

Kez2DeferredReports::Capture::~Capture() {
  t_active = previous_;
  XERROR::threadCallBack = previous_callback_;
}

Kez2DeferredReports* Kez2DeferredReports::active() { return t_active; }

void Kez2DeferredReports::add(Kind kind, int code, std::string creator, std::string message) {
  reports_.push_back(Report{kind, code, std::move(creator), std::move(message)});
}

void Kez2DeferredReports::replay() {
  std::vector<Report> reports;
  // The held list is emptied before any handler runs, and the loop walks its own copy.
  reports.swap(reports_);
  for (Report& report : reports) {
    switch (report.kind) {
      case ROSETTA_ERROR:
        KEZ2BASE::rosettaErrorHandler(nullptr, report.code, std::move(report.message));
        break;
      case ROSETTA_WARNING:
        KEZ2BASE::rosettaWarningHandler(nullptr, report.code, std::move(report.message));
        break;
      case XERROR_ERROR:
        if (XERROR::errorCallBack != nullptr) {
          XERROR::errorCallBack(std::move(report.creator), std::move(report.message));
        }
        break;
    }
  }
}
