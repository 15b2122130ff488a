/*
 * Decides, for one request, which proxy URL to use, or the empty text for a direct connection. The
 * settings are read once through a lookup function, and For then picks the proxy by scheme and
 * drops it for loopback hosts and for those the NO_PROXY list matches. For puts the host in lower
 * case and Bypassed does the same to each entry, so the matching helpers compare exactly. Hosts
 * are judged by their text alone: no name is looked up, so a network entry matches only a host
 * written as an address.
 */
#include "web/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "base/text.h"

namespace korvel::web {
namespace {

// An IPv4 or IPv6 address as 16 bytes (IPv4 in the first four) with its family.
struct IP {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
};

std::optional<IP> ParseIP(std::string_view s) {
  // Brackets come off first because inet_pton does not accept them; "[::1]" is read as "::1".
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  const std::string z(s);
  IP ip;
  if (inet_pton(AF_INET, z.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, z.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(std::string_view host) {
  if (host == "localhost") return true;
  const auto ip = ParseIP(host);
  if (!ip) return false;
  if (ip->family == AF_INET) return ip->bytes[0] == 127;
  static constexpr std::array<unsigned char, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 0, 1};
  return ip->bytes == kV6Loopback;
}

// Whether `ip` lies in the network `cidr` ("10.0.0.0/8", "fd00::/8").
bool InNetwork(const IP& ip, std::string_view cidr) {
  const auto slash = cidr.find('/');
  const auto net = ParseIP(cidr.substr(0, slash));
  int bits = -1;
  const std::string_view len = cidr.substr(slash + 1);
  const auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
  // An address never lies in a network of the other family, and a length with trailing characters,
  // such as "8x", makes the entry match nothing.
  if (!net || net->family != ip.family || ec != std::errc() || end != len.data() + len.size()) {
    return false;
  }
  const int maxBits = ip.family == AF_INET ? 32 : 128;
  // The upper bound also keeps the byte index below within the 16 bytes.
  if (bits < 0 || bits > maxBits) return false;
  // Compares bit by bit from the highest; for a /12 the last is i = 11, which is byte 1 with mask
  // 0x10. A length of 0 matches every address of the family.
  for (int i = 0; i < bits; ++i) {
    const auto byte = static_cast<std::size_t>(i / 8);
    const int mask = 0x80 >> (i % 8);
    if ((ip.bytes[byte] & mask) != (net->bytes[byte] & mask)) return false;
  }
  return true;
}

// Splits "name:port" or "[v6]:port"; the port is -1 when the entry names none.
std::pair<std::string_view, int> SplitPort(std::string_view entry) {
  const auto colon = entry.rfind(':');
  if (colon == std::string_view::npos) return {entry, -1};
  if (entry.front() != '[' && entry.find(':') != colon) return {entry, -1};  // bare IPv6
  if (entry.front() == '[' && entry[colon - 1] != ']') return {entry, -1};
  int port = -1;
  const std::string_view digits = entry.substr(colon + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size()) return {entry, -1};
  return {entry.substr(0, colon), port};
}

bool EntryMatches(std::string_view entry, std::string_view host, int port) {
  if (entry == "*") return true;
  const auto hostIP = ParseIP(host);
  // Tested before the port is split off, since an IPv6 network such as "fd00::/8" has colons of
  // its own.
  if (entry.find('/') != std::string_view::npos) return hostIP && InNetwork(*hostIP, entry);
  const auto [name, entryPort] = SplitPort(entry);
  if (entryPort >= 0 && entryPort != port) return false;
  // Comparing parsed bytes lets different spellings of one IPv6 address match. An entry that is an
  // address ends here and is never tried as a domain suffix.
  if (const auto ip = ParseIP(name)) return hostIP && hostIP->bytes == ip->bytes;
  std::string_view domain = name;
  // "*.example.com", ".example.com" and "example.com" all come down to "example.com", which
  // matches that host and its subdomains.
  if (domain.starts_with("*.")) domain.remove_prefix(1);
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (domain.empty()) return false;
  // The dot check keeps "notexample.com" from matching "example.com". For "a.example.com" the
  // sizes are 13 and 11, so the character looked at is at index 1.
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

ProxyConfig ProxyConfig::FromEnvironment(const std::function<std::string(const char*)>& env) {
  const auto firstSet = [&](const char* upper, const char* lower) {
    std::string v = env(upper);
    return v.empty() ? env(lower) : v;
  };
  return ProxyConfig(firstSet("HTTP_PROXY", "http_proxy"), firstSet("HTTPS_PROXY", "https_proxy"),
                     firstSet("NO_PROXY", "no_proxy"));
}

bool ProxyConfig::Bypassed(std::string_view host, int port) const {
  for (std::string_view entry : text::Split(noProxy_, ",")) {
    entry = text::TrimSpace(entry);
    if (entry.empty()) continue;
    if (EntryMatches(text::AsciiLower(entry), host, port)) return true;
  }
  return false;
}

std::string ProxyConfig::For(std::string_view scheme, std::string_view host, int port) const {
  const std::string& proxy = scheme == "https" ? https_ : http_;
  if (proxy.empty()) return {};
  std::string name = text::AsciiLower(host);
  // A fully qualified "example.com." is matched as "example.com"; a lone dot is kept so that the
  // name never becomes empty.
  if (name.size() > 1 && name.ends_with('.')) name.pop_back();
  if (IsLoopback(name) || Bypassed(name, port)) return {};
  return proxy;
}

}  // namespace korvel::web
