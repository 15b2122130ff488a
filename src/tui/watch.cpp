/*
 * Waits for one relevant write under the root and turns it into a message. startWatcher returns a
 * command that runs WatchOnce, which arms inotify watches on the directory tree and then blocks in
 * Wait until an event passes the filters, the notifier fails or a stop is requested. Each command
 * ends after at most one message and closes its notifier, so watching goes on only when
 * startWatcher is called again.
 */
#include "tui/watch.h"

#include <dirent.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include "base/files.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "fsurls/glob.h"
#include "fsurls/korvelignore.h"
#include "tui/files.h"

namespace korvel::tui {
namespace {

// The watcher's reasons continue its sentence, in lower case.
Error SysError(std::string_view op, std::string_view path, int err) {
  return SystemError(op, path, err, ReasonCase::kLowerFirst);
}

}  // namespace

// An inotify instance that reports writes in the directories added to it.
class Notifier {
 public:
  static Expected<std::unique_ptr<Notifier>> Create() {
    const int value = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (value < 0) return std::unexpected(SysError("inotify_init1", "", errno));
    return std::unique_ptr<Notifier>(new Notifier(value));
  }

  Status Add(const std::string& dir) {
    // Watches sit on directories, and only IN_MODIFY is asked for: a write or truncation of an
    // entry is reported under the directory's descriptor plus the entry's name.
    const int wd = ::inotify_add_watch(fd_.Get(), dir.c_str(), IN_MODIFY);
    if (wd < 0 && errno == ENOSPC) {
      // The kernel reports its per-user limit of watches as a full device.
      return std::unexpected(Error{fmt::format(
          "inotify_add_watch {}: too many watched directories (raise fs.inotify.max_user_watches)",
          dir)});
    }
    if (wd < 0) return std::unexpected(SysError("inotify_add_watch", dir, errno));
    // inotify returns the same descriptor when a directory is added twice, as when the ignore file
    // lies in the root; the path given first is kept.
    dirs_.try_emplace(wd, dir);
    return {};
  }

  int Fd() const { return fd_.Get(); }

  // One event: the entry's path (its directory joined with its name) and its flags.
  struct Event {
    std::string path;
    std::uint32_t mask = 0;
  };

  // The events of one read: as many as are ready, none when nothing is.
  Expected<std::vector<Event>> Read() {
    // The buffer must hold at least one whole event with its name, or read fails with EINVAL; the
    // alignment suits the event headers.
    alignas(inotify_event) std::array<char, 64 * 1024> buf{};
    ssize_t n = 0;
    do {
      n = ::read(fd_.Get(), buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::vector<Event>{};
    if (n < 0) return std::unexpected(SysError("read", "inotify", errno));
    std::vector<Event> out;
    // Events have varying length: a 16-byte header followed by header.len bytes of name. With a
    // len of 16 the next event starts 32 bytes on. The name is padded with NULs, hence strnlen,
    // and len is 0 when the event concerns the watched directory itself.
    for (std::size_t off = 0; off + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
      inotify_event header{};
      std::memcpy(&header, buf.data() + off, sizeof header);
      const char* name = buf.data() + off + sizeof header;
      const std::string entry(name, ::strnlen(name, header.len));
      off += sizeof header + header.len;
      // This must come before the lookup: an overflow event carries descriptor -1, which is not in
      // the map and would be skipped silently.
      if (header.mask & IN_Q_OVERFLOW) {
        return std::unexpected(Error{"inotify: event queue overflowed"});
      }
      auto dir = dirs_.find(header.wd);
      if (dir == dirs_.end()) continue;
      out.push_back({entry.empty() ? dir->second : paths::Join(dir->second, entry), header.mask});
    }
    return out;
  }

 private:
  explicit Notifier(int value) : fd_(value) {}
  UniqueFd fd_;
  std::unordered_map<int, std::string> dirs_;
};

namespace {

// Adds `dir` and every directory below it (links are not followed); the first failure ends
// the walk.
Status AddDirTree(Notifier& n, const std::string& dir) {
  if (auto added = n.Add(dir); !added) return added;
  const std::expected<files::DirListing, int> listing = files::ListDirectory(dir);
  if (!listing) return std::unexpected(SysError("open", dir, listing.error()));
  std::vector<std::string> subdirs;
  for (const files::DirEntry& entry : listing->entries) {
    std::string child = paths::Join(dir, entry.name);
    bool isDir = entry.type == DT_DIR;
    // Some file systems do not report entry types. lstat keeps a link to a directory from counting
    // as one, so the walk cannot loop through links.
    if (entry.type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) return std::unexpected(SysError("lstat", child, errno));
      isDir = S_ISDIR(st.st_mode);
    }
    if (isDir) subdirs.push_back(std::move(child));
  }
  for (const std::string& sub : subdirs) {
    if (auto added = AddDirTree(n, sub); !added) return added;
  }
  return {};
}

// The root is visited without following a link; a root that is not a directory adds nothing.
Status AddTree(Notifier& n, const std::string& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return std::unexpected(SysError("lstat", root, errno));
  if (!S_ISDIR(st.st_mode)) return {};
  return AddDirTree(n, root);
}

// Patterns are matched against the path relative to the root: with root "/repo", "/repo/docs/a.md"
// is tested as "docs/a.md". Without patterns every path that can be made relative is selected, and
// a pattern that fails to parse matches nothing.
bool SelectedByGlobs(const WatchSpec& spec, const std::string& path) {
  auto rel = paths::Rel(spec.rootPath, path);
  if (!rel) return false;
  if (spec.globs.empty()) return true;
  return std::any_of(spec.globs.begin(), spec.globs.end(), [&](const std::string& pattern) {
    auto matched = fsurls::GlobMatch(pattern, *rel);
    return matched && *matched;
  });
}

}  // namespace

Expected<ArmedWatch> ArmedWatch::Arm(WatchSpec spec) {
  auto created = Notifier::Create();
  if (!created) return std::unexpected(created.error());
  if (auto added = AddTree(**created, spec.rootPath); !added) {
    return std::unexpected(added.error());
  }
  // The ignore file may lie outside the tree, so its directory gets a watch of its own. Failing to
  // add it does not fail the arming, unlike a failure in the tree.
  if (const std::string config = fsurls::findKorvelConfig(spec.rootPath, spec.discoveryLog);
      !config.empty()) {
    (void)(*created)->Add(paths::Dir(config));
  }
  return ArmedWatch(std::move(spec), std::move(*created));
}

ArmedWatch::ArmedWatch(WatchSpec spec, std::unique_ptr<Notifier> n)
    : spec_(std::move(spec)), notifier_(std::move(n)) {}
// The move operations and the destructor are defined here because the header only declares
// Notifier, and unique_ptr needs the complete type to delete it.
ArmedWatch::ArmedWatch(ArmedWatch&&) noexcept = default;
ArmedWatch& ArmedWatch::operator=(ArmedWatch&&) noexcept = default;
ArmedWatch::~ArmedWatch() = default;

Msg ArmedWatch::Wait(std::stop_token stop) {
  // Stopping the command wakes the poll below.
  const UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.Get() < 0) return watchErrorMsg{SysError("eventfd", "", errno)};
  // If the stop was requested already, the callback runs at once and the first poll returns
  // immediately. Being declared after the descriptor, it is destroyed first, so it cannot write to
  // a closed one.
  const std::stop_callback onStop(stop, [&wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake.Get(), &one, sizeof one);
  });

  for (;;) {
    std::array<pollfd, 2> fds{pollfd{notifier_->Fd(), POLLIN, 0}, pollfd{wake.Get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return watchErrorMsg{SysError("poll", "", errno)};
    }
    // Checked before reading, so a stop wins over events that arrived with it and a replaced
    // watcher ends with an empty message.
    if (stop.stop_requested()) return {};
    auto events = notifier_->Read();
    if (!events) return watchErrorMsg{events.error()};
    // The first relevant event ends the wait and the rest of the batch is dropped, so a burst of
    // writes yields one message.
    for (const auto& ev : *events) {
      if (!(ev.mask & IN_MODIFY)) continue;
      // Tested ahead of the other filters: the ignore file counts even when no pattern selects it.
      if (paths::Base(ev.path) == ".korvelignore") return fileChangedMsg{ev.path};
      // Without this, writing the reports after a scan could itself trigger the next scan.
      if (IsResultFile(spec_.ownFiles, ev.path)) continue;
      if (SelectedByGlobs(spec_, ev.path)) return fileChangedMsg{ev.path};
    }
  }
}

Msg WatchOnce(const WatchSpec& spec, std::stop_token stop) {
  if (stop.stop_requested()) return {};
  auto armed = ArmedWatch::Arm(spec);
  if (!armed) return watchErrorMsg{armed.error()};
  return armed->Wait(stop);
}

WatchSpec WatchSpecOf(const model& m) {
  return WatchSpec{m.rootPath, m.globs, ResultFilePaths(m), m.discoveryLog};
}

Cmd startWatcher(model& m) {
  // The old watcher is stopped before its source is replaced; its token still shares the old stop
  // state, so the new source does not affect it.
  if (m.watchStop) m.watchStop->request_stop();
  m.watchStop.emplace();
  // The command captures copies and never touches the model. WatchOnce takes a single token, so
  // `either` merges the program's stop with the replacement; a watcher replaced before it starts
  // returns without walking the tree.
  return [spec = WatchSpecOf(m), replaced = m.watchStop->get_token()](std::stop_token stop) {
    std::stop_source either;
    const std::stop_callback onStop(stop, [&either] { either.request_stop(); });
    const std::stop_callback onReplaced(replaced, [&either] { either.request_stop(); });
    return WatchOnce(spec, either.get_token());
  };
}

}  // namespace korvel::tui
