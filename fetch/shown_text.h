// shownText: a text that a repository server sent (its messages, digests,
// metadata, the start of a reply it got wrong), made fit to be printed on
// the user's terminal.
//
// A terminal acts on control characters and the sequences they begin: with
// them a server could move the cursor, rewrite what the user has read,
// retitle the window or worse. So every C0 control byte but the newline,
// DEL, and every C1 control (in UTF-8, and as a lone byte 0x80 to 0x9F that
// belongs to no UTF-8 character) is shown as "?". Everything else is left
// as it came, UTF-8 text and Latin-1 letters alike.
#pragma once

#include <string>

std::string shownText(const std::string& text);
// Prints a message on standard output, as shownText shows it: the download
// driver's messages that hold what a server sent.
void printShown(const std::string& text);
