// The bundle's archive: what goes in reads back unchanged, the file is 0600,
// and it never lands on a name that is taken, whatever sits there.
#include "bundle/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/read_archive.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace mavrel::bundle {
namespace {

namespace fs = std::filesystem;

TEST(TarGz, MembersReadBackUnderTheFolderWithTheirBytes) {
  testing::TempDir dir("tar-gz");
  const std::string path = dir.file("bundle.tar.gz");
  const std::string big(3 << 20, 'x');  // past any one buffer of the writer
  // The explicit length of 5 keeps the bytes after the \0, where a plain C string would end after
  // "a".
  const std::string binary("a\0b\xff\n", 5);
  // The name is 169 characters long, and its part after the slash alone is 162, so splitting it at
  // the slash into ustar's prefix and name fields would not make it fit either.
  const std::string longName = "ledger/task-01-" + std::string(150, 'n') + ".txt";  // past ustar's 100 characters
  {
    // The archive lives in its own block, so its destructor has run before the directory is
    // checked for leftovers.
    auto a = TarGz::create(path, "support-bundle");
    ASSERT_TRUE(a.ok()) << a.error().text();
    for (const auto& [name, data] : {std::pair<std::string, std::string>{"MANIFEST", "one\n"},
                                     {"big.txt", big},
                                     {"binary", binary},
                                     {"empty", ""},
                                     {longName, "long"}})
      ASSERT_TRUE(a->add(name, data, 1700000000).ok()) << name;
    ASSERT_TRUE(a->commit().ok());
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string error;
  auto members = testing::readTarGz(path, &error);
  EXPECT_EQ(error, "");
  // A lost or extra member stops the test here, before single members are looked up.
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members["support-bundle/MANIFEST"].data, "one\n");
  EXPECT_EQ(members["support-bundle/big.txt"].data, big);
  EXPECT_EQ(members["support-bundle/binary"].data, binary);
  EXPECT_EQ(members["support-bundle/empty"].data, "");
  EXPECT_EQ(members["support-bundle/" + longName].data, "long");
  for (const auto& [name, m] : members) EXPECT_EQ(m.mode, 0600) << name;
  EXPECT_EQ(fs::directory_iterator(dir.path())->path(), path) << "no temporary file is left";
}

// Whatever holds the name, it keeps it: the archive is not written through a
// link to a file elsewhere or to a name not yet made, nor over a file.
TEST(TarGz, ANameThatIsTakenIsNeverWrittenOverOrThrough) {
  struct Case {
    const char* name;
    // Puts something at the archive's name before the archive is made; elsewhere is the path a
    // planted link points to.
    void (*plant)(const std::string& target, const std::string& elsewhere);
    // Whether plant creates the file at elsewhere. It decides both what must still exist
    // afterwards and how many directory entries are expected.
    bool elsewhereExists;
  } cases[] = {
      {"a file", [](const std::string& t, const std::string&) { std::ofstream(t) << "kept"; }, false},
      {"a link to a file",
       [](const std::string& t, const std::string& e) {
         std::ofstream(e) << "kept";
         fs::create_symlink(e, t);
       },
       true},
      {"a link to nothing yet", [](const std::string& t, const std::string& e) { fs::create_symlink(e, t); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir("tar-gz-taken");
    const std::string target = dir.file("bundle.tar.gz"), elsewhere = dir.file("elsewhere");
    c.plant(target, elsewhere);
    {
      auto a = TarGz::create(target, "support-bundle");
      // Creating the archive and adding to it succeed although the name is taken; the refusal
      // comes from commit.
      ASSERT_TRUE(a.ok()) << a.error().text();
      ASSERT_TRUE(a->add("MANIFEST", "x", 0).ok());
      const Error e = a->commit();
      ASSERT_TRUE(e.failed());
      EXPECT_EQ(e.text(), "create " + target + ": file exists");
    }
    // For the link to nothing, a commit that wrote through the link would have created this file.
    EXPECT_EQ(fs::exists(elsewhere), c.elsewhereExists);
    if (c.elsewhereExists) {
      EXPECT_EQ(testing::readFile(elsewhere), "kept");
    }
    // symlink_status looks at the entry itself and does not follow it, so this check applies to
    // the plain file and not to a link that leads to one.
    if (fs::is_regular_file(fs::symlink_status(target))) {
      EXPECT_EQ(testing::readFile(target), "kept");
    }
    // A link counts as an entry even when it points to nothing: the linked file case has link and
    // file, 2 entries, and the other two cases have 1.
    size_t files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, c.elsewhereExists ? 2u : 1u) << "the temporary file is gone with the archive";
  }
}

}  // namespace
}  // namespace mavrel::bundle
