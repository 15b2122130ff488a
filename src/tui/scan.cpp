#include "tui/scan.h"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "fsurls/collect.h"
#include "tui/files.h"
#include "web/checker.h"
#include "web/result_cache.h"

namespace korvel::tui {
namespace {

// Everything one scan task works with, fixed when it starts.
struct ScanJob {
  std::stop_source cancel;
  std::shared_ptr<CompletionSignal> complete;
  std::shared_ptr<Channel<web::Result>> results;
  std::shared_ptr<Channel<web::Stats>> stats;
  std::shared_ptr<ScanFeed> feed;
  std::string rootPath;
  std::vector<std::string> globs;
  fsurls::Exclusions exclusions;
  std::shared_ptr<web::ResultCache> cache;              // null without one
  std::shared_ptr<const fsurls::ChangedLines> changed;  // null for every URL
  std::optional<fsurls::LocalLinks> local;
  web::Config cfg;
  std::vector<std::string> resultFiles;  // as ResultFilePaths gives them
  fsurls::DebugLog discoveryLog;
};

// Leaves the references into `files` out of the map, and every URL left without one.
void DropReferences(UrlMap& urlMap, const std::set<std::string, std::less<>>& files) {
  std::vector<bool> dropped(urlMap.paths.size());
  for (std::size_t i = 0; i < dropped.size(); ++i) dropped[i] = files.contains(urlMap.paths[i]);
  urlMap.DropFiles(dropped);
}

// The engine is handed no references: only a failure's are shown and written, so their texts
// are made here, for the failures alone, as each is forwarded.
void AddFailureSources(const UrlMap& urlMap, web::Result& r) {
  if (!Passed(r)) r.Sources = urlMap.SourceTexts(urlMap.RefsOf(r.URL));
}

// Forwards the outcome of every local link to the feed.
void ForwardLocal(const UrlMap& outcomes, ScanFeed& feed, std::stop_token stop) {
  for (const fsurls::LocalOutcome& outcome : fsurls::SortedOutcomes(outcomes)) {
    web::Result r =
        web::ResultWithoutRequest(std::string(outcome.target), std::string(outcome.error));
    if (!r.OK) r.Sources = outcomes.SourceTexts(*outcome.refs);
    feed.Events().Push(std::move(r), stop);
  }
}

// Runs the check engine and forwards its results and snapshots to the feed, in order.
// Returns when the engine has closed the results queue.
void CheckAndForward(const ScanJob& job, const UrlMap& urlMap) {
  std::vector<std::string> urls;
  urls.reserve(urlMap.urls.size());
  for (const auto& [url, refs] : urlMap.urls) urls.push_back(url);

  const std::stop_token stop = job.cancel.get_token();
  auto& events = job.feed->Events();
  // The cache's answers go first; the engine's snapshots count them as processed.
  web::ResultCache::Split fromCache;
  if (job.cache)
    fromCache =
        job.cache->Take(urls, job.cfg.Status, web::CacheClock::now(), job.cfg.CheckFragments);
  const auto answered = static_cast<std::int64_t>(fromCache.hits.size());
  auto withAnswered = [answered](web::Stats s) {
    s.Processed += answered;
    return s;
  };
  std::jthread statsPump([&](std::stop_token pumpStop) {
    while (auto s = job.stats->Pop(pumpStop)) events.Push(withAnswered(*s), pumpStop);
  });
  std::jthread engine([&] {
    web::CheckURLs(stop, job.cache ? fromCache.misses : urls, *job.results, job.stats.get(),
                   job.cfg);
  });
  for (web::Result& r : fromCache.hits) events.Push(std::move(r), stop);
  while (auto r = job.results->Pop()) {
    if (job.cache) job.cache->Record(*r, web::CacheClock::now());
    AddFailureSources(urlMap, *r);
    events.Push(std::move(*r), stop);
  }
  engine.join();
  statsPump.request_stop();
  statsPump.join();
  // The last snapshot reaches the loop before the end of the run does.
  while (auto s = job.stats->TryPop()) events.Push(withAnswered(*s), stop);
}

void ScanTask(const ScanJob& job) {
  const std::stop_token stop = job.cancel.get_token();
  ScanFeed& feed = *job.feed;
  struct OnExit {
    const ScanJob& job;
    ~OnExit() {
      job.cancel.request_stop();
      // A scan that ended before its check run still closes its queues, so that a wait on
      // them ends.
      job.results->Close();
      job.feed->Events().Close();
      job.complete->Close();
    }
  } guard{job};

  if (stop.stop_requested()) return;
  feed.Log("🔍 Scanning files...", 0, stop);
  std::int64_t files = 0;
  // The run's own result files are no sources: reading them back would check URLs that only
  // earlier error texts hold.
  std::set<std::string, std::less<>> resultFiles;
  std::optional<fsurls::LocalLinks> local = job.local;
  auto onFile = [&](const std::string& path) {
    if (IsResultFile(job.resultFiles, path)) {
      resultFiles.insert(path);
      return;
    }
    if (stop.stop_requested()) return;
    ++files;
    feed.Log(fmt::format("📄 {}", path), 1, stop);
  };
  auto collected = fsCollectProgress(job.rootPath, job.globs, onFile, job.discoveryLog,
                                     local ? &*local : nullptr);
  feed.Log(fmt::format("✅ File scanning complete: {} files scanned", files), 0, stop);
  if (stop.stop_requested()) return;
  feed.Log("🌐 Checking URLs...", 0, stop);
  UrlMap urlMap = collected ? std::move(*collected) : UrlMap{};
  if (!resultFiles.empty()) DropReferences(urlMap, resultFiles);
  job.exclusions.Apply(urlMap);
  if (local) {
    if (!resultFiles.empty()) DropReferences(local->outcomes, resultFiles);
    job.exclusions.Apply(local->outcomes, fsurls::OutcomeTarget);
    ForwardLocal(local->outcomes, feed, stop);
  }
  if (job.changed) {
    const std::size_t leftOut = job.changed->Apply(urlMap, files::WorkingDirectory());
    feed.Log(fmt::format("⏩ {} URLs left out as unchanged", leftOut), 0, stop);
  }
  CheckAndForward(job, urlMap);
}

}  // namespace

void ScanFeed::Log(std::string line, std::int64_t files, std::stop_token stop) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(mu_);
    wasEmpty = log_.lines.empty();
    log_.lines.push_back(std::move(line));
    log_.files += files;
  }
  if (wasEmpty) events_.Push(LogWake{}, stop);
}

ScanLog ScanFeed::TakeLog() {
  std::lock_guard lock(mu_);
  return std::exchange(log_, ScanLog{});
}

void ScanTasks::Start(std::shared_ptr<CompletionSignal> done, std::function<void()> task) {
  std::erase_if(threads_, [](auto& entry) {
    if (!entry.second->Closed()) return false;
    entry.first.join();
    return true;
  });
  threads_.emplace_back(std::jthread(std::move(task)), std::move(done));
}

Expected<UrlMap> fsCollectProgress(const std::string& root, const std::vector<std::string>& globs,
                                   const std::function<void(const std::string&)>& onFile,
                                   const fsurls::DebugLog& debug, fsurls::LocalLinks* local) {
  return fsurls::CollectURLsProgress(root, globs, true, onFile, debug, local);
}

void startScan(model& m) {
  if (m.scanCancel) m.scanCancel->request_stop();
  std::stop_source cancel;
  m.scanCtx = cancel.get_token();
  m.scanCancel = cancel;
  m.scanComplete = std::make_shared<CompletionSignal>();
  m.feed = std::make_shared<ScanFeed>();
  ++m.scanGen;
  if (!m.tasks) m.tasks = std::make_shared<ScanTasks>();
  ScanJob job{
      .cancel = cancel,
      .complete = m.scanComplete,
      .results = m.results,
      .stats = m.stats,
      .feed = m.feed,
      .rootPath = m.rootPath,
      .globs = m.globs,
      .exclusions = m.exclusions,
      .cache = m.cache,
      .changed = m.changed,
      .local = m.local,
      .cfg = m.cfg,
      .resultFiles = ResultFilePaths(m),
      .discoveryLog = m.discoveryLog,
  };
  m.tasks->Start(m.scanComplete, [job = std::move(job)] { ScanTask(job); });
}

Cmd waitForEvent(const model& m) {
  const std::uint64_t gen = m.scanGen;
  if (!m.results || !m.feed) return [gen](std::stop_token) -> Msg { return crawlDoneMsg{gen}; };
  return [gen, feed = m.feed](std::stop_token stop) -> Msg {
    for (;;) {
      auto ev = feed->Events().Pop(stop);
      if (!ev) {
        if (stop.stop_requested()) return {};
        return crawlDoneMsg{gen};
      }
      if (auto* r = std::get_if<web::Result>(&*ev)) return linkResultMsg{gen, std::move(*r)};
      if (auto* s = std::get_if<web::Stats>(&*ev)) return statsMsg{gen, *s};
      ScanLog log = feed->TakeLog();
      // A wake-up whose lines an earlier one already took.
      if (log.lines.empty()) continue;
      return scanLogMsg{gen, std::move(log.lines), log.files};
    }
  };
}

}  // namespace korvel::tui
