// Cost of the ignore tests that run for every walked path and every URL candidate: the git
// ignore rules, the ignore file's path matcher, the glob matcher and the URL patterns, on
// inputs that match nothing (the common case, which must not pay for the full expressions).
// Then ignore files of a large repository: a .gitignore of 100,000 rules and a .korvelignore
// of 5 MB, each beside an anchor measured in the same run (the same lines put in a hash set
// or looked up in one, the same JSON decoded into a document).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "fsurls/git_ignore_file.h"
#include "fsurls/glob.h"
#include "fsurls/korvelignore.h"

namespace {

using korvel::fsurls::GitIgnoreFile;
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
const std::vector<std::string>& RuleLines() {
  static const std::vector<std::string> kLines({"node_modules/",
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
  return kLines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) content += line + "\n";
  return content;
}

const UrlPatterns& Patterns() {
  static const UrlPatterns kPatterns({"https://example.com/private", "*://*.internal.example.com/*",
                                      "localhost", "127.0.0.1", "https://github.com/*/compare/*",
                                      "*.svg", "https://img.shields.io/*",
                                      "https://web.archive.org/*", "http://example.org/?",
                                      "https://*.slack.com*", "mailto:", "https://twitter.com/*"});
  return kPatterns;
}

// One entry of a walk, as a file.
void BM_GitIgnoreMatch(benchmark::State& state) {
  const auto paths = Paths();
  static const GitIgnoreFile kRules(".gitignore", Joined(RuleLines()));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(kRules.Match(paths[i++ % paths.size()], false));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GitIgnoreMatch)->ThreadRange(1, 8)->UseRealTime();

void BM_IgnorePathsMatch(benchmark::State& state) {
  const auto paths = Paths();
  static const IgnoreMatcher kMatcher(RuleLines());
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(kMatcher.Match(paths[i++ % paths.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IgnorePathsMatch)->ThreadRange(1, 8)->UseRealTime();

void BM_GlobMatch(benchmark::State& state) {
  const auto paths = Paths();
  static const Glob kGlob = *Glob::Compile("docs/**/*.{html,htm}");
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(kGlob.Match(paths[i++ % paths.size()]));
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

// A .gitignore of many rules in the mix a large repository's file shows: names, directories,
// extensions, anchored paths, name starts, paths with wildcards, "**" forms, classes and
// negations.
std::vector<std::string> ManyGitRules(int n) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    switch (i % 20) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        lines.push_back("generated-" + k + ".txt");
        break;
      case 5:
      case 6:
      case 7:
      case 8:
        lines.push_back("cache" + k + "/");
        break;
      case 9:
      case 10:
      case 11:
        lines.push_back("*.out" + k);
        break;
      case 12:
      case 13:
        lines.push_back("/build" + k);
        break;
      case 14:
        lines.push_back("tmp" + k + "*");
        break;
      case 15:
        lines.push_back("docs" + k + "/*.md");
        break;
      case 16:
        lines.push_back("**/vendor" + k + "/**");
        break;
      case 17:
        lines.push_back("# section " + k);
        break;
      case 18:
        lines.push_back("[Bb]in" + k + "/");
        break;
      default:
        lines.push_back("!keep" + k + ".log");
        break;
    }
  }
  return lines;
}

// The heap bytes in use, to weigh what a build keeps.
std::size_t HeapInUse() {
  return mallinfo2().uordblks;
}

// The process's peak resident size so far, in MB: run one benchmark alone (with
// --benchmark_filter) to read the peak of its build.
double PeakMB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1e3;
}

// Reading a .gitignore of 100,000 rules, beside the anchor of putting the same lines into a
// hash set; "MB" is the heap the rules keep.
void BM_ManyGitRulesBuild(benchmark::State& state) {
  const std::string content = Joined(ManyGitRules(static_cast<int>(state.range(0))));
  std::size_t kept = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    const GitIgnoreFile m(".gitignore", content);
    kept = HeapInUse() - before;
    benchmark::DoNotOptimize(m);
  }
  state.counters["MB"] = static_cast<double>(kept) / 1e6;
  state.counters["peakMB"] = PeakMB();
}
BENCHMARK(BM_ManyGitRulesBuild)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ManyGitRulesAnchorHashSet(benchmark::State& state) {
  const auto lines = ManyGitRules(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const std::unordered_set<std::string> set(lines.begin(), lines.end());
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_ManyGitRulesAnchorHashSet)->Arg(100000)->Unit(benchmark::kMillisecond);

// Testing walk entries against the 100,000 rules: mostly no match, some matching each kind;
// the directories among them as directories. The anchor looks each path up in a hash set of
// the lines.
std::vector<std::pair<std::string, bool>> ManyRulesEntries() {
  std::vector<std::pair<std::string, bool>> entries;
  for (const std::string& path : Paths()) entries.emplace_back(path, false);
  for (const char* hit : {"a/generated-20.txt", "x/y.out30", "build33/a", "tmp34xyz", "docs35/a.md",
                          "v/vendor36/w", "keep39.log"}) {
    entries.emplace_back(hit, false);
  }
  for (const char* dir : {"cache25", "bin38", "a/Bin58"}) entries.emplace_back(dir, true);
  return entries;
}

void BM_ManyGitRulesMatch(benchmark::State& state) {
  static const GitIgnoreFile kMatcher(".gitignore", Joined(ManyGitRules(100000)));
  const auto entries = ManyRulesEntries();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [path, isDir] = entries[i++ % entries.size()];
    benchmark::DoNotOptimize(kMatcher.Match(path, isDir));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManyGitRulesMatch)->Unit(benchmark::kMicrosecond);

void BM_ManyGitRulesMatchAnchorHashLookup(benchmark::State& state) {
  const auto lines = ManyGitRules(100000);
  const std::unordered_set<std::string> set(lines.begin(), lines.end());
  const auto entries = ManyRulesEntries();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.count(entries[i++ % entries.size()].first));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManyGitRulesMatchAnchorHashLookup)->Unit(benchmark::kMicrosecond);

// A 5 MB .korvelignore: path entries of every form, loaded as the collector loads it, beside
// the anchor of decoding the same JSON into a document.
std::string LargeIgnoreFile() {
  std::string json = "{\"ignorePaths\": [";
  for (int i = 0; json.size() < 5'000'000; ++i) {
    const std::string k = std::to_string(i);
    static const char* const kForms[] = {"node_modules{}/", "vendor{}", "docs/old{}.md", "*.log{}",
                                         "**/tmp{}",        ".cache{}", "/build{}"};
    if (i > 0) json += ", ";
    json += '"';
    json += fmt::format(fmt::runtime(kForms[i % 7]), k);
    json += '"';
  }
  return json + "]}";
}

void BM_LargeIgnoreFileLoad(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "korvel-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::ofstream(dir + "/.korvelignore") << LargeIgnoreFile();
  std::size_t kept = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    const auto loaded = korvel::fsurls::LoadKorvelIgnore(dir, korvel::fsurls::DebugLog());
    kept = HeapInUse() - before;
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["MB"] = static_cast<double>(kept) / 1e6;
  state.counters["peakMB"] = PeakMB();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LargeIgnoreFileLoad)->Unit(benchmark::kMillisecond);

void BM_LargeIgnoreFileAnchorJson(benchmark::State& state) {
  const std::string json = LargeIgnoreFile();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(json));
}
BENCHMARK(BM_LargeIgnoreFileAnchorJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
