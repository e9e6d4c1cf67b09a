/*
 * Closes both files of a run whatever its outcome and keeps the first failure as the result: the
 * one passed in, then the output's close, then the input's close, then an input read short of its
 * size. Only when none occurred is the staged output published, without replacing an existing
 * file. On any failure, a failed publish included, the staged output is discarded.
 */
#include "kezpack_finish.h"


namespace KEZPACK {

namespace {

// Why an output whose data were written in full did not take its name: the
// step and the system's reason for it.
std::string publishFailure(const RunFiles& files, const StagedFile& output) {
  const Status status = output.failureStatus();
  // The system's reason is appended only when the status carries a nonzero error number; otherwise
  // the text ends at the failed step.
  const std::string reason = status.errorNumber() != 0 ? " - " + status.text() : std::string();
  if (output.failure() == StagedFile::kDirectoryNotFlushed) {
    return std::string("failed to flush directory of ") + files.outputName + " file" + reason;
  }
  return std::string("failed to rename ") + files.outputName + " file into place" + reason;
}

}  // namespace

std::string finishRun(std::string result, const RunFiles& files, FILE* input,
                      long long inputRead, long long inputSize, StagedFile* output) {
  const bool outputClosed = output->close();
  const bool inputClosed = fclose(input) == 0;
  if (result.empty() && !outputClosed) {
    result = std::string("failed to close ") + files.outputName + " file";
  }
  if (result.empty() && !inputClosed) {
    result = std::string("failed to close ") + files.inputName + " file";
  }
  if (result.empty() && inputRead != inputSize) result = files.inputNotAllRead;
  if (result.empty()) {
    switch (output->publish(StagedFile::kNeverReplace)) {
      case StagedFile::kPublished:
        break;
      case StagedFile::kFinalExists:
        result = std::string(files.outputName) + " file already exists";
        break;
      case StagedFile::kFailed:
        result = publishFailure(files, *output);
        break;
    }
  }
  if (!result.empty()) output->discard();
  return result;
}

}  // namespace KEZPACK
