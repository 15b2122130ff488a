#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/settings.h"
#include "web/trust.h"

// Publishing the Markdown report as comments on the pull request under test.
namespace korvel::cmd {

// Every comment the program posts begins with this invisible HTML comment.
inline constexpr std::string_view kReportMarker = "<!-- korvel-report -->";

// The pull request of the job, from the runner's environment and event file.
struct PullRequest {
  std::string repository;  // owner/name
  std::int64_t number = 0;
  std::string token;
  bool found = false;
  std::string apiUrl;  // GITHUB_API_URL as the runner set it; "" when unset
};

// Reads GITHUB_REPOSITORY, GITHUB_TOKEN, GITHUB_EVENT_PATH and GITHUB_API_URL and the event
// file's pull_request.number. Anything missing or unreadable means no pull request; never fails.
PullRequest detectGitHubPR();

// The public API, where every hosted runner's jobs publish.
inline constexpr std::string_view kPublicApi = "https://api.github.com";

// Where the comments API lives and what its certificate is verified against.
struct PublishTarget {
  std::string apiBase = std::string(kPublicApi);
  web::TrustConfig trust;
  std::string noProxy;  // the NO_PROXY list: hosts reached without the environment's proxy
};

// The job's API: the runner's GITHUB_API_URL (an Enterprise Server's own, say) when it is an
// https:// URL with a host, its trailing "/" dropped; the public API otherwise, so that the
// token never travels in the clear.
PublishTarget PublishTargetFor(std::string_view githubApiUrl, web::TrustConfig trust = {});

// Lists every page of the pull request's comments (following the Link header's next page on
// the origin of the API base, at most 100 pages), posts one comment per chunk, and only once
// every chunk was posted deletes the report comments listed before: the pull request keeps a
// current report whatever fails. Best effort: a request that gets no response or a status of
// 400 or more, or a listing page that is no array of comments, prints one "::warning::" line
// naming the operation and what went wrong; a failed post leaves every earlier report in
// place, and a failed listing page ends the listing with what was listed before it. The only
// error is a first listing request that got no response at all, or a repository or token that
// cannot make a request (nothing is sent then). The "Posted chunk" debug lines are printed
// when asked.
Status upsertPRComments(std::string_view repository, std::int64_t number, std::string_view token,
                        const std::vector<std::string>& chunks, const PublishTarget& target = {},
                        DebugLines debug = DebugLines::kOff);

}  // namespace korvel::cmd
