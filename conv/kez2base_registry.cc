/*
 * Keeps one process-wide table of converter formats, filled with the built-in formats on its first
 * use whatever the caller, and answers lookups by name. Names are lowered before they are stored
 * and before they are compared, so lookup ignores case. The list order is the registration order,
 * and addFactory returns the new entry's one-based position, which registerFormats also writes
 * through each entry's registration pointer. createConverter turns an unknown name or a throwing
 * factory into null.
 */
#include <exception>

#include "kez2base.h"

std::vector<KEZ2BASE::Registration>& KEZ2BASE::getFactories() {
  // Function-local statics: the table is built on the first call, so a format added before any
  // lookup still lands after the built-in ones.
  static std::vector<Registration> registry;
  static bool filled = false;
  if (!filled) {
    // Set first: addFactory comes back here while the table is registered.
    filled = true;
    registerFormats(builtinFormats());
  }
  return registry;
}

int KEZ2BASE::addFactory(std::string name, std::string description, KEZ2BASE_FACTORY factory) {
  string2Lower(&name);
  std::vector<Registration>& registry = getFactories();
  for (const Registration& entry : registry) {
    // The table is left unchanged and a std::string is thrown holding the lowered name, e.g.
    // "DUP_Format" after "dup_format" gives Format "dup_format" multiply registered.
    if (entry.name == name) throw std::string("Format \"" + name + "\" multiply registered.");
  }
  registry.push_back(Registration{name, std::move(description), factory});
  // The new size is the entry's one-based position: the ninth format registered returns 9.
  return static_cast<int>(registry.size());
}

int KEZ2BASE::registerFormats(const std::vector<FormatEntry>& table) {
  // Starts at the current size so that an empty table returns that size unchanged.
  int count = static_cast<int>(getFactories().size());
  for (const FormatEntry& entry : table) {
    count = addFactory(entry.name, entry.description, entry.factory);
    if (entry.registration != nullptr) *entry.registration = count;
  }
  return count;
}

// The registration of the name, compared without regard to case; null if none.
static const KEZ2BASE::Registration* findRegistration(std::string name) {
  KEZ2BASE::string2Lower(&name);
  for (const KEZ2BASE::Registration& entry : KEZ2BASE::getFactories()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

KEZ2BASE_FACTORY KEZ2BASE::getFactoryMethod(std::string name) {
  const Registration* entry = findRegistration(std::move(name));
  return entry == nullptr ? nullptr : entry->factory;
}

KEZ2BASE* KEZ2BASE::createConverter(std::string name) {
  KEZ2BASE_FACTORY factory = getFactoryMethod(std::move(name));
  if (factory == nullptr) return nullptr;
  // Any exception from the factory ends as null, the same answer as for an unknown name.
  try {
    return factory();
  } catch (...) {
    return nullptr;
  }
}

std::string KEZ2BASE::getDescription(std::string name) {
  const Registration* entry = findRegistration(std::move(name));
  return entry == nullptr ? "UNKNOWN" : entry->description;
}

std::vector<std::string> KEZ2BASE::listFormats() {
  std::vector<std::string> names;
  for (const Registration& entry : getFactories()) names.push_back(entry.name);
  return names;
}
