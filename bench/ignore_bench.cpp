// Cost of the ignore tests that run for every walked path and every URL candidate: the
// gitignore-style matcher, the glob matcher and the URL patterns, on inputs that match
// nothing (the common case, which must not pay for the full expressions).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fsurls/gitignore.h"
#include "fsurls/glob.h"
#include "fsurls/korvelignore.h"

namespace {

using korvel::fsurls::Glob;
using korvel::fsurls::IgnoreMatcher;
using korvel::fsurls::UrlPatterns;

std::vector<std::string> Paths() {
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    paths.push_back("content/section" + std::to_string(i % 37) + "/sub/page-" + std::to_string(i) +
                    ".md");
  }
  return paths;
}

std::vector<std::string> Urls() {
  std::vector<std::string> urls;
  for (int i = 0; i < 1000; ++i) {
    urls.push_back("https://docs.site" + std::to_string(i % 50) + ".test/guide/section-" +
                   std::to_string(i) + "/page.html#anchor");
  }
  return urls;
}

// A dozen .gitignore lines plus the three forms of a dozen ignore-file paths.
const IgnoreMatcher& Rules() {
  static const IgnoreMatcher m({"node_modules/",
                                "**/node_modules/",
                                "**/node_modules/**",
                                "*.log",
                                "**/*.log",
                                "build/",
                                "dist/",
                                "/vendor",
                                "docs/*.tmp",
                                "!keep.log",
                                ".cache",
                                "**/.cache",
                                "coverage/",
                                "*.min.js",
                                "tmp/",
                                "out/",
                                "vendor",
                                "**/vendor",
                                "**/vendor/**",
                                "docs/old.md",
                                "**/docs/old.md",
                                "target/",
                                "*.swp",
                                "*~",
                                ".idea/",
                                ".vscode/",
                                "*.pyc",
                                "__pycache__/",
                                "*.o",
                                "bin/",
                                "obj/",
                                ".DS_Store",
                                "*.bak"});
  return m;
}

const UrlPatterns& Patterns() {
  static const UrlPatterns p({"https://example.com/private", "*://*.internal.example.com/*",
                              "localhost", "127.0.0.1", "https://github.com/*/compare/*", "*.svg",
                              "https://img.shields.io/*", "https://web.archive.org/*",
                              "http://example.org/?", "https://*.slack.com*",
                              "mailto:", "https://twitter.com/*"});
  return p;
}

void BM_GitIgnoreMatch(benchmark::State& state) {
  const auto paths = Paths();
  const IgnoreMatcher& m = Rules();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.Match(paths[i++ % paths.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GitIgnoreMatch)->ThreadRange(1, 8)->UseRealTime();

void BM_GlobMatch(benchmark::State& state) {
  const auto paths = Paths();
  static const Glob glob = *Glob::Compile("docs/**/*.{html,htm}");
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(glob.Match(paths[i++ % paths.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlobMatch)->ThreadRange(1, 8)->UseRealTime();

void BM_IsURLIgnored(benchmark::State& state) {
  const auto urls = Urls();
  const UrlPatterns& p = Patterns();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvel::fsurls::isURLIgnored(urls[i++ % urls.size()], p));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsURLIgnored)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
