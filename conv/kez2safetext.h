// Texts of a dataset made fit for the markup formats (the HTML data
// dictionary, the LIMS order file).
//
// The values, names and descriptions of a dataset are bytes from outside: in
// practice UTF-8, but nothing guarantees it, and a control byte or a stray
// byte of another encoding would make the page invalid HTML or the order file
// ill-formed XML. kez2CleanText gives a text that is valid UTF-8 and holds no
// character that HTML 4.01 or XML 1.0 forbids; the escaping of markup
// characters is the caller's (kez2XmlText here, XCGI_makeWebSafe for HTML).
#pragma once

#include <string>

// The text as valid UTF-8 in which every control character but tab, line
// feed and carriage return (C0, DEL, C1), the non-characters U+FFFE and
// U+FFFF, and every ill-formed sequence (one maximal ill-formed part at a
// time: an overlong form, a surrogate, a code point beyond U+10FFFF, a
// sequence cut short, a stray continuation byte) is replaced by U+FFFD.
// Everything else, ASCII included, is copied unchanged.
std::string kez2CleanText(const std::string& text);

// kez2CleanText with "&", "<" and ">" written as "&amp;", "&lt;" and
// "&gt;", and a carriage return as "&#13;" (the one character that an XML
// reader changes in character data: line ends are normalised to LF):
// character data for any XML element that a reader gives back as it was.
// Not for an attribute value, where a reader also turns tab and LF into
// blanks and a double quote ends the value.
std::string kez2XmlText(const std::string& text);
