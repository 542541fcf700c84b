// What a bundle says about itself: its MANIFEST names every part, present or
// missing, and every member, the MANIFEST too, is redacted.
#include "bundle/contents.h"

#include <gtest/gtest.h>

#include "testing/read_archive.h"
#include "testing/temp_dir.h"

namespace mavrel::bundle {
namespace {

TEST(Contents, TheManifestNamesEveryPartAndEveryMemberIsRedacted) {
  Contents c;
  c.heading("made on host-1");
  c.add("version.txt", "mavrel 1.4.0\n", "mavrel --version (exit status 0)");
  c.missing("journal.txt", "journalctl: not found");
  c.add("ledger/tasks.txt", "t-1 FAILED pwd=Sup3r-secret\n", "mavrel tasks --limit 20");
  // The secret sits in the reason for a missing part, which ends up in the MANIFEST and in no
  // other member, so this shows that the MANIFEST is redacted as well.
  c.missing("status.json", "cannot read /run/zervsync/status.json: Sup3r-secret");
  // manifest() returns the text before redaction, which is applied in write(). The second column
  // starts two spaces after the longest name: "ledger/tasks.txt" has 16 characters, so it begins
  // after 18.
  EXPECT_EQ(c.manifest(),
            "made on host-1\n\n"
            "version.txt       mavrel --version (exit status 0)\n"
            "journal.txt       missing: journalctl: not found\n"
            "ledger/tasks.txt  mavrel tasks --limit 20\n"
            "status.json       missing: cannot read /run/zervsync/status.json: Sup3r-secret\n");

  testing::TempDir dir("contents");
  ASSERT_TRUE(c.write(dir.file("b.tar.gz"), "support-bundle", Redaction({"Sup3r-secret"}), 0).ok());
  auto members = testing::readTarGz(dir.file("b.tar.gz"));
  // Two added parts and the MANIFEST make 3.
  ASSERT_EQ(members.size(), 3u) << "missing parts have no member";
  EXPECT_EQ(members["support-bundle/version.txt"].data, "mavrel 1.4.0\n");
  EXPECT_EQ(members["support-bundle/ledger/tasks.txt"].data, "t-1 FAILED pwd=****\n");
  const std::string manifest = members["support-bundle/MANIFEST"].data;
  EXPECT_NE(manifest.find("cannot read /run/zervsync/status.json: ****"), std::string::npos) << manifest;
  // Searching for the start of the secret also catches one that was hidden only in part.
  EXPECT_EQ(manifest.find("Sup3r"), std::string::npos) << manifest;
}

}  // namespace
}  // namespace mavrel::bundle
