#include "fsurls/extract.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "fsurls/extract_reference.h"

namespace korvel::fsurls {
namespace {

// Every URL that survives cleaning, with the position of its candidate, as "url@line:col",
// merged the way the collector merges them.
std::set<std::string> Kept(std::string_view content) {
  std::set<std::string> kept;
  for (const matchCandidate& m : extractCandidateMatches(content)) {
    const std::string_view url = sanitizeURLToken(m.URL);
    if (url.empty()) continue;
    const LineCol at = computeLineCol(content, m.Offset);
    kept.insert(std::string(url) + "@" + std::to_string(at.line) + ":" + std::to_string(at.col));
  }
  return kept;
}

struct KeptCase {
  std::string content;
  std::set<std::string> kept;
};

TEST(Extract, KeepsTheURLsOfEachPassAtTheirPositions) {
  const std::vector<KeptCase> cases = {
      {"See [docs](https://example.com/docs).", {"https://example.com/docs@1:12"}},
      // Link target cut at its first ")" against the bare URL that runs on.
      {"[w](https://en.example.org/wiki/Foo_(bar))",
       {"https://en.example.org/wiki/Foo_(bar@1:5", "https://en.example.org/wiki/Foo_(bar)@1:5"}},
      {"https://en.example.org/wiki/Foo_(bar)", {"https://en.example.org/wiki/Foo_(bar)@1:1"}},
      {"![alt](https://example.com/img.png 'Title')",
       {"https://example.com/img.png 'Title@1:8", "https://example.com/img.png@1:8"}},
      {"[a](<https://example.com/>)", {"https://example.com/@1:5", "https://example.com/@1:6"}},
      {"[a](\nhttps://example.com/\n)", {"https://example.com/@1:5", "https://example.com/@2:1"}},
      {"<https://example.com/a>", {"https://example.com/a@1:2"}},
      {"'https://example.com/q'", {"https://example.com/q@1:2"}},
      {"<a href='https://example.com/x?a=1&b=2'>", {"https://example.com/x?a=1&b=2@1:10"}},
      {"<a HREF = \"https://example.com/x y\">",
       {"https://example.com/x y@1:12", "https://example.com/x@1:12"}},
      {"<a href=\"/docs/intro\"><img src='img.png'>", {}},
      {"data-src='https://cdn.example.com/a.js'", {"https://cdn.example.com/a.js@1:11"}},
      {"srcset='https://cdn.example.com/b.png 2x'", {"https://cdn.example.com/b.png@1:9"}},
      {"Visit https://example.com.", {"https://example.com@1:7"}},
      {"(see https://example.com/a)", {"https://example.com/a@1:6"}},
      {"**https://example.com/x**", {"https://example.com/x@1:3"}},
      {"url=https://example.com/x;", {"https://example.com/x@1:5"}},
      {"https://example.com/a,b,", {"https://example.com/a,b@1:1"}},
      {"https://example.com/search?q=a+b&x=[1]", {"https://example.com/search?q=a+b&x=@1:1"}},
      {"_https://example.com/_ xhttps://example.com/", {}},
      {"HTTPS://EXAMPLE.COM/Path", {"HTTPS://EXAMPLE.COM/Path@1:1"}},
      {"\"http://[::1]:8080/\" \"https://{{host}}/path\"", {}},
      {"\"https://example.com/a{b}\"",
       {"https://example.com/a{b}@1:2", "https://example.com/a@1:2"}},
      {"one\ncd https://x.example/", {"https://x.example/@2:4"}},
      {"one\r\ncd https://x.example/", {"https://x.example/@2:4"}},
      {"[a]() <> [b](<>) ''", {}},
      // Columns count bytes; bytes that are not UTF-8 are ordinary URL characters.
      {"\xC3\xA9 https://example.com/", {"https://example.com/@1:4"}},
      {"\xFF\xFEhttps://example.com/\xFF", {"https://example.com/\xFF@1:3"}},
      {"a\tb https://example.com/", {"https://example.com/@1:5"}},
  };
  for (const KeptCase& c : cases) EXPECT_EQ(Kept(c.content), c.kept) << c.content;
}

TEST(Extract, SameURLFoundByEveryPassIsOneOccurrence) {
  const std::string content = "<a href=\"https://example.com/\">https://example.com/</a>";
  const std::vector<matchCandidate> found = extractCandidateMatches(content);
  // href, quoted and bare at column 10, bare again at 32.
  ASSERT_EQ(found.size(), 4U);
  EXPECT_EQ(Kept(content),
            (std::set<std::string>{"https://example.com/@1:10", "https://example.com/@1:32"}));
}

struct SanitizeCase {
  std::string token;
  std::string url;  // "" when rejected
};

TEST(Sanitize, AcceptsOnlyAbsoluteHTTPURLsWithDottedHosts) {
  const std::string label63(63, 'a');
  const std::vector<SanitizeCase> cases = {
      {" \t<https://example.com/>\n", "https://example.com/"},
      {"\xC2\xA0https://example.com/\xE2\x80\x83", "https://example.com/"},
      {"\"https://example.com/\"", "https://example.com/"},
      {"<'https://example.com/'>", "https://example.com/"},
      {"'", ""},
      {"<>", ""},
      {"", ""},
      {"ftp://example.com/", ""},
      {"example.com/a", ""},
      {"https:/example.com/", ""},
      {"hTtP://Example.COM/A", "hTtP://Example.COM/A"},
      {"http://localhost:8080/x", ""},
      {"https://example", ""},
      {"https://my_host.example.com/", ""},
      {"https://example.com./", ""},
      {"https://.example.com/", ""},
      {"https://a..example.com/", ""},
      {"https://-a.example.com/", ""},
      {"https://a-.example.com/", ""},
      {"https://a-b.example.com/", "https://a-b.example.com/"},
      {"https://" + label63 + ".example.com/", "https://" + label63 + ".example.com/"},
      {"https://" + label63 + "a.example.com/", ""},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"http://[::1]:8080/", ""},
      {"http://[example.com]:80/", "http://[example.com]:80/"},
      {"http://[example.com]x/", ""},
      {"https:///path", ""},
      {"https://example.com", "https://example.com"},
      {"https://example.com:443/", "https://example.com:443/"},
      {"https://example.com:/", "https://example.com:/"},
      {"https://example.com:44a/", ""},
      {"https://example.com:443:1/", ""},
      {"https://example.com/100%", ""},
      {"https://example.com/a%2", ""},
      {"https://example.com/a%20b", "https://example.com/a%20b"},
      {"https://example.com/a%zzb", ""},
      {"https://example.com/a#b%zz", ""},
      {"https://example.com/a#b%2F", "https://example.com/a#b%2F"},
      {"https://example.com/a?q=100%", "https://example.com/a?q=100%"},
      {"https://example.com/a?q=1#%", ""},
      {"https://example.com?q=/100%", "https://example.com?q=/100%"},
      {"https://example.com/a\x01", ""},
      {"https://example.com/a\x7F", ""},
      {"https://example.com/a b", "https://example.com/a b"},
      {"https://exa%41mple.com/", ""},
      {"https://exa%C3%A9mple.com/", ""},
      {"https://user:pa$s@example.com/", "https://user:pa$s@example.com/"},
      {"https://us{er@example.com/", ""},
      {"https://us%zzer@example.com/", "https://us%zzer@example.com/"},
      {"https://us\xC3\xA9r@example.com/", ""},
      {"https://a@b@example.com/", "https://a@b@example.com/"},
      {"https://example.com@{x}/", ""},
      {"https://example.com/{x}", "https://example.com/{x}"},
      {"https://example.com/\xFF", "https://example.com/\xFF"},
      {"https://exam\xFFple.com/", ""},
  };
  for (const SanitizeCase& c : cases) EXPECT_EQ(sanitizeURLToken(c.token), c.url) << c.token;
}

TEST(Sanitize, ResultIsAViewIntoTheToken) {
  const std::string token = " <'https://example.com/x'>";
  const std::string_view url = sanitizeURLToken(token);
  ASSERT_EQ(url, "https://example.com/x");
  EXPECT_EQ(url.data(), token.data() + 3);
}

struct TrimCase {
  std::string in;
  std::string leading;
  std::string trailing;
  std::string both;
};

TEST(Trim, DropsDelimitersAndUnbalancedBrackets) {
  const std::vector<TrimCase> cases = {
      {"", "", "", ""},
      {"x", "x", "x", "x"},
      {"'\"*_~`,;:!?)]}.x", "x", "'\"*_~`,;:!?)]}.x", "x"},
      {"x,.;:!?]'\"*_~`", "x,.;:!?]'\"*_~`", "x", "x"},
      {"((a)", "(a)", "((a)", "(a)"},
      {"(a))", "(a))", "(a)", "(a)"},
      {"(a)", "(a)", "(a)", "(a)"},
      {"[a]", "[a]", "[a]", "[a]"},
      {"a]", "a]", "a", "a"},
      {"[a].", "[a].", "[a]", "[a]"},
      {"<<a>", "<a>", "<<a>", "<a>"},
      {"a>>", "a>>", "a", "a"},
      {"{a}}", "{a}}", "{a}", "{a}"},
      {">a", ">a", ">a", ">a"},
      {"(x", "x", "(x", "x"},
      {"**(x)**", "(x)**", "**(x)", "(x)"},
      {"([x)", "([x)", "([x)", "([x)"},
      {"([x", "x", "([x", "x"},
      {"....", "", "", ""},
      {"a-", "a-", "a-", "a-"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(trimLeadingDelimiters(c.in), c.leading) << c.in;
    EXPECT_EQ(trimTrailingDelimiters(c.in), c.trailing) << c.in;
    EXPECT_EQ(trimDelimiters(c.in), c.both) << c.in;
  }
}

TEST(LineColumn, CountsBytesAndLineFeeds) {
  struct Case {
    std::string content;
    std::int64_t offset;
    std::int64_t line;
    std::int64_t col;
  };
  const std::vector<Case> cases = {
      {"", 0, 1, 1},       {"abc", -5, 1, 1},   {"abc", 2, 1, 3},
      {"ab\ncd", 3, 2, 1}, {"ab\ncd", 4, 2, 2}, {"ab\r\ncd", 5, 2, 2},
      {"ab\n", 99, 2, 1},  {"\n\n\n", 3, 4, 1}, {"\t\xC3\xA9x", 3, 1, 4},
      {"a\rb", 2, 1, 3},
  };
  for (const Case& c : cases) {
    const LineCol at = computeLineCol(c.content, c.offset);
    EXPECT_EQ(at.line, c.line) << c.content << " @" << c.offset;
    EXPECT_EQ(at.col, c.col) << c.content << " @" << c.offset;
  }
}

TEST(LineColumn, CounterAnswersAsTheCount) {
  for (const std::string content : {"", "abc", "\n", "a\nb\r\n\nccc\n", "\n\nx\ny"}) {
    LineCounter counter(content);
    for (std::int64_t offset = -2; offset <= static_cast<std::int64_t>(content.size()) + 2;
         ++offset) {
      const LineCol want = computeLineCol(content, offset);
      const LineCol got = counter.At(offset);
      EXPECT_EQ(got.line, want.line) << content << " @" << offset;
      EXPECT_EQ(got.col, want.col) << content << " @" << offset;
    }
    // Going back counts again from the start.
    EXPECT_EQ(counter.At(1).line, computeLineCol(content, 1).line) << content;
    EXPECT_EQ(counter.At(1).col, computeLineCol(content, 1).col) << content;
  }
}

TEST(Sanitize, HostTestIsTheDottedNamePattern) {
  const RE2& hostname = testing::HostnameExpression();
  std::mt19937 rng(3);
  const std::string alphabet = "aZ09.-_\xFF";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  for (std::size_t i = 0; i < 20000; ++i) {
    std::string host;
    for (std::size_t n = length(rng); n > 0; --n) host += alphabet[pick(rng)];
    if (i % 7 == 0) host = std::string(60 + i % 6, 'a') + "." + host;
    const bool want = RE2::FullMatch(host, hostname);
    EXPECT_EQ(!sanitizeURLToken("http://" + host + "/").empty(), want) << host;
  }
}

void ExpectSameAsReference(const std::string& content) {
  const std::vector<matchCandidate> want = testing::ReferenceMatches(content);
  const std::vector<matchCandidate> got = extractCandidateMatches(content);
  ASSERT_EQ(got.size(), want.size()) << content;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].Offset, want[i].Offset) << content << " #" << i;
    ASSERT_EQ(got[i].URL.size(), want[i].URL.size()) << content << " #" << i;
    ASSERT_EQ(got[i].URL.data(), content.data() + got[i].Offset) << content << " #" << i;
  }
}

// Text made of the pieces that the passes react to, so that near-misses of every kind occur.
std::string RandomText(std::mt19937& rng, std::size_t pieces) {
  static const std::vector<std::string> kPieces = {
      "http", "https",    "HTTP",  "hTtPs",  "://",
      ":",    "/",        "//",    "<",      ">",
      "[",    "]",        "(",     ")",      "![",
      "](",   "\"",       "'",     "href",   "HREF",
      "src",  "Src",      "data-", "srcset", "=",
      " = ",  " ",        "\n",    "\r\n",   "\t",
      "\f",   "\v",       "a",     "x.y",    "example.com",
      "_",    "-",        ".",     "{",      "}",
      "\xFF", "\xC3\xA9", "%",     "%2",     "%20",
      "@",    "#",        "?",     "0",      std::string(1, '\0')};
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
  return out;
}

TEST(Extract, SameCandidatesAsTheRegularExpressions) {
  for (const std::string content :
       {"", "[a](b)", "![a](b) [c](d)", "[[a](b)", "[a]](b)", "[a](b", "x](y) [a](b)", "[a\n](b\n)",
        "href=\"a\" href='b' href=\"\" href='' src = \"c\"", "hrefhref=\"a\"",
        "<http://a.b> <http://a<http://b> <http://a b>", "\"http://a'b\" 'http://a\"b'",
        "xhttp://a _http://b 9http://c -http://d http://e", "http://a\"http://b'http://c",
        "<<http://a>>"}) {
    ExpectSameAsReference(content);
  }
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < 20000; ++i) ExpectSameAsReference(RandomText(rng, 1 + i % 120));
  for (int i = 0; i < 4; ++i) ExpectSameAsReference(RandomText(rng, 200000));
}

// Every byte value in place of each byte of texts that each pass matches, and beside it:
// only the bytes the expressions name may change a match (case folding, \s, \b, the
// classes), whatever the rest of the 256 are.
TEST(Extract, SameCandidatesAsTheRegularExpressionsForEveryByte) {
  const std::vector<std::string> matching = {
      "![a](b) ",    "x href = \"v\"", "src='v' ",     "<http://a>", "\"https://a\"",
      "'http://a' ", "_https://a.b ",  " HTTP://A/b ", "<HREF='v'>", "data-SRC=\"v\""};
  for (const std::string& text : matching) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string replaced = text;
        replaced[at] = static_cast<char>(b);
        ExpectSameAsReference(replaced);
        std::string inserted = text;
        inserted.insert(at, 1, static_cast<char>(b));
        ExpectSameAsReference(inserted);
      }
    }
  }
}

// Inputs that make a careless matcher or trim quadratic; each must finish at once.
TEST(Extract, AnyInputUpToTwoMebibytesFinishes) {
  constexpr std::size_t kLimit = 2 * 1024 * 1024;
  auto repeat = [&](std::string_view unit) {
    std::string s;
    while (s.size() + unit.size() <= kLimit) s += unit;
    return s;
  };
  std::vector<std::string> inputs = {
      repeat("<http://"),
      repeat("[a]("),
      repeat("href=\""),
      repeat("href = '"),
      repeat("("),
      repeat("http://("),
      repeat("'http://\"http://x"),
      repeat("[a](http://e.x/(("),
      repeat(" \t"),
      repeat("]("),
  };
  inputs.back().insert(0, "[");
  inputs.push_back("[a](" + repeat("(") + ")");
  inputs.push_back("http://" + repeat("(") + ")))");
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string noise(kLimit, '\0');
  for (char& c : noise) c = static_cast<char>(byte(rng));
  inputs.push_back(noise);
  inputs.push_back(RandomText(rng, kLimit / 4).substr(0, kLimit));
  for (const std::string& content : inputs) {
    std::size_t kept = 0;
    for (const matchCandidate& m : extractCandidateMatches(content)) {
      ASSERT_GE(m.Offset, 0);
      ASSERT_LE(static_cast<std::size_t>(m.Offset) + m.URL.size(), content.size());
      if (!sanitizeURLToken(m.URL).empty()) ++kept;
    }
    EXPECT_GE(LineCounter(content).At(static_cast<std::int64_t>(content.size())).line, 1);
    EXPECT_LE(kept, content.size());
  }
}

}  // namespace
}  // namespace korvel::fsurls
