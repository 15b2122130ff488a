#include "report/json.h"

#include <string_view>

#include "base/utf8.h"

namespace korvel::report {
namespace {

using nlohmann::ordered_json;

// A copy of the value whose strings and keys are all well-formed UTF-8.
ordered_json Sanitized(const ordered_json& value) {
  if (value.is_string()) return utf8::Valid(value.get_ref<const std::string&>());
  if (value.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& element : value) out.push_back(Sanitized(element));
    return out;
  }
  if (value.is_object()) {
    ordered_json out = ordered_json::object();
    for (const auto& [key, member] : value.items()) out[utf8::Valid(key)] = Sanitized(member);
    return out;
  }
  return value;
}

// The escapes of characters that are harmless in JSON but not in HTML or JavaScript. The
// dumped text holds them only inside strings, so replacing them everywhere is exact.
std::string EscapeForHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (c == '\xE2' && text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ToJsonText(const nlohmann::ordered_json& value) {
  // Every string is well-formed after sanitizing, so the replace handler never acts and
  // dump cannot throw.
  const std::string text =
      Sanitized(value).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return EscapeForHtml(text);
}

}  // namespace korvel::report
