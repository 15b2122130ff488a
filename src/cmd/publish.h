#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Publishing the Markdown report as comments on the pull request under test.
namespace korvel::cmd {

// Every comment the program posts begins with this invisible HTML comment.
inline constexpr std::string_view kReportMarker = "<!-- korvel-report -->";

// The largest comment chunk, in bytes, that the packing aims for.
inline constexpr std::size_t kChunkLimit = 65000;

// The pull request of the job, from the runner's environment and event file.
struct PullRequest {
  std::string repository;  // owner/name
  std::int64_t number = 0;
  std::string token;
  bool found = false;
};

// Reads GITHUB_REPOSITORY, GITHUB_TOKEN and GITHUB_EVENT_PATH and the event file's
// pull_request.number. Anything missing or unreadable means no pull request; never fails.
PullRequest detectGitHubPR();

// Cuts the report into comment-sized chunks at the boundaries of its per-URL entries; the
// first chunk carries everything up to the "### Failures by URL" heading. A report without
// that heading is one chunk. Never empty.
std::vector<std::string> chunkMarkdownByURL(std::string_view report);

// Where the comments API lives. Only tests point it elsewhere.
struct PublishTarget {
  std::string apiBase = "https://api.github.com";
};

// Deletes the earlier report comments among the first 100 of the pull request and posts one
// comment per chunk. Best effort: status codes are not examined; the only error is a listing
// request that got no response at all, or a repository or token that cannot make a request
// (nothing is sent then). Prints nothing but the "Posted chunk" debug lines.
Status upsertPRComments(std::string_view repository, std::int64_t number, std::string_view token,
                        const std::vector<std::string>& chunks, const PublishTarget& target = {});

}  // namespace korvel::cmd
