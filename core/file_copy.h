// copyWhole: a copy of an earlier output kept aside where no second name
// of it can be had (a file system without hard links), so that a set that
// fails can put it back.
#pragma once

#include <string>

// Copies the regular file at from to a new file made by the pattern *to
// (its name then), with from's mode and group, flushed to the disk; false,
// with errno set and nothing left at *to, when it cannot.
bool copyWhole(const std::string& from, std::string* to);
