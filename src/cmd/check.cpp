#include "cmd/check.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/channel.h"
#include "base/files.h"
#include "base/output.h"
#include "base/paths.h"
#include "base/text.h"
#include "cmd/annotate.h"
#include "cmd/publish.h"
#include "cmd/settings.h"
#include "cmd/targets.h"
#include "fsurls/collect.h"
#include "fsurls/gitignore.h"
#include "fsurls/korvelignore.h"
#include "report/failures_json.h"
#include "report/markdown.h"
#include "report/result_file.h"
#include "web/checker.h"
#include "web/descriptors.h"

namespace korvel::cmd {
namespace {

constexpr std::size_t kResultsCapacity = 256;

enum class MergeMode { Unchanged, Directory, File };

// The reference under a directory root's prefix, as cleaning "prefix/ref" gives it. The
// collector's references are clean relative paths (names joined by "/", never "." or ".."),
// so only the prefix needs cleaning, once.
std::string UnderPrefix(const std::string& cleanPrefix, std::string ref) {
  if (cleanPrefix == ".") return ref;
  if (cleanPrefix == "/") return "/" + ref;
  return cleanPrefix + "/" + ref;
}

// Adds one collection's references under the prefix of its root; lists are sorted and made
// distinct once every collection is in.
void Merge(UrlMap& aggregate, UrlMap&& collected, const std::string& prefix, MergeMode mode) {
  const std::string cleanPrefix = paths::Clean(prefix);
  for (auto& [url, refs] : collected) {
    std::vector<std::string>& into = aggregate[url];
    switch (mode) {
      case MergeMode::Unchanged:
        into.insert(into.end(), std::make_move_iterator(refs.begin()),
                    std::make_move_iterator(refs.end()));
        break;
      case MergeMode::Directory:
        // Cleaning alone: trimming here would turn " a.md" under "." into "a.md".
        for (std::string& ref : refs) into.push_back(UnderPrefix(cleanPrefix, std::move(ref)));
        break;
      case MergeMode::File:
        into.push_back(prefix);
        break;
    }
  }
}

// Collects "." for the glob patterns, then every root in turn, into one map.
Expected<UrlMap> CollectAll(const CheckTargets& targets, const Settings& settings) {
  const fsurls::DebugLog debug = fsurls::DebugLog::ToOutput(settings.discoveryDebug);
  const std::optional<fsurls::IgnoreMatcher> gitIgnore = fsurls::LoadGitIgnore(".", debug);
  const fsurls::IgnoreConfig ignoreConfig = fsurls::LoadKorvelIgnore(".", debug);
  const fsurls::IgnoreMatcher* git = gitIgnore ? &*gitIgnore : nullptr;
  auto collect = [&](std::string_view root, const std::vector<std::string>& globs) {
    return fsurls::CollectURLsWithIgnoreConfig(root, globs, settings.respectGitignore, git,
                                               &ignoreConfig, debug);
  };

  UrlMap urlToFiles;
  if (!targets.globPatterns.empty()) {
    Expected<UrlMap> collected = collect(".", targets.globPatterns);
    if (!collected) return std::unexpected(collected.error());
    Merge(urlToFiles, std::move(*collected), "", MergeMode::Unchanged);
  }
  for (const pathRoot& root : targets.roots) {
    const std::string prefix = toSlash(paths::Clean(root.path));
    Expected<UrlMap> collected = root.isDir ? collect(root.path, {"**/*"}) : collect(root.path, {});
    if (!collected) return std::unexpected(collected.error());
    Merge(urlToFiles, std::move(*collected), prefix,
          root.isDir ? MergeMode::Directory : MergeMode::File);
  }
  for (auto& [url, refs] : urlToFiles) {
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  }
  return urlToFiles;
}

std::vector<std::string> SortedUrls(const UrlMap& urlToFiles) {
  std::vector<std::string> urls;
  urls.reserve(urlToFiles.size());
  for (const auto& entry : urlToFiles) urls.push_back(entry.first);
  std::sort(urls.begin(), urls.end());
  return urls;
}

std::string DisplayRoot(const CheckTargets& targets) {
  return targets.roots.size() == 1 && targets.globPatterns.empty() ? targets.roots.front().path
                                                                   : ".";
}

// The number of distinct source references over all URLs.
std::int64_t CountFiles(const UrlMap& urlToFiles) {
  std::unordered_set<std::string_view> distinct;
  for (const auto& entry : urlToFiles) distinct.insert(entry.second.begin(), entry.second.end());
  return static_cast<std::int64_t>(distinct.size());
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

Tally Consume(Channel<web::Result>& results, std::int64_t count, DebugLines debug) {
  Tally tally;
  std::int64_t lastPctLogged = 0;
  while (std::optional<web::Result> r = results.Pop()) {
    ++(r->OK ? tally.ok : tally.fail);
    ++tally.total;
    PrintProgress(tally.total, count, lastPctLogged);
    if (debug == DebugLines::On) {
      out::PrintWorkflowLine(
          fmt::format("::debug:: Scanned URL: {} status={} ok={} err={} sources={}\n", r->URL,
                      r->Status, r->OK, r->ErrMsg, r->Sources ? r->Sources->size() : 0));
    }
    if (!r->OK) tally.failures.push_back(std::move(*r));
  }
  return tally;
}

Status WriteFailuresJson(const std::string& path, const std::vector<web::Result>& failures) {
  Expected<report::ResultFile> file =
      report::ResultFile::Create(path, report::ResultFile::Access::ReadWrite);
  if (!file) return std::unexpected(file.error());
  return file->Write(report::CheckFailuresJson(failures));
}

std::string BlobBase(const std::string& flag) {
  return text::IsBlank(flag) ? text::Getenv("KORVEL_REPO_BLOB_BASE_URL") : flag;
}

// Posts the report to the pull request; best effort, silent on failure.
void Publish(const PullRequest& pr, const std::string& reportPath, DebugLines debug) {
  if (!pr.found || text::IsBlank(reportPath)) return;
  const std::optional<std::string> report = files::ReadRegularFile(reportPath);
  if (!report) return;
  const bool debugging = debug == DebugLines::On;
  if (debugging) out::Print(fmt::format("::debug:: Report size (chars): {}\n", report->size()));
  const std::vector<std::string> chunks = chunkMarkdownByURL(*report);
  if (debugging) out::Print(fmt::format("::debug:: Posting {} chunk(s)\n", chunks.size()));
  (void)upsertPRComments(pr.repository, pr.number, pr.token, chunks, {}, debug);
}

}  // namespace

Status CheckAction(const Settings& settings, const std::vector<std::string>& args) {
  const DebugLines debug = shouldDebug(settings);
  const CheckTargets targets = ResolveCheckTargets(args, debug);
  Expected<UrlMap> collected = CollectAll(targets, settings);
  if (!collected) return std::unexpected(collected.error());
  const UrlMap& urlToFiles = *collected;

  const std::string displayRoot = DisplayRoot(targets);
  if (debug == DebugLines::On) {
    out::PrintWorkflowLine(fmt::format("::debug:: Root: {}\n", displayRoot));
  }
  web::Config cfg = EngineConfig(settings);
  cfg.FreeDescriptors = web::FreeDescriptors();
  if (debug == DebugLines::On && web::Slots(cfg) < cfg.MaxConcurrency) {
    out::PrintWorkflowLine(fmt::format(
        "::debug:: Concurrency capped at {} by the open-file limit ({} descriptors free)\n",
        web::Slots(cfg), cfg.FreeDescriptors));
  }
  const std::vector<std::string> urls = SortedUrls(urlToFiles);
  if (urls.empty()) {
    out::Print("No URLs found.\n");
    if (settings.failIfEmpty) return Fail("no URLs found");
    return {};
  }

  const auto startedAt = std::chrono::system_clock::now();
  Channel<web::Result> results(kResultsCapacity);
  Tally tally;
  {
    // Cancelled (and joined) on every way out of this block.
    std::jthread engine([&](std::stop_token stop) {
      web::CheckURLs(stop, urls, &urlToFiles, results, nullptr, cfg);
    });
    tally = Consume(results, static_cast<std::int64_t>(urls.size()), debug);
  }
  if (settings.annotate) out::Print(AnnotationLines(tally.failures));

  if (!settings.jsonOut.empty()) {
    if (Status written = WriteFailuresJson(settings.jsonOut, tally.failures); !written) {
      return written;
    }
  }
  report::Summary summary;
  summary.RootPath = displayRoot;
  summary.StartedAt = startedAt;
  summary.RepoBlobBaseURL = BlobBase(settings.repoBlobBase);
  summary.FinishedAt = std::chrono::system_clock::now();
  summary.Processed = tally.total;
  summary.OK = tally.ok;
  summary.Fail = tally.fail;
  summary.FilesScanned = CountFiles(urlToFiles);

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
  Publish(pr, reportPath, debug);

  out::Print(fmt::format("Checked {} URLs: {} OK, {} failed\n", tally.total, tally.ok, tally.fail));
  if (settings.failOnFailures && tally.fail > 0) {
    return Fail(fmt::format("{} links failed", tally.fail));
  }
  return {};
}

}  // namespace korvel::cmd
