#include "web/resources.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace korvel::web {
namespace {

std::string_view WithoutFragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

}  // namespace

Resources::Resources(const std::vector<const std::string*>& jobs)
    : jobs_(jobs), group_(jobs.size(), kAlone) {
  // Groups for the resources that some URL names with a fragment; a URL without one belongs
  // to the group of its resource too.
  std::unordered_map<std::string_view, std::uint32_t> groups;
  for (const std::string* url : jobs) {
    if (url->contains('#')) groups.try_emplace(WithoutFragment(*url), 0);
  }
  if (groups.empty()) return;
  for (auto& [resource, g] : groups) {
    g = static_cast<std::uint32_t>(shared_.size());
    shared_.emplace_back();
  }
  for (std::size_t job = 0; job < jobs.size(); ++job) {
    const auto it = groups.find(WithoutFragment(*jobs[job]));
    if (it == groups.end()) continue;
    group_[job] = it->second;
    ++shared_[it->second].untaken;
  }
  // A resource named by one URL alone needs no sharing.
  for (std::uint32_t& g : group_) {
    if (g != kAlone && shared_[g].untaken == 1) g = kAlone;
  }
}

Resources::Turn Resources::Take(std::size_t job) {
  if (group_[job] == kAlone) return Turn{true, std::nullopt};
  Shared& s = shared_[group_[job]];
  --s.untaken;
  if (!s.fetcher) {
    s.fetcher = job;
    return Turn{true, std::nullopt};
  }
  if (!s.outcome) {
    s.waiting.push_back(job);
    return Turn{};
  }
  Turn turn{false, For(job, *s.fetcher, *s.outcome)};
  // The last job has its copy by now, so the stored outcome can go.
  if (s.untaken == 0) s.outcome.reset();
  return turn;
}

std::vector<std::size_t> Resources::Settle(std::size_t job, const FetchOutcome& outcome) {
  if (group_[job] == kAlone) return {};
  Shared& s = shared_[group_[job]];
  if (s.untaken > 0) s.outcome = outcome;
  return std::exchange(s.waiting, {});
}

bool Resources::NamedWithFragment(std::size_t job) const {
  // Only the resources that some URL names with a fragment have groups.
  return group_[job] != kAlone || jobs_[job]->contains('#');
}

FetchOutcome Resources::For(std::size_t member, std::size_t fetcher, FetchOutcome outcome) const {
  // An error naming some other URL keeps that URL.
  if (outcome.err && outcome.err->url == *jobs_[fetcher]) outcome.err->url = *jobs_[member];
  return outcome;
}

}  // namespace korvel::web
