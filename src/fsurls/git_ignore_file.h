#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The rules of one git ignore file (a .gitignore, .git/info/exclude), read and matched as git
// reads and matches them.
namespace korvel::fsurls {

// A rule as git check-ignore names it.
struct GitRule {
  std::size_t line = 0;  // 1-based, counting every line of the file
  std::string text;      // the line without its trailing spaces
  bool negative = false;
};

// Rules that plain text decides (names, name starts and ends, whole paths, directories
// anywhere above) are looked up in tables; the others run as automata of a few hundred rules
// each, so that a file of many rules costs little more than its text. Built once, then only
// read: copies share the rules and matching is thread-safe.
class GitIgnoreFile {
 public:
  // Reads the content as git does: a byte order mark at the start is dropped; a line ends at
  // a line feed, one carriage return before it goes; blank lines and lines that start with
  // "#" are no rules; trailing spaces go unless escaped with "\".
  GitIgnoreFile(std::string source, std::string_view content);

  // The file as the debug lines name it.
  const std::string& Source() const;

  // The last rule that matches the path, relative to the file's directory ("/"-separated,
  // without a leading "/"), or null. isDir tells whether the path is a directory.
  const GitRule* Match(std::string_view path, bool isDir) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace korvel::fsurls
