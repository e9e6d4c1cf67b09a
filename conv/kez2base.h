// KEZ2BASE: the base class of every output format of the dataset converter.
//
// It keeps the registry of formats by name, from which the program creates
// the converter the user asked for, and the state of one conversion: the
// facts of the dataset header, the selected columns, the input and log
// streams, the field selection and the codings of the encoding file. It gives
// the formats what they share: the message sink, the log, the progress
// counter, the reader of header, records and trailer, quote doubling and the
// working directory; and it is the target of the tree's process-wide error
// and warning handlers, so that a tree error anywhere in a run makes the
// active converter invalid instead of throwing.
//
// Ownership: the caller of createConverter owns the converter. The converter
// owns its line buffer, its encodings tree, its columns and the staged data
// files of its format (outputs: published by the driver when the run
// succeeds, removed otherwise); the streams are opened and closed by the
// conversion driver (the destructor closes only an input stream still
// reading through the converter's own buffer, see bufferInput, and a log
// that an exception left open, see endLog). A record returned by
// getInputData belongs to the caller, who deletes it.
//
// Threads: the converter belongs to one thread. When more than one thread is
// allowed (THREAD_COUNT), getInputData has the records of a pass over a
// regular file read ahead by workers (Kez2ReadAhead), which touch nothing of
// the converter: the reports their reading makes are made on the
// converter's thread when it takes the record. The read-ahead of a pass
// ends with the pass, at rewind, at stopReadAhead and with the converter.
//
// Process-wide state (one thread): the registry, KEZ2BASE::main (the
// converter most recently constructed and not yet destroyed), the one-entry
// caches of extractField and the count of encoding loads. Tests reset the
// last two with resetProcessStateForTests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kez2column.h"
#include "kez2staged.h"
#include "xerror.h"

class KEZ2BASE;
class Kez2ReadAhead;
class STANDBY_THREAD;
class Kez2RecordPass;
class ROSETTA;

typedef KEZ2BASE* (*KEZ2BASE_FACTORY)();
typedef void (*KEZ2BASE_MESSAGE_CALLBACK)(std::string message);

class KEZ2BASE : public XERROR {
 public:
  // One registered format.
  struct Registration {
    std::string name;  // lower case
    std::string description;
    KEZ2BASE_FACTORY factory;
  };
  // One line of the table of formats that exist (kez2base_formats.cc): the
  // registry is filled from it, in its order, on first use.
  struct FormatEntry {
    const char* name;
    const char* description;
    KEZ2BASE_FACTORY factory;
    int* registration;  // the format class's `registration`, given the count
  };

  // ---- Registry --------------------------------------------------------
  // The registry, filled from builtinFormats() on the first call, so that
  // its order never depends on the order of static initialisation.
  static std::vector<Registration>& getFactories();
  // Registers a format; returns the number of registered formats. Throws the
  // std::string "Format \"<name>\" multiply registered." on a duplicate.
  static int addFactory(std::string name, std::string description, KEZ2BASE_FACTORY factory);
  // addFactory for each entry in order, storing each count in the entry's
  // registration; returns the last count.
  static int registerFormats(const std::vector<FormatEntry>& table);
  static const std::vector<FormatEntry>& builtinFormats();
  static KEZ2BASE_FACTORY getFactoryMethod(std::string name);
  // A new converter of the named format (case-insensitive), or null when the
  // name is not registered or its factory throws.
  static KEZ2BASE* createConverter(std::string name);
  static std::string getDescription(std::string name);  // "UNKNOWN" if none
  static std::vector<std::string> listFormats();
  static void string2Lower(std::string* s);
  static char char2Lower(char c);

  // ---- Converter object ------------------------------------------------
  KEZ2BASE();
  ~KEZ2BASE() override;
  KEZ2BASE(const KEZ2BASE&) = delete;
  KEZ2BASE& operator=(const KEZ2BASE&) = delete;

  // Examines the selected columns once the header is accepted: a rejection
  // with setInvalid, anything merely unsuitable with setCaveat.
  virtual void checkHeaders() = 0;
  // Writes the format's files (names beginning with base) from the records
  // of getInputData; "" on success, otherwise the failure text.
  virtual std::string convertFormat(std::string base) = 0;

  // ---- Conversion driver (kez2convert.cc) ------------------------------
  // One whole conversion: names, log, header, checks, the format's files and
  // the closing summary; "" on success, otherwise the failure text. Ends the
  // process with status 1 when the header or the columns are rejected.
  std::string convert(std::string inputName, std::string outputBase);
  // The checks between the header and the format's output; "" to go on.
  std::string initInput();
  // The line that ends a run, on the console and in the log, given the
  // result of convert: the validity summary when the converter is invalid,
  // otherwise the output failure; "" for a run that succeeded.
  std::string endingLine(const std::string& result) const;
  // Ends the log, when it is still open, with the run's errors and its
  // endingLine, and closes it: convert does so on every return, the caller
  // after an exception that left convert.
  void endLog(const std::string& result);

  void setMessageCallback(KEZ2BASE_MESSAGE_CALLBACK callback);
  void messageCallback(std::string message) const;
  void loggit(std::string line) const;

  void counterStart();
  void counterIncrement();
  void counterFinalise();

  int getNCols() const { return num_cols; }
  int getNDataRead() const { return nrows_read; }
  int getNDataExpected() const;
  int getApplicationID() const { return app_id; }
  int getBasketID() const { return basket_id; }
  int getRunID() const { return run_id; }
  int getRunType() const { return run_type; }
  int getAppStage() const { return app_stage; }
  int getStageVer() const { return stage_ver; }
  std::string pluvVersion() const { return version; }
  const std::vector<KEZ2BASE_COLUMN>& getColumns() const { return columns; }
  int getDotInterval() const { return dot_interval; }
  bool hasGroups() const { return has_groups; }

  std::string getCurrentPath() const;
  std::string getPathSeparator() const { return "/"; }
  static std::string doubleEscape(std::string s, char c);

  // The tree's handlers, installed by the constructor; both return true.
  static bool rosettaErrorHandler(const ROSETTA* tree, int code, std::string message);
  static bool rosettaWarningHandler(const ROSETTA* tree, int code, std::string message);

  // ---- Field selection and encodings (kez2base_select.cc, _encoding.cc) -
  bool setFieldSingle(int fieldId);
  bool setFieldList(std::string fileName, bool inclusion);
  bool setGroupList(const std::vector<int>* groups);
  bool extractField(int fieldId) const;
  bool setEncodingFile(std::string fileName);
  // Loads the encoding file unless it is loaded; throws std::bad_alloc when
  // no memory can be had for its bytes.
  bool loadEncodings();
  // The coding "e<id>" of the encoding file (owned by the converter), or
  // null; a coding the loaded file lacks is reported as a tree error. Loads
  // the file on first use (and so may throw std::bad_alloc).
  ROSETTA* getEncoding(int codingId);

  // ---- Dataset reader (kez2base_header.cc, kez2base_reader.cc) ----------
  // Reads and checks the header line; "" on success, otherwise the reason.
  std::string initHead();
  // The next line whose first non-blank byte is the record marker or "X":
  // *type receives that byte and the result points just after it when "["
  // follows, null otherwise; null with *type 0 at the end of the input (or
  // after a line the reader has refused, see getInputData). It reads
  // through the input stream: not within a pass that getInputData reads
  // ahead.
  char* getInputLine(char* type);
  // The next participant record (the caller deletes it) or null once the data
  // have ended: at the trailer, at the end of the input, or at a line that
  // cannot be a record, which makes the converter invalid.
  ROSETTA* getInputData();
  // A record that a read-ahead worker has used for a pass: its bytes (in
  // the read-ahead's memory, valid until the next call) and the pass's note.
  struct Worked {
    bool taken = false;
    const char* bytes = nullptr;
    size_t size = 0;
    std::string note;
  };
  // getInputData for a loop over the records of a pass whose work the
  // read-ahead's workers may do (Kez2RecordLoop): a record one of them has
  // used comes as *worked (taken), counted and reported, with null for the
  // tree; any other as getInputData gives it.
  ROSETTA* getInputData(Kez2RecordPass* pass, Worked* worked);
  // The loop over a pass's records has ended: workers that used them stop,
  // and a further getInputData reads on after the last record taken, on
  // this thread.
  void endRecordPass();
  // Whether the records of the current pass are read on worker threads.
  bool readsAhead() const { return read_ahead != nullptr; }
  // The sort of a record that getInputData hands out, on whichever thread
  // read it.
  static void sortRecord(ROSETTA* record, bool byName);
  bool rewind();
  // Ends the read-ahead of the current pass, if there is one, and with it
  // the pass (the input stream is not where the workers had read to), so
  // that the stream may be closed or moved; rewind starts a new pass.
  void stopReadAhead();

  // Resets the process-wide state that outlives a converter (the caches of
  // extractField, the count of encoding loads) so that each test starts as a
  // new process would. For tests only: a program makes one selection and
  // loads the encodings at most once.
  static void resetProcessStateForTests();

  static KEZ2BASE* main;
  static const std::string locale;
  static constexpr char record_marker = '@';
  static constexpr char trailer_marker = 'X';
  static constexpr const char* fields_file_name = "fields.kez";
  // The failure text of a run that ran out of memory (short enough to be
  // made without an allocation).
  static constexpr const char* out_of_memory = "out of memory";
  // A field-list file holds a line per field: a few hundred kilobytes for
  // every field there is. A longer one is refused, and reading stops there,
  // so that no file keeps the reader going (a huge one, or one that grows
  // while it is read).
  static constexpr size_t list_file_limit = size_t(4) << 20;

 protected:
  enum LineStatus { LINE_OK, LINE_END, LINE_TOO_LONG, LINE_READ_ERROR };
  // Reads the next line into the line buffer, whole or not at all: a line
  // beyond the limit is consumed to its end and reported as LINE_TOO_LONG,
  // so no part of it is ever taken for a further line.
  LineStatus readLine();
  // Refuses the current pass over the input: records the error, logs why,
  // and makes getInputData end the data until the next rewind.
  void refuseInput(const std::string& reason);
  // The ends of the data that both readers meet, with what they report: a
  // marker without a tree, a line over the limit, a read error, the end of
  // the input, the trailer (its text after the marker, to its last "]").
  void refuseNoTree(char type);
  void refuseLongLine();
  void refuseReadError();
  void endOfInput();
  void readTrailer(const std::string& text);
  // A record just read: null (and the data end) when it is not valid,
  // otherwise the record, counted.
  ROSETTA* takeRecord(ROSETTA* record);
  // getInputData on this thread, and from the read-ahead.
  ROSETTA* readRecordHere();
  ROSETTA* takeReadAhead(Worked* worked);
  // Starts the read-ahead for a pass, where threads are allowed and the
  // input can be read so, its workers using the records for `pass` when
  // one is given; otherwise the pass reads on this thread.
  void startReadAhead(Kez2RecordPass* pass);
  // Under a limit on the address space, the thread the read-ahead is to be
  // destroyed on (read_ahead_ending), started before the read-ahead.
  void startEndingThread();
  // Ends the read-ahead and gives back what its workers held.
  void endReadAhead();
  // Writes the recorded errors and lastLine (unless empty) to the log, when
  // it is open, and closes it.
  void closeLogWith(const std::string& lastLine);
  // Records the caveat that the data may be incomplete (no trailer, or a
  // count that differs); the driver shows it again at the end of the run.
  void cautionIncomplete(const std::string& caveat);
  // Clears the bytes after the line's last "]" (the line end, any trailing
  // text), not looking at the first byte; line_length then ends there.
  void cutAfterLastBracket();
  // Gives the input stream, just opened, a buffer of a megabyte owned by the
  // converter: with stdio's few kilobytes a dataset of hundreds of megabytes
  // costs a system call per few kilobytes read. The destructor closes a
  // stream still open on that buffer, which must not outlive it.
  void bufferInput();
  void setDotInterval();
  bool writeFieldsFile(const std::vector<int>& fieldIds, std::string* notPutBack);

  KEZ2BASE_MESSAGE_CALLBACK message_callback = nullptr;
  int max_linesize = 50000000;
  int nrows_read = 0;
  int ndata_expected = -1;
  int app_id = -1;
  int basket_id = -1;
  int num_cols = -1;
  int run_type = -1;
  int run_id = -1;
  int app_stage = -1;
  int stage_ver = -1;
  int message_interval = 10000;
  int dot_interval = 10000;
  char* line_buffer = nullptr;  // max_linesize + 2 bytes, malloc'd
  size_t line_length = 0;       // bytes of the line last read (up to a NUL)
  FILE* input_file = nullptr;
  FILE* log_file = nullptr;
  bool extract_all = true;
  // Whether the format looks the members of a record up by name:
  // getInputData then sorts each record, so that a lookup is a bisection.
  // A format that places them by column index (Kez2RecordText) clears it
  // and saves the sort; nested trees are sorted either way, so that their
  // text stays the same.
  bool records_by_name = true;
  bool all_groups = true;
  bool has_groups = false;
  std::string created = "?";
  std::string version = "?";
  std::string encoding_file = "encoding.kez";
  ROSETTA* encodings = nullptr;
  std::vector<int> inclusion_list;
  std::vector<int> exclusion_list;
  std::vector<int> group_list;
  std::vector<KEZ2BASE_COLUMN> columns;
  // The format's data files, staged until the run has succeeded.
  Kez2OutputSet outputs;

  // Reader state of the current pass over the input (reset by rewind).
  long input_line_number = 0;
  int records_this_pass = 0;
  bool pass_ended = false;  // trailer, end of input or a refused line met
  bool reader_chosen = false;  // this pass reads ahead or on this thread
  std::unique_ptr<Kez2ReadAhead> read_ahead;  // null: reading on this thread
  // Under a limit on the address space, where the read-ahead is destroyed.
  std::unique_ptr<STANDBY_THREAD> read_ahead_ending;
  long read_ahead_first_line = 0;  // lines of the pass read before it started
  Kez2RecordPass* read_ahead_pass = nullptr;  // whose records its workers use
  // Where the line after the last record taken from the read-ahead begins,
  // and the lines up to it: where this thread reads on when a loop ends.
  off_t read_ahead_resume = 0;
  long read_ahead_resume_line = 0;
  // Each check of the record count is reported once per run, not per pass.
  bool count_checked = false;
  std::string incomplete_caveat;  // that report, "" when the count held

  static int last_good;
  static int last_bad;
  static int ncalls;

 private:
  size_t line_buffer_size_ = 0;
  std::vector<char> input_buffer_;  // input_file's buffer, after bufferInput
};
