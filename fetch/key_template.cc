#include "key_template.h"

#include <cstring>

namespace KeyTemplate {

std::string fill(const char* tmpl, const std::vector<Field>& fields) {
  std::string out;
  std::size_t next = 0;
  for (const char* p = tmpl; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (startsWith(p, "%%")) {
      out += '%';
      p += 1;
      continue;
    }
    const bool decimal = startsWith(p, "%d");
    const bool text = startsWith(p, "%-3.3s");
    if (!decimal && !text) {
      out += *p;  // not a field: kept as it stands
      continue;
    }
    p += decimal ? 1 : 5;
    if (next >= fields.size()) continue;
    const Field& field = fields[next++];
    if (decimal && !field.is_text) {
      out += std::to_string(field.number);
    } else if (text && field.is_text) {
      // Up to the first NUL, as a C text would end; then cut or pad to three.
      std::string three = field.text.substr(0, strnlen(field.text.c_str(), 3));
      three.resize(3, ' ');
      out += three;
    }
  }
  return out;
}

}  // namespace KeyTemplate
