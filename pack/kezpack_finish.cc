#include "kezpack_finish.h"

namespace KEZPACK {

std::string finishRun(std::string result, const RunFiles& files, FILE* input,
                      long long inputRead, long long inputSize, StagedFile* output) {
  const std::string closeOutputFailed =
      std::string("failed to close ") + files.outputName + " file";
  const bool outputClosed = output->close();
  const bool inputClosed = fclose(input) == 0;
  if (result.empty() && !outputClosed) result = closeOutputFailed;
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
        result = closeOutputFailed;
        break;
    }
  }
  if (!result.empty()) output->discard();
  return result;
}

}  // namespace KEZPACK
