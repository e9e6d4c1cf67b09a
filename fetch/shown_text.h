// shownText: a text that a repository server sent (its messages, digests,
// metadata, the start of a reply it got wrong), made fit to be shown on the
// user's terminal among the program's own lines.
//
// A terminal acts on control characters and the sequences they begin: with
// them a server could move the cursor, rewrite what the user has read,
// retitle the window or worse. Bidirectional controls reorder what follows
// them and zero-width characters hide text in plain sight. So every C0
// control byte but the newline, DEL, every C1 control and those format
// characters are shown as "?". Which bytes above 0x7F can reach the
// terminal at all depends on the character set of the user's locale (the
// one LC_ALL, LC_CTYPE or LANG names; the program's own C library locale
// stays "C"): in UTF-8, well-formed characters other than those are shown
// as they came and every byte of an ill-formed sequence as "?"; in any other
// character set every byte from 0x80 is "?", since there 0x9B alone is CSI.
//
// A server's newline cannot start a line that passes for the program's own:
// every further line of the text is indented by kLineMark. And a text is
// held to a size the console can use: of a longer one only the first
// kShownLength bytes are shown, then "... (N bytes left out)" (or "byte").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Shown at the start of every line of a server text but its first.
constexpr char kLineMark[] = "  ";
// The most bytes of one server text that are shown.
constexpr size_t kShownLength = 4096;

// As the console shows it, in the character set of the user's locale.
std::string shownText(std::string_view sent);
// The same for a console that takes UTF-8 or one that does not.
std::string shownText(std::string_view sent, bool utf8);
// Whether the character set of the user's locale is UTF-8 (decided once).
bool consoleTakesUtf8();
