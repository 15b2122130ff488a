#include "fsurls/korvelignore.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/files.h"
#include "base/output.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8.h"
#include "fsurls/glob.h"

namespace korvel::fsurls {
namespace {

using nlohmann::json;

struct korvelIgnore {
  std::vector<std::string> IgnorePaths;
  std::vector<std::string> IgnoreURLs;
};

// Decodes the ignore file as a streaming reader, so that no nesting depth reaches the stack:
// keys match a field exactly or else without regard to case, a later duplicate replaces an
// earlier one, null means an empty list, other keys are skipped, and a top-level null is an
// empty record. A syntax error anywhere takes precedence over the first type error.
class ConfigReader {
 public:
  // NOLINTBEGIN(readability-identifier-naming): nlohmann's SAX reader calls these by name.
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return Value("null"); }
  bool boolean(bool) { return Value("boolean"); }
  bool number_integer(number_integer_t) { return Value("number"); }
  bool number_unsigned(number_unsigned_t) { return Value("number"); }
  bool number_float(number_float_t, const string_t&) { return Value("number"); }
  bool binary(binary_t&) { return Value("binary"); }
  bool string(string_t& s) { return Value("string", &s); }
  bool start_object(std::size_t) { return Open("object"); }
  bool start_array(std::size_t) { return Open("array"); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& k) {
    field_ = nullptr;
    if (depth_ == 1) field_ = Field(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    std::string_view what = ex.what();
    if (const auto tag = what.find("] "); what.starts_with('[') && tag != std::string_view::npos) {
      what.remove_prefix(tag + 2);
    }
    syntax_ = std::string(what);
    return false;
  }
  // NOLINTEND(readability-identifier-naming)

  Expected<korvelIgnore> Result() && {
    if (!syntax_.empty()) return Fail(std::move(syntax_));
    if (!type_.empty()) return Fail(std::move(type_));
    return std::move(cfg_);
  }

 private:
  std::vector<std::string>* Field(std::string_view k) {
    if (k == "ignorePaths") return &cfg_.IgnorePaths;
    if (k == "ignoreURLs") return &cfg_.IgnoreURLs;
    if (text::EqualFold(k, "ignorePaths")) return &cfg_.IgnorePaths;
    if (text::EqualFold(k, "ignoreURLs")) return &cfg_.IgnoreURLs;
    return nullptr;
  }

  std::string_view FieldName() const {
    return field_ == &cfg_.IgnorePaths ? "ignorePaths" : "ignoreURLs";
  }

  void TypeError(std::string message) {
    if (type_.empty()) type_ = std::move(message);
  }

  // A scalar, or the opening of a container (kind "object" or "array").
  void Met(std::string_view kind, string_t* s) {
    if (depth_ == 0) {
      if (kind != "object" && kind != "null") {
        TypeError(fmt::format("the top level is {} {}, not an object",
                              kind == "array" || kind == "object" ? "an" : "a", kind));
      }
    } else if (depth_ == 1 && field_ != nullptr) {
      if (kind == "null") {
        field_->clear();
      } else if (kind == "array") {
        list_ = field_;
        list_->clear();
      } else {
        TypeError(fmt::format("{}: expected an array of strings, found {}", FieldName(), kind));
      }
    } else if (depth_ == 2 && list_ != nullptr) {
      if (s != nullptr) {
        list_->push_back(std::move(*s));
      } else {
        TypeError(fmt::format("{}[{}]: expected a string, found {}",
                              list_ == &cfg_.IgnorePaths ? "ignorePaths" : "ignoreURLs",
                              list_->size(), kind));
        list_->emplace_back();
      }
    }
  }

  bool Value(std::string_view kind, string_t* s = nullptr) {
    Met(kind, s);
    return true;
  }

  bool Open(std::string_view kind) {
    if (depth_ >= kMaxKorvelIgnoreDepth) {
      syntax_ = fmt::format("nesting deeper than {} levels", kMaxKorvelIgnoreDepth);
      return false;
    }
    Met(kind, nullptr);
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    if (depth_ == 1) list_ = nullptr;
    return true;
  }

  korvelIgnore cfg_;
  int depth_ = 0;
  std::vector<std::string>* field_ = nullptr;  // the field of the current top-level key
  std::vector<std::string>* list_ = nullptr;   // the field whose array is being read
  std::string syntax_;
  std::string type_;
};

constexpr std::string_view kNumberChars = "0123456789+-.eE";

// The code unit of a "\\uXXXX" escape at s[i], or -1.
int EscapedUnit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  const char* digits = s.data() + i + 2;
  const auto [end, ec] = std::from_chars(digits, digits + 4, unit, 16);
  return ec == std::errc() && end == digits + 4 ? unit : -1;
}

// Whether the token is a JSON number that a double cannot hold.
bool Overflows(std::string_view token) {
  static const RE2 kNumber("-?(?:0|[1-9][0-9]*)(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?");
  // Without an exponent only a run of more than 300 digits can exceed a double.
  if (token.find_first_of("eE") == std::string_view::npos && token.size() <= 300) return false;
  return RE2::FullMatch(token, kNumber) &&
         std::isinf(std::strtod(std::string(token).c_str(), nullptr));
}

// Valid JSON that the reader refuses, rewritten in place with text of the same length so that
// error positions stay: a number beyond the range of a double becomes 0 (it is still a
// number), and an escaped lone surrogate becomes the escape of U+FFFD, which is what it
// decodes to.
std::string_view WithinReaderRange(std::string_view bytes, std::string& buf) {
  std::string_view s = bytes;
  auto patch = [&](std::size_t at, std::size_t len, std::string_view with) {
    if (s.data() != buf.data()) buf.assign(bytes);
    buf.replace(at, len, std::string(with) + std::string(len - with.size(), ' '));
    s = buf;
  };
  bool inString = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (inString && c == '\\') {
      const int unit = EscapedUnit(s, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int low = EscapedUnit(s, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
          continue;
        }
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) patch(i, 6, "\\uFFFD");
      i += unit >= 0 ? 6 : 2;
    } else if (!inString && (c == '-' || (c >= '0' && c <= '9'))) {
      const std::size_t len = std::min(s.find_first_not_of(kNumberChars, i), s.size()) - i;
      if (Overflows(s.substr(i, len))) patch(i, len, "0");
      i += len;
    } else {
      if (c == '"') inString = !inString;
      ++i;
    }
  }
  return s;
}

Expected<korvelIgnore> Decode(std::string_view raw) {
  std::string buf;
  const std::string_view bytes = WithinReaderRange(raw, buf);
  ConfigReader reader;
  try {
    json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return std::move(reader).Result();
}

// Drops a comma that only white space separates from a closing brace or bracket.
std::string WithoutTrailingCommas(std::string_view bytes) {
  static const RE2 kTrailingComma(",\\s*([}\\]])", RE2::Latin1);
  std::string relaxed(bytes);
  RE2::GlobalReplace(&relaxed, kTrailingComma, "\\1");
  return relaxed;
}

std::string ListText(const std::vector<std::string>& list) {
  return fmt::format("[{}]", fmt::join(list, " "));
}

bool IsFileOrLinkToOne(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void Warn(const std::string& cfgPath, std::string_view error) {
  out::PrintWorkflowLine(
      fmt::format("::warning:: Failed to parse .korvelignore at {}: {}\n", cfgPath, error));
}

}  // namespace

std::vector<std::string> IgnorePathLines(const std::vector<std::string>& entries) {
  std::vector<std::string> lines;
  for (const std::string& entry : entries) {
    const std::string_view p = text::TrimSpace(entry);
    if (p.empty()) continue;
    lines.emplace_back(p);
    if (!p.starts_with("**/")) lines.push_back("**/" + std::string(p));
    std::string_view t = p;
    if (t.ends_with('/')) t.remove_suffix(1);
    const std::string_view last = t.substr(t.rfind('/') + 1);
    if (!t.empty() && t.find_first_of("*?[]") == std::string_view::npos &&
        (p.ends_with('/') || last.find('.') == std::string_view::npos)) {
      lines.push_back("**/" + std::string(t) + "/**");
    }
  }
  return lines;
}

std::string findKorvelConfig(std::string_view root, const DebugLog& debug) {
  std::string cur(root);
  while (true) {
    const std::string candidate = paths::Join(cur, ".korvelignore");
    if (IsFileOrLinkToOne(candidate)) {
      debug.Line("::debug:: Found .korvelignore at: {}\n", candidate);
      return candidate;
    }
    std::string parent = paths::Dir(cur);
    if (parent == cur || text::IsBlank(parent)) {
      debug.Line("::debug:: No .korvelignore file found starting from: {}\n", root);
      return "";
    }
    cur = std::move(parent);
  }
}

IgnoreConfig LoadKorvelIgnore(std::string_view root, const DebugLog& debug,
                              const IgnoreConfig* known) {
  const std::string cfgPath = findKorvelConfig(root, debug);
  if (cfgPath.empty()) return {};
  if (known != nullptr && !known->source.empty() && files::SameFile(known->source, cfgPath)) {
    return *known;
  }
  IgnoreConfig result;
  result.source = cfgPath;
  const auto bytes = files::ReadRegularFile(cfgPath, kMaxKorvelIgnoreBytes);
  if (!bytes || bytes->empty()) return result;
  if (bytes->size() > kMaxKorvelIgnoreBytes) {
    Warn(cfgPath, fmt::format("the file is larger than {} bytes", kMaxKorvelIgnoreBytes));
    return result;
  }
  auto cfg = Decode(*bytes);
  if (!cfg) {
    auto relaxed = Decode(WithoutTrailingCommas(*bytes));
    if (!relaxed) {
      Warn(cfgPath, cfg.error().message);
      return result;
    }
    cfg = std::move(relaxed);
  }
  debug.Line("::debug:: Loaded .korvelignore\n");
  debug.Line("::debug:: IgnorePaths: {}\n", ListText(cfg->IgnorePaths));
  debug.Line("::debug:: IgnoreURLs: {}\n", ListText(cfg->IgnoreURLs));

  if (!cfg->IgnorePaths.empty()) {
    const std::vector<std::string> lines = IgnorePathLines(cfg->IgnorePaths);
    debug.Line("::debug:: Compiled ignore patterns: {}\n", ListText(lines));
    result.ign.emplace(lines);
    debug.Line("::debug:: Ignore matcher created successfully\n");
  }
  std::vector<std::string> urlPatterns;
  for (const std::string& u : cfg->IgnoreURLs) {
    const std::string_view p = text::TrimSpace(u);
    if (!p.empty()) urlPatterns.emplace_back(p);
  }
  result.urlPatterns = UrlPatterns(std::move(urlPatterns));
  return result;
}

}  // namespace korvel::fsurls
