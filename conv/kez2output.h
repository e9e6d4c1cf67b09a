// Kez2Output: the base of the file writers of the SAS, Stata and R formats.
//
// A writer names its files after an output base, keeps the list of output
// columns (Kez2Field), guards the order of the writing steps with a small
// stage machine and writes single values by their tree type: dates and
// times in fixed text forms, texts with their runs of white space collapsed.
// It also holds what the scripts of these formats share: the header comment,
// the names under which a script refers to its files, today's date.
//
// Failures are thrown: std::logic_error for a step taken out of order,
// std::runtime_error for file trouble. The formats run each step through
// runStep, which turns what it throws into the step's result text.
//
// Stages: 0 new; start() -> 1 (at least one field); the first record -> 2;
// finish() -> 3 (at least one record written).
//
// Files: every file is created through the run's output set, so that it
// appears under its final name only when the whole run succeeds; the set
// owns the staged files, the writer borrows the one it is writing and
// closes it before creating the next. Bytes go to the file through the
// output buffer (Kez2OutputBuffer), a megabyte at a time, whatever the
// lines: a failed write shows at the value that sent the buffer out, or
// when the file is closed. The writer borrows the converter given to
// setEncoding (codings, working directory).
//
// The writer is also the pass of its data file's records (Kez2RecordPass):
// a writer whose lines can be made apart gives a read-ahead worker a line
// writer of its own (forWorker: the same class and fields, its lines put
// into the memory of the worker's block), and checks, once the converter
// has put a line so made into the file, what addRecord would have checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kez2field.h"
#include "kez2fieldnames.h"
#include "kez2output_buffer.h"
#include "kez2recordpass.h"

class KEZ2BASE;
class Kez2OutputSet;
class Kez2RecordText;
class ROSE_BASE;
class ROSETTA;
class StagedFile;
class XCLOCK;
class XDATE;
class XTIME;

class Kez2Output : public Kez2RecordPass {
 public:
  Kez2Output(const std::string& base, Kez2OutputSet& outputs);
  Kez2Output(const Kez2Output&) = delete;
  Kez2Output& operator=(const Kez2Output&) = delete;

  // Each write operation returns the number of characters written.
  virtual uint64_t writeText(const std::string& s) = 0;
  // writeDate of the date part (the formatter's own form, if it has one), a
  // blank, writeTime of the time part.
  virtual uint64_t writeDateTime(const XTIME& t);
  virtual uint64_t writeDate(const XDATE& date);  // 2010-01-05
  virtual uint64_t writeTime(const XCLOCK& time);  // 09:05:30
  virtual uint64_t writeNumber(const std::string& s);
  // Closes the file still open; a failing close is left to the output set,
  // which then refuses to publish it.
  virtual ~Kez2Output();
  virtual void start();
  // One record; `placed` (may be null) holds its members by the converter's
  // selected columns, from which fields with a position take their values.
  virtual void addRecord(const ROSETTA& record, const Kez2RecordText* placed) = 0;
  void addRecord(const ROSETTA& record) { addRecord(record, nullptr); }
  virtual void finish();

  // The pass of the data file's records (Kez2RecordPass): addRecord of
  // each record, into `out` (the current file's buffer, or a line writer's
  // memory). A writer of this class has no line writer (forWorker null)
  // and checks, after a line made elsewhere, only that its file has not
  // failed ("Error writing to " + its name).
  bool take(const ROSETTA& record, const Kez2RecordText& placed, Kez2OutputBuffer* out) override;
  Kez2OutputBuffer* output() override { return out_; }
  bool tookWorked(const std::string& note, int64_t start) override;

  void setEncoding(KEZ2BASE* converter);
  // The coding of the converter's encoding file, or null; throws
  // std::logic_error "No encoding file" without a converter.
  ROSETTA* getEncoding(int codingId);
  // The working directory followed by "/" ("./" when it cannot be
  // determined); "" without a converter.
  std::string getCurrentPath() const;
  // Closes the current file (its write or close failure throws "Error
  // writing to " + its name), then creates base + suffix; throws
  // "FAILURE, unable to create " + name when that is not possible (followed
  // by Kez2OutputSet::kReplacesInput when it would replace a file the run
  // reads). Returns the name.
  std::string createFile(const std::string& suffix);
  void addField(const Kez2Field& field);
  void checkFileReady();
  // Writes s with every run of separators (bytes that are 32 or less taken
  // as signed: control characters, the blank, bytes 128 to 255) written as
  // one blank between written characters and none at either end; bytes in
  // `drop` are left out without ending a run, bytes in `escape` get a
  // backslash before them (`mark` in place of the backslash: '"' doubles a
  // double quote). Both NUL-terminated sets, or null for none.
  uint64_t writeString(const std::string& s, const char* escape, const char* drop,
                       char mark = '\\');
  // One tree member by its type; nothing for null.
  uint64_t writeValue(const ROSE_BASE* value);

  const std::vector<Kez2Field>& getFields() const { return fields; }
  int getStage() const { return stage; }

  // Runs one step of a conversion: "" when it completes; otherwise the text
  // it threw (a std::string, or a standard exception's what()), and
  // KEZ2BASE::out_of_memory for a memory shortage.
  static std::string runStep(const std::function<void()>& step);
  // The text with every "*/" broken up, so that it cannot close the comment
  // it is written in.
  static std::string commentSafe(const std::string& text);
  // Today's local date as the scripts' header comments show it: 5 Jan 2010.
  static std::string todayText();
  // How a script names one of the run's files: an absolute name as it
  // stands, a relative one after the working directory (left out when it
  // cannot be determined, or is the root).
  std::string pathForScript(const std::string& fileName) const;

  // Codes of a coding as the scripts' value labels take them. A plain
  // number: an optional sign, digits with at most one point, an optional
  // exponent (anything else would be a syntax error in a numeric label, or
  // statements).
  static bool isPlainNumber(const std::string& code);
  // A whole number as the C library's strtol reads it (leading white space,
  // an optional sign, digits), with nothing after it, from -2,147,483,647 to
  // 2,147,483,647: the integers that Stata's value labels and R's integer
  // levels hold. *value receives it.
  static bool isWholeNumber(const std::string& code, int* value);

 protected:
  // To the current file (a line writer's memory); with none open, nothing
  // is written and the writer counts as failed (streamFailed).
  void put(const char* bytes, size_t count) {
    if (out_ != nullptr) {
      out_->put(bytes, count);
    } else {
      failed_ = true;
    }
  }
  void put(const std::string& text) { put(text.data(), text.size()); }
  void put(char c) {
    if (out_ != nullptr) {
      out_->put(c);
    } else {
      failed_ = true;
    }
  }
  // What a line writer (forWorker) starts with: this writer's fields and
  // stage, writing into no file.
  void copyLinesOf(const Kez2Output& writer);
  Kez2OutputSet& outputSet() const { return outputs_; }
  // "/* <kind> program <current file> created <today> by <writer> <stamp> */"
  // and a newline: the opening line of the SAS and Stata scripts.
  void writeProgramHeader(const std::string& kind, const std::string& writer,
                          const char* buildStamp);
  // A label or a code's meaning inside a script's double quotes: the bytes
  // of `drop` (those that could end or unbalance the quotes) left out, a
  // blank after every `sigil` that a name (a letter or "_") or a byte of
  // `alsoBefore` follows, so that no macro of the script's language is
  // called, then writeString without escapes.
  uint64_t writeLabelText(const std::string& text, const char* drop, char sigil,
                          const char* alsoBefore);
  // The names wanted for the fields at `indexes` (one each, in the same
  // order), made unique under the package's rule (Kez2FieldNames); each
  // renaming is a caveat on the converter that names both columns.
  std::vector<std::string> uniqueNames(const std::vector<size_t>& indexes,
                                       const std::vector<std::string>& wanted,
                                       const Kez2NameRule& rule);
  // Characters written to the current file so far: its position.
  int64_t tell() const { return out_ != nullptr ? out_->position() : 0; }
  // A write to the current file has failed (as far as the buffer has sent
  // it out), or no file is open.
  bool streamFailed() const;
  // Closes the current file, what is buffered written first; throws "Error
  // writing to " + its name when any write to it or the close failed.
  void closeFile();
  const std::string& fileName() const { return file_name_; }

  std::string base;
  int stage = 0;
  KEZ2BASE* source = nullptr;  // borrowed
  std::vector<Kez2Field> fields;

 private:
  Kez2OutputSet& outputs_;
  StagedFile* file_ = nullptr;  // owned by outputs_
  std::unique_ptr<Kez2OutputBuffer> buffer_;  // of file_
  // Where the bytes go: buffer_, or a line writer's memory.
  Kez2OutputBuffer* out_ = nullptr;
  std::string file_name_;
  bool failed_ = false;
};
