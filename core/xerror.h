// XERROR: the validity and error base of the library's objects.
//
// An object derived from XERROR reports failure without exceptions: it
// becomes invalid, keeps every error message it was given (oldest first)
// and separately collects caveats, warnings that leave it valid. The object
// owns both lists. Two process-wide statics let a program watch or escalate
// errors: a callback that sees every error as it is recorded, and a switch
// that turns every error into a thrown std::string.
#pragma once

#include <string>
#include <vector>

typedef void (*XERROR_CALLBACK)(std::string creatorName, std::string message);

class XERROR {
 public:
  XERROR();
  explicit XERROR(std::string creatorName);
  virtual ~XERROR();

  virtual bool isValid() const;
  virtual bool hasCaveats() const;
  virtual int getNErrors() const;
  virtual int getNCaveats() const;
  virtual std::string getLastError() const;
  virtual std::string getLastCaveat() const;
  // Records the error; calls the callback, then throws when the switch is on.
  // Const so that const operations of derived classes can record failures.
  virtual void setInvalid(std::string message) const;
  // Records a warning: never changes validity, calls nothing, throws nothing.
  virtual void setCaveat(std::string message) const;
  virtual void setValid();

  void resetXError();
  const std::vector<std::string>* getErrorsPtr() const { return &errors_; }
  const std::vector<std::string>* getCaveatsPtr() const { return &caveats_; }
  std::string getCreatorName() const { return creator_name_; }

  static void setErrorCallBack(XERROR_CALLBACK callback);
  static void useExceptions(bool on);
  static bool usingExceptions();
  static std::string translateErrno(int errnoValue);

  static XERROR_CALLBACK errorCallBack;
  // The calling thread's callback in place of errorCallBack, when set: for a
  // thread whose errors another thread reports.
  static thread_local XERROR_CALLBACK threadCallBack;
  static bool use_exceptions;

 private:
  std::string creator_name_;
  mutable bool valid_;
  mutable std::vector<std::string> errors_;
  mutable std::vector<std::string> caveats_;
};
