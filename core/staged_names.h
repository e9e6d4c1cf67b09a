// The names beside a final name that publishing makes: a temporary
// ("<final name>.tmpXXXXXX") and the kept name of an earlier file
// ("<final name>.keptXXXXXX"), the six X replaced by random letters.
//
// A name beside the final one is never longer than the folder allows, nor
// than 255 bytes whatever the folder says (an SMB share says 4096 and
// refuses the longer names all the same): where the final name is too long
// to take the suffix, it is cut short, at a character boundary so that the
// name stays readable UTF-8. So wherever the final name can be created, so
// can its temporary.
#pragma once

#include <sys/types.h>

#include <string>

constexpr char kTemporarySuffix[] = ".tmpXXXXXX";
// An earlier file kept aside is no temporary: its name says so, so that
// nothing that clears away temporaries takes it for one.
constexpr char kKeptSuffix[] = ".keptXXXXXX";
// Random names tried before a folder counts as full.
constexpr int kNameAttempts = 100;

// finalPath's folder and name, cut to fit, with the suffix (its X as they
// stand).
std::string besidePattern(const std::string& finalPath, const std::string& suffix);
// The pattern with its last six characters replaced by random letters: a
// candidate name, nothing made under it.
void fillRandomName(std::string* pattern);
// Creates a new file by the pattern (filled anew for every attempt),
// exclusively, without following a link, and with the given mode (which the
// umask narrows, as it would a plain create's): mkstemp's, but for the
// mode, which is given at once so that no change of permissions is needed
// where a mount may refuse one. The descriptor; -1 with errno set when none
// can be made.
int createExclusive(std::string* pattern, mode_t mode);
