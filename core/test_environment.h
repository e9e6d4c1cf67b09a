// Test helper: sets an environment variable (or, given null, removes it)
// for the life of the object, then puts back what it was, or its absence.
#pragma once

#include <cstdlib>
#include <string>

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* previous = std::getenv(name);
    had_value_ = previous != nullptr;
    if (had_value_) previous_ = previous;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnvironment() {
    if (had_value_) {
      setenv(name_.c_str(), previous_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string previous_;
};

// KEZ_THREADS (null: removed) for the life of the object.
class ThreadLimit : public ScopedEnvironment {
 public:
  explicit ThreadLimit(const char* value) : ScopedEnvironment("KEZ_THREADS", value) {}
};
