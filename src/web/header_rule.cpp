/*
 * Turns one header argument into a rule by consuming the text from the left: an optional host, the
 * name up to the colon, then the rest as the value. Each part is checked before the next is cut,
 * and the first failure is returned as an error that names the flag.
 */
#include "web/header_rule.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"

namespace korvel::web {
namespace {

constexpr std::array<std::string_view, 3> kCredentials = {"Authorization", "Cookie",
                                                          "Proxy-Authorization"};

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

Error Invalid(std::string_view why) {
  return Error{fmt::format("invalid argument for \"--header\" flag: {}", why)};
}

}  // namespace

Expected<HeaderRule> ParseHeaderRule(std::string_view text) {
  HeaderRule rule;
  // The host ends at the first "=" before the name's colon; an IPv6 address has colons of its
  // own, in brackets.
  const auto eq = text.find('=');
  // In "Cookie:a=b" the "=" comes after the colon and belongs to the value, so no host is split
  // off; "example.com=Cookie:a=b" has one.
  if (eq != std::string_view::npos && (eq < text.find(':') || text.starts_with('['))) {
    // Client::Multi looks hosts up in lower case, so a rule kept as "Example.com" would never
    // match.
    rule.host = text::AsciiLower(text.substr(0, eq));
    text.remove_prefix(eq + 1);
    if (rule.host.empty() || !std::all_of(rule.host.begin(), rule.host.end(), [](char c) {
          return IsTokenChar(c) || c == '[' || c == ']' || c == ':';
        })) {
      return std::unexpected(Invalid("want a host name before \"=\""));
    }
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(Invalid("want [HOST=]NAME:VALUE"));
  const std::string_view name = text::TrimSpace(text.substr(0, colon));
  if (!IsToken(name)) return std::unexpected(Invalid("want a header name before \":\""));
  rule.name = std::string(name);
  const std::string_view value = text::TrimSpace(text.substr(colon + 1));
  // The explicit length 3 keeps the NUL in the searched set, which would otherwise end at it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return std::unexpected(
        Invalid(fmt::format("the value of {} holds a line break or a NUL", rule.name)));
  }
  rule.value = std::string(value);
  const bool credential = std::any_of(kCredentials.begin(), kCredentials.end(),
                                      [&](std::string_view c) { return text::EqualFold(c, name); });
  // Names compare without regard to case, so "cookie:a=1" is refused too.
  if (credential && rule.host.empty()) {
    return std::unexpected(Invalid(
        fmt::format("{0} needs a host (HOST={0}:VALUE sends it to that host alone)", name)));
  }
  return rule;
}

}  // namespace korvel::web
