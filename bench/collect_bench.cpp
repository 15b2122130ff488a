#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fsurls/collect.h"
#include "fsurls/gitignore.h"
#include "fsurls/korvelignore.h"
#include "url_corpus.h"

// Discovery over a generated documentation tree, as `korvel check` runs it: the ignore rules
// loaded once for the root, then one collection.
//
//   collect_bench --generate DIR   writes the tree (about 205 MiB in 20,000 files)
//   collect_bench [benchmark flags] measures CollectURLsWithIgnoreConfig over the tree named
//                                   by KORVEL_DISCOVERY_TREE (on the CPUs it is allowed)
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 20000;

constexpr std::string_view kAreas[] = {"docs",     "site",      "guides",    "api",   "blog",
                                       "handbook", "reference", "tutorials", "notes", "website"};

// One file in twenty lies where the ignore rules below leave it out.
std::string_view Area(int i) {
  if (i % 40 == 0) return "build";
  if (i % 40 == 20) return "archive";
  return kAreas[static_cast<std::size_t>(i) % std::size(kAreas)];
}

constexpr std::string_view kGitIgnore =
    "# build output\nbuild/\ndist/\n*.log\n*.tmp\nnode_modules/\n/coverage\n.cache/\nvendor/\n"
    "*.bak\nout/\ntmp/\n*.swp\n";

constexpr std::string_view kKorvelIgnore = R"({
  "ignorePaths": ["archive/", "drafts/*.md", "legacy", "*.draft.md", "private/", "old/",
                  "generated/", "third_party/", "**/changelog-*.md", "experimental/",
                  "snapshots/", "fixtures/"],
  "ignoreURLs": ["https://status.example.dev", "*://*.internal.example.com/*",
                 "https://example.com/private", "http://localhost*", "https://api.example.net/v0/*",
                 "*.test/*", "https://www.example.io/blog/2019/*", "https://cdn.example.com/tmp/?",
                 "https://docs.example.org/draft", "*://staging.*", "https://example.com/x?y",
                 "https://en.example.org/wiki/Special:*"]
}
)";

void Generate(const fs::path& root) {
  korvel::bench::UrlCorpus corpus(2024);
  fs::create_directories(root);
  std::ofstream(root / ".gitignore") << kGitIgnore;
  std::ofstream(root / ".korvelignore") << kKorvelIgnore;
  std::size_t bytes = 0;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path dir = root / Area(i) / fmt::format("section-{:02}", i / 12 % 20) /
                         fmt::format("part-{}", i / 240 % 5);
    fs::create_directories(dir);
    const bool html = i % 3 == 2;
    const std::size_t size = 1024 + static_cast<std::size_t>(i) * 7919 % 19456;
    const std::string doc = corpus.Document(size, html);
    std::ofstream(dir / fmt::format("page-{}.{}", i, html ? "html" : "md"), std::ios::binary)
        << doc;
    bytes += doc.size();
  }
  fmt::print("{} files, {:.1f} MiB in {}\n", kFiles, static_cast<double>(bytes) / (1 << 20),
             root.string());
}

std::size_t TreeBytes(const fs::path& root) {
  std::size_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) bytes += e.file_size();
  }
  return bytes;
}

void BM_CollectTree(benchmark::State& state) {
  const char* tree = std::getenv("KORVEL_DISCOVERY_TREE");
  if (tree == nullptr || !fs::is_directory(tree)) {
    state.SkipWithError("KORVEL_DISCOVERY_TREE names no directory (see --generate)");
    return;
  }
  const std::size_t bytes = TreeBytes(tree);
  // As the check command runs at the top of a repository: both rule sets loaded once for
  // ".", then the collection of ".".
  fs::current_path(tree);
  std::size_t urls = 0;
  for (auto _ : state) {
    const korvel::fsurls::DebugLog off;
    const auto git = korvel::fsurls::LoadGitIgnore(".", off);
    const korvel::fsurls::IgnoreConfig ki = korvel::fsurls::LoadKorvelIgnore(".", off);
    auto map =
        korvel::fsurls::CollectURLsWithIgnoreConfig(".", {}, true, git ? &*git : nullptr, &ki, off);
    urls = map->urls.size();
    benchmark::DoNotOptimize(urls);
    state.PauseTiming();  // the caller's map, freed by the caller
    { const auto done = std::move(map); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["tree_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["distinct_urls"] = static_cast<double>(urls);
}
BENCHMARK(BM_CollectTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--generate") {
    Generate(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
