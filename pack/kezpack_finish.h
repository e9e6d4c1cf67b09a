// KEZPACK::finishRun: the common end of a pack or an unpack run: both files
// closed whatever happened, the input read to its last byte, and only then
// the output published, never over a file that stood there before
// (StagedFile::kNeverReplace). The first failure is the run's result: a
// failed write or flush of the data reads as the failed close it is; a name
// that could not be given, or whose directory could not be flushed, says
// which, with the system's reason ("failed to rename plain file into place
// - ...", "failed to flush directory of plain file - ...").
// Internal to the packer; the caller keeps ownership of the output, and
// hands the input over to finishRun.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "staged_file.h"

namespace KEZPACK {

// The names of one direction's files in its failure texts ("packed",
// "plain"), and the text for an input not read to its end.
struct RunFiles {
  const char* outputName;
  const char* inputName;
  const char* inputNotAllRead;
};

// A run's input until finishRun takes it: closed if the run ends early by
// an exception.
using InputFile = std::unique_ptr<FILE, int (*)(FILE*)>;
inline InputFile inputFile(FILE* file) { return InputFile(file, &fclose); }

// result is the outcome of the work so far ("" for success); inputRead and
// inputSize the bytes consumed and the input's size. Closes input, closes
// and publishes or discards output, and returns the run's result.
std::string finishRun(std::string result, const RunFiles& files, FILE* input,
                      long long inputRead, long long inputSize, StagedFile* output);

}  // namespace KEZPACK
