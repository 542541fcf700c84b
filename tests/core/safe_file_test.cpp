#include "core/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace mavrel {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SafeFile : public ::testing::Test {
 protected:
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  testing::TempDir tmp_{"safe-file"};
  fs::path dir_ = tmp_.path();
};

TEST_F(SafeFile, TheTargetAppearsOnlyWhenCompleteWithItsMode) {
  const std::string target = (dir_ / "out.txt").string();
  std::ofstream(target) << "old";
  {
    auto f = StagedFile::create(target);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_TRUE(f->write("new ").ok());
    ASSERT_TRUE(f->write("content").ok());
    EXPECT_EQ(fs::status(f->tempPath()).permissions(), fs::perms(0600)) << "private while incomplete";
    EXPECT_EQ(fs::path(f->tempPath()).parent_path(), dir_) << "beside the target, so the rename stays on its file system";
    EXPECT_EQ(slurp(target), "old");
    ASSERT_TRUE(f->commit(0640).ok());
  }
  EXPECT_EQ(slurp(target), "new content");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeFile, AnAbandonedOrFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  const std::string target = (dir_ / "out.txt").string();
  std::ofstream(target) << "old";
  {
    auto f = StagedFile::create(target);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("half").ok());
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entries(), 1u);

  fs::create_directory(dir_ / "folder");
  Error e = writeFileSafely((dir_ / "folder").string(), "x", 0600);
  EXPECT_EQ(e.text(), "rename " + (dir_ / "folder").string() + ": is a directory");
  EXPECT_EQ(entries(), 2u);

  e = writeFileSafely((dir_ / "missing" / "f").string(), "x", 0600);
  EXPECT_EQ(e.text(), "open " + (dir_ / "missing" / "f").string() + ": no such file or directory");
}

TEST_F(SafeFile, LinksAtTheTargetAreReplacedNotFollowed) {
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, dir_ / "sym");
  fs::create_hard_link(victim, dir_ / "hard");
  for (const char* name : {"sym", "hard"}) {
    ASSERT_TRUE(writeFileSafely((dir_ / name).string(), "written", 0600).ok()) << name;
    EXPECT_FALSE(fs::is_symlink(dir_ / name));
    EXPECT_EQ(slurp(dir_ / name), "written");
  }
  EXPECT_EQ(slurp(victim), "precious");
}

TEST_F(SafeFile, ExclusiveFilesAreNewAndPrivate) {
  std::string a, b;
  auto fa = createExclusive(dir_.string(), "p-", ".data", a);
  auto fb = createExclusive(dir_.string(), "p-", ".data", b);
  ASSERT_TRUE(fa && fb);
  ::close(*fa);
  ::close(*fb);
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    EXPECT_EQ(fs::path(p).parent_path(), dir_);
    EXPECT_TRUE(fs::path(p).filename().string().starts_with("p-")) << p;
    EXPECT_TRUE(p.ends_with(".data")) << p;
    EXPECT_EQ(fs::status(p).permissions(), fs::perms(0600));
  }
}

TEST_F(SafeFile, AFolderIsOpenedBelowItsRootWithoutFollowingALink) {
  fs::create_directories(dir_ / "root/a/b");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "root/a/link");
  fs::create_directory_symlink(dir_ / "root", dir_ / "rootlink");
  const std::string root = (dir_ / "root").string();
  struct Case {
    std::string root, below, want;  // want: the folder's path, or the error
  };
  const Case cases[] = {
      {root, "a/b", root + "/a/b"},
      {root, "./a//b/", root + "/a/b"},
      {root, "", root},
      {(dir_ / "rootlink").string(), "a", (dir_ / "rootlink/a").string()},  // the root is the administrator's
      {root, "a/link", "refusing folder " + root + "/a/link: " + root + "/a/link is a link"},
      {root, "a/link/x", "refusing folder " + root + "/a/link/x: " + root + "/a/link is a link"},
      {root, "a/../a", "open " + root + "/a/..: permission denied"},
      {root, "a/none", "open " + root + "/a/none: no such file or directory"},
  };
  for (const Case& c : cases) {
    auto f = Folder::open(c.root, c.below);
    EXPECT_EQ(f ? f->path() : f.error().text(), c.want) << c.below;
  }
}

TEST_F(SafeFile, FilesGoIntoTheOpenedFolderWhateverItsPathBecomes) {
  fs::create_directories(dir_ / "root/att");
  fs::create_directories(dir_ / "elsewhere");
  auto f = Folder::open((dir_ / "root").string(), "att");
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_TRUE(f->checkStillThere().ok());
  fs::rename(dir_ / "root/att", dir_ / "root/moved");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "root/att");
  EXPECT_EQ(f->checkStillThere().text(), "the folder " + (dir_ / "root/att").string() + " was replaced while in use");
  auto file = StagedFile::create(*f, "x.pdf");
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(file->write("body").ok());
  ASSERT_TRUE(file->commit(0644).ok());
  EXPECT_EQ(slurp(dir_ / "root/moved/x.pdf"), "body");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_EQ(StagedFile::create(*f, "a/b").error().text(), "open " + (dir_ / "root/att/a/b").string() + ": invalid argument");
}

TEST_F(SafeFile, ACommitThatMustNotReplaceLeavesAnExistingFile) {
  auto f = Folder::open(dir_.string());
  ASSERT_TRUE(f);
  std::ofstream(dir_ / "old.txt") << "old";
  for (const char* name : {"old.txt", "new.txt"}) {
    auto file = StagedFile::create(*f, name);
    ASSERT_TRUE(file);
    Error e = file->commit(0644, Overwrite::Refuse);
    EXPECT_EQ(e.text(), std::string(name) == "old.txt" ? "create " + (dir_ / "old.txt").string() + ": file exists" : "");
  }
  EXPECT_EQ(slurp(dir_ / "old.txt"), "old");
  EXPECT_EQ(fs::file_size(dir_ / "new.txt"), 0u);
  EXPECT_EQ(entries(), 2u) << "no temporary file stays";
}

TEST(DefaultFileMode, IsTheOrdinaryModeUnderTheProcessMask) {
  mode_t saved = ::umask(027);
  EXPECT_EQ(defaultFileMode(), 0640u);
  ::umask(saved);
}

}  // namespace
}  // namespace mavrel
