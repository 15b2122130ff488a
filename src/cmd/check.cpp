#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/channel.h"
#include "base/files.h"
#include "base/output.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "base/shown_url.h"
#include "base/text.h"
#include "cmd/actions.h"
#include "cmd/annotate.h"
#include "cmd/cache.h"
#include "cmd/changed_since.h"
#include "cmd/policy.h"
#include "cmd/publish.h"
#include "cmd/settings.h"
#include "cmd/targets.h"
#include "fsurls/collect.h"
#include "fsurls/gitignore.h"
#include "fsurls/korvelignore.h"
#include "fsurls/local_links.h"
#include "report/failures_json.h"
#include "report/markdown.h"
#include "report/markdown_chunks.h"
#include "report/result_file.h"
#include "web/checker.h"
#include "web/descriptors.h"
#include "web/result_cache.h"

namespace korvel::cmd {
namespace {

constexpr std::size_t kResultsCapacity = 256;

enum class MergeMode { kUnchanged, kDirectory, kFile };

// The path under a directory root's prefix, as cleaning "prefix/path" gives it. The
// collector's paths are clean relative paths (names joined by "/", never "." or ".."), so
// only the prefix needs cleaning, once.
std::string UnderPrefix(const std::string& cleanPrefix, std::string path) {
  if (cleanPrefix == ".") return path;
  if (cleanPrefix == "/") return "/" + path;
  return cleanPrefix + "/" + path;
}

// What the roots hold: every URL's references, and where the URLs of the file roots stand.
struct Collection {
  UrlMap urlToFiles;
  // A file root is referred to by its path alone; its URLs' lines and columns are kept here,
  // under the same path, for the annotations.
  UrlMap fileRootPlaces;
  // The outcomes of the local links (fsurls::OutcomeKey) and their references, as URLs have.
  UrlMap localOutcomes;
};

// The collections of every root in one map, each path held once.
class Aggregate {
 public:
  // Adds one collection's references under the prefix of its root.
  void Merge(UrlMap&& collected, const std::string& prefix, MergeMode mode) {
    ++merged_;
    if (mode == MergeMode::kFile) {
      const std::uint32_t file = Intern(prefix);
      const auto place = static_cast<std::uint32_t>(places_.paths.size());
      places_.paths.push_back(prefix);
      for (auto& [url, refs] : collected.urls) {
        map_.urls[url].push_back({file, 0, 0});
        SourceRefs& at = places_.urls[url];
        for (const SourceRef& ref : refs) at.push_back({place, ref.line, ref.col});
      }
      return;
    }
    const std::string cleanPrefix = paths::Clean(prefix);
    std::vector<std::uint32_t> files(collected.paths.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Cleaning alone: trimming here would turn " a.md" under "." into "a.md".
      files[i] = Intern(mode == MergeMode::kDirectory
                            ? UnderPrefix(cleanPrefix, std::move(collected.paths[i]))
                            : std::move(collected.paths[i]));
    }
    for (auto& [url, refs] : collected.urls) {
      for (SourceRef& ref : refs) ref.file = files[ref.file];
      SourceRefs& into = map_.urls[url];
      if (into.empty()) {
        into = std::move(refs);
      } else {
        into.insert(into.end(), refs.begin(), refs.end());
      }
    }
  }

  // The map with every list sorted and distinct. One collection's lists already are: a
  // common prefix keeps their order and a single file root gives one reference per URL.
  UrlMap Finish() && {
    if (merged_ > 1) map_.Sort(UsableCpus());
    return std::move(map_);
  }

  // The places of the file roots' URLs; keyOf gives the text a key is annotated under.
  UrlMap TakePlaces(std::string_view (*keyOf)(std::string_view key) = nullptr) {
    if (keyOf == nullptr) return std::move(places_);
    UrlMap keyed;
    keyed.paths = std::move(places_.paths);
    for (auto& [key, refs] : places_.urls) {
      SourceRefs& into = keyed.urls[std::string(keyOf(key))];
      into.insert(into.end(), refs.begin(), refs.end());
    }
    return keyed;
  }

 private:
  std::uint32_t Intern(std::string path) {
    const auto [it, added] =
        index_.try_emplace(path, static_cast<std::uint32_t>(map_.paths.size()));
    if (added) map_.paths.push_back(std::move(path));
    return it->second;
  }

  UrlMap map_;
  UrlMap places_;
  std::unordered_map<std::string, std::uint32_t> index_;
  int merged_ = 0;
};

// Adds the places of other file roots' links; no text is both a URL and a local target.
void AddPlaces(UrlMap& places, UrlMap&& more) {
  const auto offset = static_cast<std::uint32_t>(places.paths.size());
  std::move(more.paths.begin(), more.paths.end(), std::back_inserter(places.paths));
  for (auto& [text, refs] : more.urls) {
    SourceRefs& into = places.urls[text];
    for (const SourceRef& ref : refs) into.push_back({ref.file + offset, ref.line, ref.col});
  }
}

// Collects "." for the glob patterns, then every root in turn, into one map.
Expected<Collection> CollectAll(const CheckTargets& targets, const Settings& settings) {
  // --debug alone shows which git rule skipped each path; the discovery switch shows all.
  const fsurls::DebugLog debug =
      fsurls::DebugLog::ToOutput(settings.discoveryDebug, shouldDebug(settings) == DebugLines::kOn);
  // The rules of "." hold for every root below it, also when "." has no ignore file of its own:
  // the .gitignore files between "." and a root count too.
  const fsurls::GitIgnore gitIgnore =
      fsurls::LoadGitIgnore(".", debug).value_or(fsurls::GitIgnore{".", {}, {}});
  const fsurls::IgnoreConfig ignoreConfig = fsurls::LoadKorvelIgnore(".", debug);
  fsurls::LocalLinks local{settings.rootDir, {}};
  fsurls::LocalLinks* const wanted = settings.local ? &local : nullptr;
  auto collect = [&](std::string_view root, const std::vector<std::string>& globs) {
    return fsurls::CollectURLsWithIgnoreConfig(root, globs, settings.respectGitignore, &gitIgnore,
                                               &ignoreConfig, debug, wanted);
  };

  Aggregate all;
  Aggregate locals;
  auto merge = [&](UrlMap&& collected, const std::string& prefix, MergeMode mode) {
    all.Merge(std::move(collected), prefix, mode);
    if (wanted != nullptr) locals.Merge(std::exchange(local.outcomes, {}), prefix, mode);
  };
  if (!targets.globPatterns.empty()) {
    Expected<UrlMap> collected = collect(".", targets.globPatterns);
    if (!collected) return std::unexpected(collected.error());
    merge(std::move(*collected), "", MergeMode::kUnchanged);
  }
  for (const pathRoot& root : targets.roots) {
    const std::string prefix = toSlash(paths::Clean(root.path));
    Expected<UrlMap> collected = root.isDir ? collect(root.path, {"**/*"}) : collect(root.path, {});
    if (!collected) return std::unexpected(collected.error());
    merge(std::move(*collected), prefix, root.isDir ? MergeMode::kDirectory : MergeMode::kFile);
  }
  // A local target is annotated under its text, as the failure names it.
  UrlMap places = all.TakePlaces();
  AddPlaces(places, locals.TakePlaces(fsurls::OutcomeTarget));
  return Collection{std::move(all).Finish(), std::move(places), std::move(locals).Finish()};
}

// One result per local link outcome, in byte order of the targets; a failure's sources are
// its links' places.
std::vector<web::Result> LocalResults(const UrlMap& outcomes) {
  std::vector<web::Result> results;
  for (const fsurls::LocalOutcome& outcome : fsurls::SortedOutcomes(outcomes)) {
    web::Result& r = results.emplace_back(
        web::ResultWithoutRequest(std::string(outcome.target), std::string(outcome.error)));
    if (!r.OK) r.Sources = outcomes.SourceTexts(*outcome.refs);
  }
  return results;
}

std::vector<std::string> SortedUrls(const UrlMap& urlToFiles) {
  std::vector<std::string> urls;
  urls.reserve(urlToFiles.urls.size());
  for (const auto& entry : urlToFiles.urls) urls.push_back(entry.first);
  std::sort(urls.begin(), urls.end());
  return urls;
}

std::string DisplayRoot(const CheckTargets& targets) {
  return targets.roots.size() == 1 && targets.globPatterns.empty() ? targets.roots.front().path
                                                                   : ".";
}

// What the consumption of the results leaves behind.
struct Tally {
  std::int64_t total = 0;
  std::int64_t ok = 0;
  std::int64_t fail = 0;
  std::vector<web::Result> failures;  // in arrival order
};

// Prints every five-percent step that `total` reached for the first time.
void PrintProgress(std::int64_t total, std::int64_t count, std::int64_t& lastPctLogged) {
  const std::int64_t pct = total * 100 / count;
  while (pct >= lastPctLogged + 5 && lastPctLogged < 100) {
    out::Print(fmt::format("::progress:: {}% ({}/{})\n", lastPctLogged + 5, total, count));
    lastPctLogged += 5;
  }
}

// The engine is handed no references: only a failure's are written, so their texts are made
// here, for the failures alone. The local links' outcomes come first, their sources made
// already, then the cache's answers, then the engine's results, which the cache records.
Tally Consume(std::vector<web::Result>&& locals, std::vector<web::Result>&& cached,
              Channel<web::Result>& results, const UrlMap& urlToFiles, std::int64_t count,
              DebugLines debug, web::ResultCache* cache) {
  Tally tally;
  std::int64_t lastPctLogged = 0;
  auto tell = [&](web::Result&& r, std::size_t sources) {
    ++(r.OK ? tally.ok : tally.fail);
    ++tally.total;
    PrintProgress(tally.total, count, lastPctLogged);
    if (debug == DebugLines::kOn) {
      out::PrintWorkflowLine(
          fmt::format("::debug:: Scanned URL: {} status={} ok={} err={} sources={}\n",
                      ShownURL(r.URL), r.Status, r.OK, r.ErrMsg, sources));
    }
    if (!r.OK) tally.failures.push_back(std::move(r));
  };
  auto take = [&](web::Result&& r) {
    const SourceRefs& refs = urlToFiles.RefsOf(r.URL);
    if (cache != nullptr) cache->Record(r, web::CacheClock::now());
    if (!r.OK) r.Sources = urlToFiles.SourceTexts(refs);
    tell(std::move(r), refs.size());
  };
  for (web::Result& r : locals) {
    const std::size_t sources = r.Sources ? r.Sources->size() : 0;
    tell(std::move(r), sources);
  }
  for (web::Result& r : cached) take(std::move(r));
  while (std::optional<web::Result> r = results.Pop()) take(std::move(*r));
  return tally;
}

Status WriteFailuresJson(const std::string& path, const std::vector<web::Result>& failures) {
  Expected<report::ResultFile> file =
      report::ResultFile::Create(path, report::ResultFile::Access::kReadWrite);
  if (!file) return std::unexpected(file.error());
  report::WriteCheckFailuresJson(failures, [&](std::string_view piece) { file->Write(piece); });
  return file->Commit();
}

// Posts the report to the pull request, on the runner's API; best effort, silent on failure.
void Publish(const PullRequest& pr, const std::string& reportPath, const Settings& settings,
             DebugLines debug) {
  if (!pr.found || text::IsBlank(reportPath)) return;
  const std::optional<std::string> report = files::ReadRegularFile(reportPath);
  if (!report) return;
  const bool debugging = debug == DebugLines::kOn;
  if (debugging) out::Print(fmt::format("::debug:: Report size (chars): {}\n", report->size()));
  const std::vector<std::string> chunks = report::chunkMarkdownByURL(*report);
  if (debugging) out::Print(fmt::format("::debug:: Posting {} chunk(s)\n", chunks.size()));
  PublishTarget target = PublishTargetFor(pr.apiUrl, settings.trust);
  target.noProxy = settings.proxy.NoProxy();
  (void)upsertPRComments(pr.repository, pr.number, pr.token, chunks, target, debug);
}

}  // namespace

Status CheckAction(const Settings& settings, const std::vector<std::string>& args) {
  const Expected<Policy> policy = ReadPolicy(settings);
  if (!policy) return std::unexpected(policy.error());
  const DebugLines debug = shouldDebug(settings);
  const CheckTargets targets = ResolveCheckTargets(args, debug);
  Expected<Collection> collected = CollectAll(targets, settings);
  if (!collected) return std::unexpected(collected.error());
  policy->exclusions.Apply(collected->urlToFiles);
  if (!settings.cache.empty()) LeaveOutCacheFile(collected->urlToFiles, settings.cache);
  std::optional<std::size_t> leftOut;  // by --changed-since
  if (!settings.changedSince.empty()) {
    Expected<fsurls::ChangedLines> changed = ChangedLinesSince(settings.changedSince);
    if (!changed) return std::unexpected(changed.error());
    leftOut = changed->Apply(collected->urlToFiles, files::WorkingDirectory(),
                             &collected->fileRootPlaces);
  }
  policy->exclusions.Apply(collected->localOutcomes, fsurls::OutcomeTarget);
  const UrlMap& urlToFiles = collected->urlToFiles;

  const std::string displayRoot = DisplayRoot(targets);
  if (debug == DebugLines::kOn) {
    out::PrintWorkflowLine(fmt::format("::debug:: Root: {}\n", displayRoot));
  }
  web::Config cfg = EngineConfig(settings);
  cfg.FreeDescriptors = web::FreeDescriptors();
  cfg.Status = policy->status;
  cfg.Headers = policy->headers;
  cfg.Retries = policy->retries;
  if (debug == DebugLines::kOn)
    cfg.Debug = [](std::string_view line) { out::PrintWorkflowLine(line); };
  if (debug == DebugLines::kOn && web::Slots(cfg) < cfg.MaxConcurrency) {
    out::PrintWorkflowLine(fmt::format(
        "::debug:: Concurrency capped at {} by the open-file limit ({} descriptors free)\n",
        web::Slots(cfg), cfg.FreeDescriptors));
  }
  const std::vector<std::string> urls = SortedUrls(urlToFiles);
  std::vector<web::Result> locals = LocalResults(collected->localOutcomes);
  if (urls.empty() && locals.empty()) {
    out::Print(leftOut ? fmt::format("No URLs found on changed lines ({} left out).\n", *leftOut)
                       : std::string("No URLs found.\n"));
    // URLs that were found but left out as unchanged are no sign of a wrong target.
    if (settings.failIfEmpty && leftOut.value_or(0) == 0) return Fail("no URLs found");
    return {};
  }

  const auto startedAt = std::chrono::system_clock::now();
  const std::shared_ptr<web::ResultCache> cache = OpenCache(settings);
  web::ResultCache::Split fromCache;
  if (cache) fromCache = cache->Take(urls, cfg.Status, web::CacheClock::now(), cfg.CheckFragments);
  Channel<web::Result> results(kResultsCapacity);
  Tally tally;
  std::size_t filesScanned = 0;
  {
    // Only the summary needs the count: it is made while the links are checked.
    const std::jthread counter([&] {
      filesScanned =
          urlToFiles.DistinctReferences() + collected->localOutcomes.DistinctReferences();
    });
    // Cancelled (and joined) on every way out of this block.
    std::jthread engine([&](std::stop_token stop) {
      web::CheckURLs(stop, cache ? fromCache.misses : urls, results, nullptr, cfg);
    });
    tally = Consume(std::move(locals), std::move(fromCache.hits), results, urlToFiles,
                    static_cast<std::int64_t>(urls.size() + collected->localOutcomes.urls.size()),
                    debug, cache.get());
  }
  if (cache) SaveCache(*cache, web::CacheClock::now());
  if (settings.annotate) out::Print(AnnotationLines(tally.failures, collected->fileRootPlaces));

  if (!settings.jsonOut.empty()) {
    if (Status written = WriteFailuresJson(settings.jsonOut, tally.failures); !written) {
      return written;
    }
  }
  report::Summary summary;
  summary.RootPath = displayRoot;
  summary.StartedAt = startedAt;
  summary.RepoBlobBaseURL = RepoBlobBase(settings);
  summary.FinishedAt = std::chrono::system_clock::now();
  summary.Processed = tally.total;
  summary.OK = tally.ok;
  summary.Fail = tally.fail;
  summary.FilesScanned = static_cast<std::int64_t>(filesScanned);

  const PullRequest pr = detectGitHubPR();
  std::string reportPath;
  if (!text::IsBlank(settings.mdOut)) {
    Expected<std::string> written = report::WriteMarkdown(settings.mdOut, tally.failures, summary);
    if (!written) return std::unexpected(written.error());
    reportPath = settings.mdOut;
  } else if (pr.found) {
    Expected<std::string> written = report::WriteMarkdown("", tally.failures, summary);
    if (!written) return std::unexpected(written.error());
    reportPath = *written;
  }
  Publish(pr, reportPath, settings, debug);

  out::Print(fmt::format("Checked {} URLs: {} OK, {} failed{}\n", tally.total, tally.ok, tally.fail,
                         leftOut ? fmt::format(", {} left out as unchanged", *leftOut) : ""));
  if (settings.failOnFailures && tally.fail > 0) {
    return Fail(fmt::format("{} links failed", tally.fail));
  }
  return {};
}

}  // namespace korvel::cmd
