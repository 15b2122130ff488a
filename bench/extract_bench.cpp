#include <benchmark/benchmark.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fsurls/extract.h"
#include "url_corpus.h"

// Extraction plus cleaning of every candidate, file by file, over a generated corpus of
// Markdown and HTML with about one URL per 200 bytes.
namespace {

constexpr std::size_t kCorpusBytes = 32 * 1024 * 1024;

struct Corpus {
  std::vector<std::string> files;
  std::size_t bytes = 0;
  std::size_t urls = 0;
};

const Corpus& TheCorpus() {
  static const Corpus kCorpus = [] {
    Corpus c;
    korvel::bench::UrlCorpus gen(42);
    for (std::size_t i = 0; c.bytes < kCorpusBytes; ++i) {
      // Sizes from 2 KiB to about 64 KiB, as in a documentation tree.
      c.files.push_back(gen.Document(2048 + (i * 7919) % (62 * 1024), i % 3 == 2));
      c.bytes += c.files.back().size();
    }
    // Occurrences as the collector counts them: distinct URL and position.
    for (const std::string& f : c.files) {
      std::set<std::pair<std::string_view, std::int64_t>> seen;
      for (const auto& m : korvel::fsurls::extractCandidateMatches(f)) {
        const std::string_view url = korvel::fsurls::sanitizeURLToken(m.URL);
        if (!url.empty()) seen.emplace(url, m.Offset);
      }
      c.urls += seen.size();
    }
    return c;
  }();
  return kCorpus;
}

void BM_ExtractAndClean(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  for (auto _ : state) {
    std::size_t kept = 0;
    for (const std::string& f : corpus.files) {
      for (const auto& m : korvel::fsurls::extractCandidateMatches(f)) {
        kept += korvel::fsurls::sanitizeURLToken(m.URL).size();
      }
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.bytes));
  state.counters["corpus_MiB"] = static_cast<double>(corpus.bytes) / (1024.0 * 1024.0);
  state.counters["bytes_per_url"] =
      static_cast<double>(corpus.bytes) / static_cast<double>(corpus.urls);
}
BENCHMARK(BM_ExtractAndClean)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
