/*
 * Escapes text for HTML 4.01 content. The input is first made into valid UTF-8 by kez2CleanText;
 * then quotes, "<" and ">" become entity references. An ampersand is copied as written only when
 * it begins a reference whose name a bisection finds in the sorted table of defined entities;
 * every other ampersand is escaped. kez2CommentText escapes the same way, then separates hyphens
 * so that the text can sit inside an HTML comment.
 */
#include "kez2websafe.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "kez2safetext.h"

// The character entities of HTML 4.01 (HTMLlat1, HTMLsymbol, HTMLspecial),
// sorted by byte value for the bisection.
static const char* const kEntityNames[] = {
    "AElig", "Aacute", "Acirc", "Agrave", "Alpha", "Aring", "Atilde", "Auml", "Beta", "Ccedil",
    "Chi", "Dagger", "Delta", "ETH", "Eacute", "Ecirc", "Egrave", "Epsilon", "Eta", "Euml",
    "Gamma", "Iacute", "Icirc", "Igrave", "Iota", "Iuml", "Kappa", "Lambda", "Mu", "Ntilde", "Nu",
    "OElig", "Oacute", "Ocirc", "Ograve", "Omega", "Omicron", "Oslash", "Otilde", "Ouml", "Phi",
    "Pi", "Prime", "Psi", "Rho", "Scaron", "Sigma", "THORN", "Tau", "Theta", "Uacute", "Ucirc",
    "Ugrave", "Upsilon", "Uuml", "Xi", "Yacute", "Yuml", "Zeta", "aacute", "acirc", "acute",
    "aelig", "agrave", "alefsym", "alpha", "amp", "and", "ang", "aring", "asymp", "atilde", "auml",
    "bdquo", "beta", "brvbar", "bull", "cap", "ccedil", "cedil", "cent", "chi", "circ", "clubs",
    "cong", "copy", "crarr", "cup", "curren", "dArr", "dagger", "darr", "deg", "delta", "diams",
    "divide", "eacute", "ecirc", "egrave", "empty", "emsp", "ensp", "epsilon", "equiv", "eta",
    "eth", "euml", "euro", "exist", "fnof", "forall", "frac12", "frac14", "frac34", "frasl",
    "gamma", "ge", "gt", "hArr", "harr", "hearts", "hellip", "iacute", "icirc", "iexcl", "igrave",
    "image", "infin", "int", "iota", "iquest", "isin", "iuml", "kappa", "lArr", "lambda", "lang",
    "laquo", "larr", "lceil", "ldquo", "le", "lfloor", "lowast", "loz", "lrm", "lsaquo", "lsquo",
    "lt", "macr", "mdash", "micro", "middot", "minus", "mu", "nabla", "nbsp", "ndash", "ne", "ni",
    "not", "notin", "nsub", "ntilde", "nu", "oacute", "ocirc", "oelig", "ograve", "oline", "omega",
    "omicron", "oplus", "or", "ordf", "ordm", "oslash", "otilde", "otimes", "ouml", "para", "part",
    "permil", "perp", "phi", "pi", "piv", "plusmn", "pound", "prime", "prod", "prop", "psi",
    "quot", "rArr", "radic", "rang", "raquo", "rarr", "rceil", "rdquo", "real", "reg", "rfloor",
    "rho", "rlm", "rsaquo", "rsquo", "sbquo", "scaron", "sdot", "sect", "shy", "sigma", "sigmaf",
    "sim", "spades", "sub", "sube", "sum", "sup", "sup1", "sup2", "sup3", "supe", "szlig", "tau",
    "there4", "theta", "thetasym", "thinsp", "thorn", "tilde", "times", "trade", "uArr", "uacute",
    "uarr", "ucirc", "ugrave", "uml", "upsih", "upsilon", "uuml", "weierp", "xi", "yacute", "yen",
    "yuml", "zeta", "zwj", "zwnj",
};

// The bisection needs kEntityNames sorted in strcmp order, with uppercase before lowercase; a name
// added out of order can make lookups miss.
bool isHtml401EntityName(const std::string& name) {
  return std::binary_search(
      std::begin(kEntityNames), std::end(kEntityNames), name.c_str(),
      [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

// Unlike isalnum, this ignores the locale, so only ASCII letters and digits can form an entity
// name.
static bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string XCGI_makeWebSafe(const std::string& text) {
  const std::string clean = kez2CleanText(text);
  std::string safe;
  // An eighth is added as room for the longer escapes.
  safe.reserve(clean.size() + clean.size() / 8);
  for (size_t i = 0; i < clean.size(); ++i) {
    const char c = clean[i];
    switch (c) {
      case '"':
        safe += "&quot;";
        break;
      case '<':
        safe += "&lt;";
        break;
      case '>':
        safe += "&gt;";
        break;
      case '&': {
        // The name runs over ASCII letters and digits after the '&'. For "&eacute;" the scan stops
        // at ';' with the name "eacute". For "&#233;" it stops at '#' at once, which is not ';',
        // so the output gets "&amp;". For "&;" the name is empty, which is not in the table.
        size_t end = i + 1;
        while (end < clean.size() && isAsciiAlnum(clean[end])) ++end;
        if (end < clean.size() && clean[end] == ';' &&
            isHtml401EntityName(clean.substr(i + 1, end - i - 1))) {
          // The whole reference, ';' included, is copied; setting i to the ';' makes the loop
          // resume after it.
          safe.append(clean, i, end + 1 - i);
          i = end;
        } else {
          safe += "&amp;";
        }
        break;
      }
      default:
        safe += c;
    }
  }
  return safe;
}

std::string kez2CommentText(const std::string& text) {
  const std::string safe = XCGI_makeWebSafe(text);
  std::string spaced;
  spaced.reserve(safe.size());
  for (char c : safe) {
    // The check looks at the last character written, which after an insertion is the blank, so
    // "---" becomes "- - -". A single or trailing hyphen stays as it is.
    if (c == '-' && !spaced.empty() && spaced.back() == '-') spaced += ' ';
    spaced += c;
  }
  return spaced;
}
