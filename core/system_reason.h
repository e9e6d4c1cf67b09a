// systemReason: the system's words for an error number, as a failure text of
// the suite goes on after " - " or ": ": lower case at the start ("operation
// not permitted", "input/output error"). Safe on any thread.
#pragma once

#include <string>

std::string systemReason(int errorNumber);
