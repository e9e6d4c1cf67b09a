// The HTML escaping of the data dictionary: markup characters, references to
// the entities HTML 4.01 defines kept, every other ampersand escaped, and
// texts fit for a comment. onsgmls validates pages made with it end to end
// (tests/test_kezconv_docs.py).
#include "kez2websafe.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct WebCase {
  std::string text;
  std::string safe;
};

TEST(Kez2WebSafeTest, EscapesMarkupAndKeepsOnlyDefinedEntities) {
  const std::vector<WebCase> cases = {
      {"", ""},
      {"a<b&c", "a&lt;b&amp;c"},
      {"<b> & \"x\"", "&lt;b&gt; &amp; &quot;x&quot;"},
      {"it's", "it's"},
      {"&eacute; &Eacute; &amp; &lt;&gt; &nbsp;", "&eacute; &Eacute; &amp; &lt;&gt; &nbsp;"},
      {"&frac12; &sup2; &there4;", "&frac12; &sup2; &there4;"},
      // Not an HTML 4.01 entity: names are case-sensitive, and apos is XML's.
      {"&foo; &EACUTE; &apos; &Amp;", "&amp;foo; &amp;EACUTE; &amp;apos; &amp;Amp;"},
      // Numeric references, unclosed names, a bare ampersand.
      {"&#233; &#x41;", "&amp;#233; &amp;#x41;"},
      {"&eacute", "&amp;eacute"},
      {"&eacute ;", "&amp;eacute ;"},
      {"&;", "&amp;;"},
      {"R&D", "R&amp;D"},
      {"&", "&amp;"},
      {"&&amp;", "&amp;&amp;"},
      // Cleaned as well: control bytes and bytes that are not UTF-8.
      {"a\x01" "b\xE9", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const WebCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(XCGI_makeWebSafe(c.text), c.safe);
  }
}

TEST(Kez2WebSafeTest, EntityNamesAreTheStandardsSet) {
  for (const char* name : {"AElig", "Aacute", "amp", "lt", "gt", "quot", "nbsp", "euro", "zwnj",
                           "thetasym", "frac34", "yuml", "Yuml", "OElig", "lsaquo"}) {
    EXPECT_TRUE(isHtml401EntityName(name)) << name;
  }
  for (const char* name : {"", "apos", "AMP", "Amp", "eacut", "eacutee", "frac13", "hellip;"}) {
    EXPECT_FALSE(isHtml401EntityName(name)) << name;
  }
}

TEST(Kez2WebSafeTest, CommentTextNeverHoldsTwoHyphensInARow) {
  const std::vector<WebCase> cases = {
      {"2.1", "2.1"},
      {"a-b", "a-b"},
      {"a--b", "a- -b"},
      {"---", "- - -"},
      {"-->", "- -&gt;"},
      {"end-", "end-"},
      {"x<!--y", "x&lt;!- -y"},
  };
  for (const WebCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kez2CommentText(c.text), c.safe);
  }
}

}  // namespace
