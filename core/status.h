// Status: what a step of the suite's work came to, as a value a function
// returns: success, or a failure of one of the kinds that callers act on
// differently, with the text that is printed for it.
//
//   kNoMemory  memory could not be had; the input may be sound, and the step
//              may succeed with less work at once (a threaded run hands the
//              chunk back to be worked alone)
//   kIoError   reading or writing a file or stream failed; errorNumber()
//              holds the errno that said why, 0 where none was given
//   kDamaged   the input is corrupt or not what it claims to be: a failed
//              decryption, a stream that does not uncompress, a size that
//              does not match
//   kOther     any other failure, which no caller acts on apart: a key the
//              cipher will not take, a length past what a layout can say, a
//              library's own fault
//
// The code is for deciding and the text for printing: no caller looks into
// the text to tell failures apart, and the text is the programs' message,
// printed as it is, byte for byte. An ok Status has the empty text.
//
// XERROR (xerror.h) stays the validity base of the library's objects, which
// record their messages; a Status is what one call reports to its caller.
// A Status owns its text; copies are independent and may go to another
// thread. An ok Status holds no memory, and a short failure text fits
// std::string's own bytes, so reporting "out of memory" allocates nothing.
#pragma once

#include <string>
#include <utility>

class Status {
 public:
  enum Code { kOk, kNoMemory, kIoError, kDamaged, kOther };

  // Success.
  Status() = default;

  static Status noMemory(std::string text) { return Status(kNoMemory, std::move(text), 0); }
  static Status ioError(std::string text, int errorNumber) {
    return Status(kIoError, std::move(text), errorNumber);
  }
  static Status damaged(std::string text) { return Status(kDamaged, std::move(text), 0); }
  static Status other(std::string text) { return Status(kOther, std::move(text), 0); }

  bool ok() const { return code_ == kOk; }
  bool isNoMemory() const { return code_ == kNoMemory; }
  bool isIoError() const { return code_ == kIoError; }
  bool isDamaged() const { return code_ == kDamaged; }
  Code code() const { return code_; }

  // The errno of an I/O failure; 0 for every other Status.
  int errorNumber() const { return error_number_; }
  // What is printed for the failure; empty when ok.
  const std::string& text() const { return text_; }

  // The same failure with prefix put before its text, for a caller that
  // says which step met it ("failed to decrypt data - " ...). An ok Status
  // stays ok and text-free.
  Status prefixed(const std::string& prefix) const {
    if (ok()) return *this;
    return Status(code_, prefix + text_, error_number_);
  }

 private:
  Status(Code code, std::string text, int errorNumber)
      : code_(code), error_number_(errorNumber), text_(std::move(text)) {}

  Code code_ = kOk;
  int error_number_ = 0;
  std::string text_;
};
