// KeyTemplate: fills the format texts from which the transfer keys are
// derived, without printf.
//
// The templates are build settings (kez_settings.h). They know two fields,
// "%d" (a signed decimal) and "%-3.3s" (a text cut or blank-padded to exactly
// three characters), and "%%" for a percent sign. fieldKinds() reads a
// template's fields at compile time, so each user can static_assert the shape
// its arguments need; fill() writes only those fields and never hands a
// template to the C library's formatting.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KeyTemplate {

// One argument: a number for "%d", a text for "%-3.3s". Implicit, so that a
// call lists its arguments as plainly as a printf would.
struct Field {
  Field(int value) : is_text(false), number(value) {}
  Field(const std::string& value) : is_text(true), number(0), text(value) {}
  bool is_text;
  int number;
  std::string text;
};

// The fields of a template, one letter each ('d' or 's'), as far as room
// allows; "?" where a "%" starts anything else.
struct Kinds {
  char letters[16] = {};
  std::size_t count = 0;
  bool valid = true;
};

constexpr bool startsWith(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

constexpr Kinds fieldKinds(const char* tmpl) {
  Kinds kinds;
  for (std::size_t i = 0; tmpl[i] != '\0'; ++i) {
    if (tmpl[i] != '%') continue;
    char kind = 0;
    if (startsWith(tmpl + i, "%%")) {
      i += 1;
      continue;
    } else if (startsWith(tmpl + i, "%d")) {
      kind = 'd';
      i += 1;
    } else if (startsWith(tmpl + i, "%-3.3s")) {
      kind = 's';
      i += 5;
    } else {
      kinds.valid = false;
      return kinds;
    }
    if (kinds.count == sizeof kinds.letters - 1) {
      kinds.valid = false;
      return kinds;
    }
    kinds.letters[kinds.count++] = kind;
  }
  return kinds;
}

constexpr std::size_t length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// True when the template's fields are exactly the letters of want, in order
// ("dds": two decimals, then a text).
constexpr bool hasFields(const char* tmpl, const char* want) {
  const Kinds kinds = fieldKinds(tmpl);
  if (!kinds.valid || kinds.count != length(want)) return false;
  for (std::size_t i = 0; i < kinds.count; ++i) {
    if (kinds.letters[i] != want[i]) return false;
  }
  return true;
}

// The template with its fields filled from the arguments in order. A field
// whose argument is missing or of the other kind is left empty; the callers'
// static_asserts make that impossible.
std::string fill(const char* tmpl, const std::vector<Field>& fields);

}  // namespace KeyTemplate
