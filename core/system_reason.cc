#include "system_reason.h"

#include <cctype>
#include <cstring>

std::string systemReason(int errorNumber) {
  char text[128];
  // The GNU form: the text may be a static one rather than the buffer.
  std::string reason = strerror_r(errorNumber, text, sizeof text);
  // "I/O" and the like stay as they are; only a capital that starts a word
  // of the sentence is lowered.
  if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
      std::islower(static_cast<unsigned char>(reason[1]))) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}
