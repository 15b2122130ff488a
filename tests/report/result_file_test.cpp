/*
 * Checks ResultFile against real files, links, pipes and devices inside a fresh temporary
 * directory. A regular target is written to a sibling file and takes its new content at Commit,
 * while pipes, descriptors and devices are written in place and symbolic links to regular files or
 * to nothing are refused. After each scenario the tests read back the content and list the
 * directory with Names, so a leftover temporary file fails them as surely as wrong bytes do.
 */
#include "report/result_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/unique_fd.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace korvel::report {
namespace {

using korvel::testing::ReadFile;
namespace fs = std::filesystem;

// The names in dir, so that a test sees any file left behind.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted to compare equal to a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Masks off the file type and keeps the permission and set-id bits: 0100640 becomes 0640. A path
// that cannot be examined gives 0, which differs from the modes expected here.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ResultFile, TheTargetIsReplacedWholeOnlyOnCommitKeepingItsMode) {
  const korvel::testing::TempDir dir;
  const std::string target = dir / "out.json";
  dir.Write("out.json", "last good\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  {
    Expected<ResultFile> file = ResultFile::Create(target, ResultFile::Access::kReadWrite);
    ASSERT_TRUE(file) << file.error().message;
    file->Write("new ");
    file->Write(std::string(200000, 'x'));  // past the buffer: parts reach the new file
    // Until the commit, the target is the last good file, whatever was written so far.
    EXPECT_EQ(ReadFile(target), "last good\n");
    ASSERT_TRUE(file->Commit());
  }
  EXPECT_EQ(ReadFile(target), "new " + std::string(200000, 'x'));
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.json"});

  {
    // A write that never finishes (the process stopped, an error) leaves the target as it was.
    Expected<ResultFile> file = ResultFile::Create(target, ResultFile::Access::kWriteOnly);
    ASSERT_TRUE(file);
    // Leaving the scope without Commit must discard these bytes, so the content from the first
    // block is expected again, with no temporary file beside it.
    file->Write("half");
  }
  EXPECT_EQ(ReadFile(target), "new " + std::string(200000, 'x'));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.json"});
}

TEST(ResultFile, ALinkToARegularFileOrToNothingIsRefusedAndLeftAsItIs) {
  const korvel::testing::TempDir dir;
  dir.Write("secret", "keep\n");
  fs::create_symlink(dir / "secret", dir / "to-file.md");
  fs::create_symlink(dir / "none", dir / "to-nothing.md");
  for (const char* name : {"to-file.md", "to-nothing.md"}) {
    const Expected<ResultFile> file =
        ResultFile::Create(dir / name, ResultFile::Access::kWriteOnly);
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error().message, dir / name + ": is a symbolic link; not writing through it");
    EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
  }
  EXPECT_EQ(ReadFile(dir / "secret"), "keep\n");
  // Opening the dangling link for creation would have made this file, so its absence shows that
  // nothing was written through the link.
  EXPECT_FALSE(fs::exists(dir / "none"));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"secret", "to-file.md", "to-nothing.md"}));
}

TEST(ResultFile, ATargetThatIsNoRegularFileIsWrittenInPlace) {
  const korvel::testing::TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "to-pipe");  // as /dev/stdout is a link to a descriptor
  for (const std::string& target : {fifo, dir / "to-pipe"}) {
    std::string read;
    // Opening a FIFO for writing blocks until a reader opens it, so the reader needs its own
    // thread.
    std::jthread reader([&] { read = ReadFile(fifo); });
    {
      Expected<ResultFile> file = ResultFile::Create(target, ResultFile::Access::kWriteOnly);
      ASSERT_TRUE(file) << file.error().message;
      file->Write("through the pipe\n");
      ASSERT_TRUE(file->Commit());
    }
    // The inner scope has destroyed the writer by now. The join must come before the check,
    // because the thread assigns to the captured string.
    reader.join();
    EXPECT_EQ(read, "through the pipe\n") << target;
  }
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"pipe", "to-pipe"}));

  // A descriptor's link in the system's trees, as /dev/stdout is when the output goes to a
  // file, is written in place too.
  dir.Write("output", "before\n");
  // Stays open for the whole check, since the /proc/self/fd path names this descriptor. It is
  // opened without O_TRUNC, so emptying the old content is left to ResultFile: writing the 6 bytes
  // of "after\n" over the 7 of "before\n" would otherwise leave an extra newline.
  const UniqueFd output(::open((dir / "output").c_str(), O_WRONLY));
  const std::string descriptor = "/proc/self/fd/" + std::to_string(output.Get());
  {
    Expected<ResultFile> file = ResultFile::Create(descriptor, ResultFile::Access::kWriteOnly);
    ASSERT_TRUE(file) << file.error().message;
    file->Write("after\n");
    ASSERT_TRUE(file->Commit());
  }
  EXPECT_EQ(ReadFile(dir / "output"), "after\n");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"output", "pipe", "to-pipe"}));

  // This device opens normally but fails writes with ENOSPC, so Create succeeds and the error has
  // to come out of Commit.
  Expected<ResultFile> full = ResultFile::Create("/dev/full", ResultFile::Access::kWriteOnly);
  ASSERT_TRUE(full);
  full->Write("x");
  const Status committed = full->Commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message, "write /dev/full: No space left on device");
}

TEST(ResultFile, TheNewFileIsKnownByItsName) {
  // A match needs a leading dot, a non-empty target name, another dot, 16 hexadecimal digits and
  // ".tmp". The directory part is carried over unchanged.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"dir/.out.json.0123456789abcdef.tmp", "dir/out.json"},
      {".results.md.fedcba9876543210.tmp", "results.md"},
      {"/a/. x.0000000000000000.tmp", "/a/ x"},
      {"dir/out.json", std::nullopt},
      {"dir/.out.json.0123456789abcdeg.tmp", std::nullopt},  // not hexadecimal
      {"dir/.out.json.0123456789abcde.tmp", std::nullopt},   // one digit short
      {"dir/out.json.0123456789abcdef.tmp", std::nullopt},   // no leading dot
      {"dir/..0123456789abcdef.tmp", std::nullopt},          // no name
  };
  for (const auto& [path, target] : cases) {
    EXPECT_EQ(ResultFile::TargetOfTemporary(path), target) << path;
  }
  // The names the writer makes.
  const korvel::testing::TempDir dir;
  Expected<ResultFile> file = ResultFile::Create(dir / "r.md", ResultFile::Access::kWriteOnly);
  ASSERT_TRUE(file);
  const std::vector<std::string> names = Names(dir.Path());
  // Before Commit the new file is the sole entry, as r.md does not exist yet; this also guards the
  // access to names[0].
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(ResultFile::TargetOfTemporary(dir / names[0]), dir / "r.md");
}

}  // namespace
}  // namespace korvel::report
