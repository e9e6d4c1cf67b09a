// Text escaped for the HTML data dictionary (HTML 4.01).
//
// XCGI_makeWebSafe is the one escaping of every text from the dataset or the
// encoding file that the page shows: descriptions, column names, code
// meanings, the extraction's dates and version. The result is valid UTF-8
// (kez2CleanText) in which no byte can open markup or an undefined entity;
// references to the entities that HTML 4.01 defines, which descriptions may
// already hold (&eacute;), are kept as written.
#pragma once

#include <string>

// The text escaped for HTML content: a double quote becomes "&quot;", "<"
// "&lt;", ">" "&gt;"; an ampersand that begins a reference to an HTML 4.01
// entity ("&", one of its names, ";") is copied with the reference, and every
// other ampersand (a numeric reference "&#233;" included) becomes "&amp;".
// Apostrophes and all other characters pass unchanged, after kez2CleanText.
std::string XCGI_makeWebSafe(const std::string& text);

// Whether the name is that of one of the 252 character entities of HTML 4.01
// (names are case-sensitive: "Eacute" and "eacute" are two).
bool isHtml401EntityName(const std::string& name);

// XCGI_makeWebSafe of a text that stands inside an HTML comment, where "--"
// would end the comment: a blank goes between any two hyphens.
std::string kez2CommentText(const std::string& text);
