#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace korvel::files {
namespace {

using korvel::testing::TempDir;

TEST(SystemError, WordsTheReasonAsEachCallerShowsIt) {
  // With an empty path the space before it goes too, giving "poll: ..." and not "poll : ...".
  // kLowerFirst changes the first letter of the reason alone.
  const struct {
    const char* op;
    const char* path;
    int err;
    ReasonCase reasonCase;
    const char* want;
  } cases[] = {
      {"open", "a.json", ENOENT, ReasonCase::kAsWritten, "open a.json: No such file or directory"},
      {"lstat", "docs", EACCES, ReasonCase::kLowerFirst, "lstat docs: permission denied"},
      {"poll", "", EINTR, ReasonCase::kLowerFirst, "poll: interrupted system call"},
      {"cannot prepare the terminal: pipe", "", EMFILE, ReasonCase::kAsWritten,
       "cannot prepare the terminal: pipe: Too many open files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemError(c.op, c.path, c.err, c.reasonCase).message, c.want);
  }
}

TEST(OpenRegularFile, OpensOnlyRegularFilesAndNeverBlocks) {
  TempDir dir;
  dir.Write("a.txt", "abc");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink("a.txt", dir / "link");
  const std::expected<RegularFile, int> file = OpenRegularFile(dir / "a.txt");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size, 3);
  EXPECT_TRUE(OpenRegularFile(dir / "link").has_value());
  // A special file is no failure to open; a missing one is.
  const std::pair<const char*, int> others[] = {{"fifo", 0}, {"sub", 0}, {"missing", ENOENT}};
  for (const auto& [other, error] : others) {
    const std::expected<RegularFile, int> opened = OpenRegularFile(dir / other);
    ASSERT_FALSE(opened.has_value()) << other;
    EXPECT_EQ(opened.error(), error) << other;
  }
  const UniqueFd sub(::open(dir.Str().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(OpenRegularFileAt(sub.Get(), "a.txt").has_value());
  EXPECT_EQ(ReadRegularFile(dir / "a.txt"), "abc");
  EXPECT_EQ(ReadRegularFile(dir / "a.txt", 1), "ab");  // one byte past the limit tells
  EXPECT_FALSE(ReadRegularFile(dir / "fifo").has_value());
}

TEST(WriteAll, WritesEverythingOrNamesThePath) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  const std::string text(100000, 'x');  // more than a pipe takes at once
  std::string got;
  // The reader has to run beside the writer: once the pipe is full, a write to it waits until
  // bytes are taken out.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(readEnd.Get(), buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(WriteAll(writeEnd.Get(), text, "pipe").has_value());
  // Gives up the write end, so that read returns 0 and the reader's loop ends. With it still open,
  // join would wait for ever.
  writeEnd = UniqueFd();
  reader.join();
  EXPECT_EQ(got, text);

  const Status failed = WriteAll(-1, "x", "out.md");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "write out.md: Bad file descriptor");
}

TEST(ListDirectory, SortedEntriesWithoutDotsAndTheOpenError) {
  TempDir dir;
  for (const char* name : {"b", "a b", "B", "a"}) dir.Write(name, "");
  std::filesystem::create_directory(dir / "d");
  const UniqueFd fd(::open(dir.Str().c_str(), O_RDONLY | O_DIRECTORY));
  for (const auto& listing : {ListDirectory(dir.Str()), ListDirectory(fd.Get()),
                              ListDirectory(fd.Get())}) {  // the descriptor stays usable
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->readError, 0);
    std::vector<std::string> names;
    for (const DirEntry& e : listing->entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a b", "b", "d"}));
    EXPECT_TRUE(listing->entries.back().type == DT_DIR ||
                listing->entries.back().type == DT_UNKNOWN);
  }
  EXPECT_EQ(ListDirectory(dir / "missing").error(), ENOENT);
  EXPECT_EQ(ListDirectory(dir / "a").error(), ENOTDIR);
}

}  // namespace
}  // namespace korvel::files
