#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsurls/gitignore.h"

namespace korvel::fsurls {

// The ignore file's URL patterns in file order, each compiled once.
class UrlPatterns {
 public:
  UrlPatterns() = default;
  explicit UrlPatterns(std::vector<std::string> patterns);

  const std::vector<std::string>& Texts() const { return texts_; }
  bool Empty() const { return texts_.empty(); }

 private:
  friend bool isURLIgnored(std::string_view url, const UrlPatterns& patterns);
  struct Compiled;
  std::vector<std::string> texts_;
  std::shared_ptr<const std::vector<Compiled>> compiled_;
};

// The path of the nearest .korvelignore at or above root, or "" when there is none.
std::string findKorvelConfig(std::string_view root);

struct KorvelIgnore {
  std::optional<IgnoreMatcher> ign;
  UrlPatterns urlPatterns;
};

KorvelIgnore LoadKorvelIgnore(std::string_view root);

bool isURLIgnored(std::string_view url, const UrlPatterns& patterns);

}  // namespace korvel::fsurls
