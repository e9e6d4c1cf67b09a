// The tree's XML export, write-only, in two shapes built from one element,
// <v n="name" t="letter">value</v>: the nested form, where a nested tree is
// an element holding its members' elements, and the flat form, where every
// value member is one element named by its dotted path. Every element text
// begins with a line feed; there is no XML declaration.
#include <cstring>
#include <string>

#include "rosebase.h"
#include "rosetta.h"
#include "rosetta_format.h"

namespace {

std::string valueElement(const std::string& name, char letter, const std::string& value) {
  std::string out = "\n<v n=\"";
  out += name;
  out += "\" t=\"";
  out += letter;
  out += "\">";
  out += value;
  out += "</v>";
  return out;
}

}  // namespace

std::string ROSETTA::exportXML(const std::string& name) const {
  std::string out = "\n<v n=\"" + name;
  out += rosettaFormat("\" t=\"R\" members=\"%d\">", count());
  for (const auto& member : members_) out += member->exportXML();
  out += "\n</v>";
  return out;
}

std::string ROSETTA::exportFlatXML(const std::string& prefix) const {
  const std::string path = prefix + ".";
  std::string out;
  for (const auto& member : members_) out += member->exportFlatXML(path);
  return out;
}

std::string ROSE_BASE::exportXML() const { return exportFlatXML(""); }

std::string ROSE_BASE::exportFlatXML(const std::string& prefix) const {
  return valueElement(prefix + getName(), type(), exportXMLValue());
}

std::string ROSE_BASE::exportXMLValue() const { return serializeOutValue(); }

// The raw text up to its first NUL, with the five characters that XML
// gives a meaning replaced by their entities.
std::string ROSE_STRING::exportXMLValue() const {
  const char* text = value_.c_str();
  const size_t length = std::strlen(text);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += text[i];
    }
  }
  return out;
}

// A member still waiting for its tree exports as an empty tree.
std::string ROSE_ROSETTA::exportXML() const {
  if (!value_) return ROSETTA().exportXML(getName());
  return value_->exportXML(getName());
}

std::string ROSE_ROSETTA::exportFlatXML(const std::string& prefix) const {
  if (!value_) return "";
  return value_->exportFlatXML(prefix + getName());
}
