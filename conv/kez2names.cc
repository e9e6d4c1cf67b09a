/*
 * Splits the input path at the last dot inside its final component to give the output base and log
 * name, and refuses a final component whose only dot is its first byte.
 */
#include "kez2names.h"

Kez2RunNames Kez2RunNames::derive(const std::string& inputName, const std::string& outputBase) {
  Kez2RunNames names;
  size_t slash = inputName.rfind('/');
  size_t component = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = inputName.rfind('.');
  if (dot == std::string::npos || dot < component) {
    names.output_base = inputName + ".out";
    names.log_name = inputName + ".log";
  } else if (dot == component) {
    // ".profile": what is left before the extension would be no name at all.
    names.failure =
        "Input filename cannot begin with . unless another . is present later in name.";
    return names;
  } else {
    names.output_base = inputName.substr(0, dot);
    names.log_name = names.output_base + ".log";
  }
  // Applied last, so the log name still follows the input.
  if (!outputBase.empty()) names.output_base = outputBase;
  return names;
}
