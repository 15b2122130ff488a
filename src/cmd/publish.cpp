#include "cmd/publish.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "base/utf8.h"
#include "cmd/settings.h"
#include "report/json.h"

namespace korvel::cmd {
namespace {

// Each API request gets at most this long, so that publishing never holds up a CI job.
constexpr long kRequestTimeoutSeconds = 30;

// At most this many pages of 100 comments are listed.
constexpr int kMaxListedPages = 100;

// The value as a signed 64-bit integer, when it is an integer in that range.
std::optional<std::int64_t> AsInt64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// pull_request.number of the event document, or 0 when it is not there as an integer.
std::int64_t PullRequestNumber(std::string_view event) {
  const auto doc = nlohmann::json::parse(utf8::Valid(event), nullptr, false);
  if (!doc.is_object()) return 0;
  const auto pr = doc.find("pull_request");
  if (pr == doc.end() || !pr->is_object()) return 0;
  const auto number = pr->find("number");
  if (number == pr->end()) return 0;
  return AsInt64(*number).value_or(0);
}

// Owner and name of letters, digits, "-", "_" and "." only: the repository becomes part of
// request paths, so nothing else may reach them (no "..", "?", "#", "%" or further "/").
bool IsValidRepository(std::string_view repository) {
  const std::vector<std::string_view> parts = text::Split(repository, "/");
  if (parts.size() != 2) return false;
  for (const std::string_view part : parts) {
    if (part.empty() || part == "." || part == "..") return false;
    for (const char c : part) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
      if (!ok) return false;
    }
  }
  return true;
}

// A header value may hold no control character but the tab: a line break would start a
// header of the token's choosing.
bool IsValidHeaderValue(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// Proxies from the environment as usual, but never for the loopback interface.
std::string NoProxyList(std::string list) {
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

size_t AppendBody(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

struct Response {
  long status = 0;
  std::string body;
  std::string link;  // the Link header of the final response
};

// Whether the parameters of one link of a Link header (such as `; rel="next"`) name the
// relation "next"; rel may list several relations.
bool NamesNext(std::string_view params) {
  // The comma that separates this link from the next one is no part of its parameters.
  params = text::TrimSpace(params);
  if (params.ends_with(',')) params.remove_suffix(1);
  for (std::string_view param : text::Split(params, ";")) {
    param = text::TrimSpace(param);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!text::EqualFold(text::TrimSpace(param.substr(0, eq)), "rel")) continue;
    std::string_view rels = text::TrimSpace(param.substr(eq + 1));
    if (rels.size() >= 2 && rels.front() == '"' && rels.back() == '"') {
      rels = rels.substr(1, rels.size() - 2);
    }
    for (const std::string_view rel : text::Split(rels, " ")) {
      if (text::EqualFold(rel, "next")) return true;
    }
  }
  return false;
}

// The target of the first link with rel="next" in a Link header value, such as
// <https://host/x?page=2>; rel="next", <https://host/x?page=9>; rel="last".
std::string NextLink(std::string_view header) {
  for (std::size_t at = header.find('<'); at != std::string_view::npos;) {
    const std::size_t close = header.find('>', at);
    if (close == std::string_view::npos) return "";
    const std::size_t following = header.find('<', close);
    const std::string_view params =
        header.substr(close + 1, following == std::string_view::npos ? std::string_view::npos
                                                                     : following - close - 1);
    if (NamesNext(params)) return std::string(header.substr(at + 1, close - at - 1));
    at = following;
  }
  return "";
}

// The comments API of one repository over one reused connection. The token is sent only in
// the Authorization header, which libcurl sends to the API's own host alone: a redirect to
// another host, port or scheme goes out without it.
class CommentsApi {
 public:
  CommentsApi(const PublishTarget& target, std::string_view repository, std::string_view token)
      : origin_(OriginOf(target.apiBase)),
        base_(fmt::format("{}/repos/{}/issues", target.apiBase, repository)),
        trust_(target.trust),
        curl_(curl_easy_init()),
        noProxy_(NoProxyList(target.noProxy)) {
    const std::string auth = fmt::format("Authorization: Bearer {}", token);
    headers_.reset(curl_slist_append(nullptr, auth.c_str()));
    if (headers_) {
      curl_slist_append(headers_.get(), "Accept: application/vnd.github+json");
      jsonHeaders_.reset(curl_slist_append(nullptr, auth.c_str()));
    }
    if (jsonHeaders_) {
      curl_slist_append(jsonHeaders_.get(), "Accept: application/vnd.github+json");
      curl_slist_append(jsonHeaders_.get(), "Content-Type: application/json");
    }
  }

  std::string FirstPage(std::int64_t number) const {
    return fmt::format("{}/{}/comments?per_page=100", base_, number);
  }
  // The next page of a listing, when its link stays on the API's own origin: the token goes
  // with every request, so a link elsewhere is not followed.
  std::optional<std::string> NextPage(const Response& page) const {
    const std::string next = NextLink(page.link);
    if (next.starts_with(origin_ + "/")) return next;
    if (next.starts_with("/") && !next.starts_with("//")) return origin_ + next;
    return std::nullopt;
  }

  Expected<Response> List(const std::string& pageUrl) { return Send("GET", pageUrl, nullptr); }
  Expected<Response> Delete(std::int64_t commentId) {
    return Send("DELETE", fmt::format("{}/comments/{}", base_, commentId), nullptr);
  }
  Expected<Response> Post(std::int64_t number, const std::string& jsonBody) {
    return Send("POST", fmt::format("{}/{}/comments", base_, number), &jsonBody);
  }

 private:
  Expected<Response> Send(const char* method, const std::string& url, const std::string* body) {
    if (!curl_ || !headers_ || !jsonHeaders_) return Fail("cannot set up an HTTP request");
    CURL* c = curl_.get();
    curl_easy_reset(c);  // keeps the open connection
    Response response;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, body ? jsonHeaders_.get() : headers_.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "korvel");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy_.c_str());
    if (!trust_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, trust_.caFile.c_str());
    if (!trust_.caDir.empty()) curl_easy_setopt(c, CURLOPT_CAPATH, trust_.caDir.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    if (body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else if (std::string_view(method) != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
      return Fail(
          fmt::format("{} comments: {}", method, error[0] ? error : curl_easy_strerror(rc)));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    curl_header* link = nullptr;
    if (curl_easy_header(c, "Link", 0, CURLH_HEADER, -1, &link) == CURLHE_OK && link) {
      response.link = link->value;
    }
    return response;
  }

  // Scheme and authority of an API base such as "https://host/api/v3".
  static std::string OriginOf(std::string_view apiBase) {
    const std::size_t authority = apiBase.find("://");
    if (authority == std::string_view::npos) return std::string(apiBase);
    return std::string(apiBase.substr(0, apiBase.find('/', authority + 3)));
  }

  std::string origin_;
  std::string base_;
  web::TrustConfig trust_;
  CurlHandle curl_;
  HeaderList headers_;
  HeaderList jsonHeaders_;
  std::string noProxy_;
};

struct ListedComment {
  std::int64_t id = 0;
  std::string body;
};

// The comments of a listing body; none when it is not an array of comment objects (an error
// object or an outage page, say).
std::optional<std::vector<ListedComment>> DecodeListing(std::string_view body) {
  const auto doc = nlohmann::json::parse(utf8::Valid(body), nullptr, false);
  if (!doc.is_array()) return std::nullopt;
  std::vector<ListedComment> comments;
  for (const auto& item : doc) {
    ListedComment comment;
    if (item.is_null()) {
      comments.push_back(comment);
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    if (const auto id = item.find("id"); id != item.end() && !id->is_null()) {
      const std::optional<std::int64_t> value = AsInt64(*id);
      if (!value) return std::nullopt;
      comment.id = *value;
    }
    if (const auto text = item.find("body"); text != item.end() && !text->is_null()) {
      if (!text->is_string()) return std::nullopt;
      comment.body = text->get<std::string>();
    }
    comments.push_back(std::move(comment));
  }
  return comments;
}

std::string DescribeOutcome(const Expected<Response>& outcome) {
  if (!outcome) return fmt::format("no response ({})", outcome.error().message);
  return fmt::format("status {}", outcome->status);
}

// No response, or a status of 400 or more.
bool Failed(const Expected<Response>& outcome) {
  return !outcome || outcome->status >= 400;
}

// One line per failed request, naming the operation and the status (or the missing response);
// never the token, which travels in a header only, nor a response body.
void WarnFailed(std::string_view operation, std::string_view what) {
  out::PrintWorkflowLine(
      fmt::format("::warning:: Publishing the report: {} failed: {}\n", operation, what));
}
void WarnFailed(std::string_view operation, const Expected<Response>& outcome) {
  WarnFailed(operation, DescribeOutcome(outcome));
}

// The comments of every page, in listing order. Every page is listed before anything is
// deleted: deleting first would move later comments onto pages already read. The error is
// that of a first request that got no response; a later page that fails, or a page answered
// with something other than comments, ends the listing.
Expected<std::vector<ListedComment>> ListEveryPage(CommentsApi& api, std::int64_t number) {
  constexpr std::string_view kOperation = "listing the comments";
  std::vector<ListedComment> listed;
  std::optional<std::string> page = api.FirstPage(number);
  std::set<std::string> seen;
  for (int pages = 0; page && pages < kMaxListedPages && seen.insert(*page).second; ++pages) {
    const Expected<Response> listing = api.List(*page);
    if (Failed(listing)) WarnFailed(kOperation, listing);
    if (!listing) {
      if (pages == 0) return std::unexpected(listing.error());
      break;
    }
    std::optional<std::vector<ListedComment>> comments = DecodeListing(listing->body);
    if (!comments) {
      // A failed status has had its warning; its body is of no interest.
      if (listing->status < 400) WarnFailed(kOperation, "not a list of comments");
      break;
    }
    listed.insert(listed.end(), std::make_move_iterator(comments->begin()),
                  std::make_move_iterator(comments->end()));
    page = listing->status >= 400 ? std::nullopt : api.NextPage(*listing);
  }
  return listed;
}

// Posts every chunk in order, each marked as a report; whether all were posted.
bool PostChunks(CommentsApi& api, std::int64_t number, const std::vector<std::string>& chunks,
                DebugLines debug) {
  bool allPosted = true;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["body"] = fmt::format("{}\n{}", kReportMarker, chunks[i]);
    const Expected<Response> posted = api.Post(number, report::ToJsonText(body));
    if (Failed(posted)) {
      allPosted = false;
      WarnFailed(fmt::format("posting chunk {}/{}", i + 1, chunks.size()), posted);
    }
    if (debug == DebugLines::kOn) {
      out::Print(
          fmt::format("::debug:: Posted chunk {}/{}: {}\n", i + 1, chunks.size(),
                      out::EscapeWorkflow(DescribeOutcome(posted), out::WorkflowField::kPayload)));
    }
  }
  return allPosted;
}

}  // namespace

PullRequest detectGitHubPR() {
  // The runner's job variables are read here, where the report is published, and nowhere else.
  const auto variable = [](const char* value) {
    return std::string(value != nullptr ? value : "");
  };
  PullRequest pr;
  pr.apiUrl = variable(std::getenv("GITHUB_API_URL"));
  std::string repository = variable(std::getenv("GITHUB_REPOSITORY"));
  std::string token = variable(std::getenv("GITHUB_TOKEN"));
  const std::string eventPath = variable(std::getenv("GITHUB_EVENT_PATH"));
  if (repository.empty() || token.empty() || eventPath.empty()) return pr;
  const std::optional<std::string> event = files::ReadRegularFile(eventPath);
  if (!event) return pr;
  const std::int64_t number = PullRequestNumber(*event);
  if (number == 0) return pr;
  pr.repository = std::move(repository);
  pr.number = number;
  pr.token = std::move(token);
  pr.found = true;
  return pr;
}

PublishTarget PublishTargetFor(std::string_view githubApiUrl, web::TrustConfig trust) {
  PublishTarget target;
  target.trust = std::move(trust);
  std::string_view base = githubApiUrl;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  char* scheme = nullptr;
  char* host = nullptr;
  const std::string copy(base);
  const bool https = url && IsValidHeaderValue(copy) &&
                     curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) == CURLUE_OK &&
                     curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                     curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                     std::string_view(scheme) == "https" && *host != '\0' &&
                     text::EqualFold(base.substr(0, 8), "https://") &&
                     !base.substr(8).starts_with('/') &&
                     base.find_first_of("?#") == std::string_view::npos;
  curl_free(scheme);
  curl_free(host);
  if (https) target.apiBase = copy;
  return target;
}

Status upsertPRComments(std::string_view repository, std::int64_t number, std::string_view token,
                        const std::vector<std::string>& chunks, const PublishTarget& target,
                        DebugLines debug) {
  if (!IsValidRepository(repository)) return Fail("not a repository name");
  if (!IsValidHeaderValue(token)) return Fail("not a usable token");
  CommentsApi api(target, repository, token);

  const Expected<std::vector<ListedComment>> listed = ListEveryPage(api, number);
  if (!listed) return std::unexpected(listed.error());
  // The earlier reports go only once the new one is there in full.
  if (!PostChunks(api, number, chunks, debug)) return {};
  for (const ListedComment& comment : *listed) {
    // Only comments that begin with the marker are reports; one that merely quotes it is
    // someone's words and stays.
    if (!comment.body.starts_with(kReportMarker)) continue;
    const Expected<Response> deleted = api.Delete(comment.id);
    if (Failed(deleted)) WarnFailed(fmt::format("deleting comment {}", comment.id), deleted);
  }
  return {};
}

}  // namespace korvel::cmd
