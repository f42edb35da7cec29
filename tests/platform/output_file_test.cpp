// Files the tool writes, opened through the platform's one seam: links and
// hard links planted at the name, other users' files, files that are the
// image, modes of created files, and descriptors that children must not get.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>

#include "platform/child_processes.h"
#include "tests/support/output_file_fixture.h"

namespace t42rm {
namespace {

namespace fs = std::filesystem;

using OutputFileTest = testing::OutputFileFixture;

// The checks for each way of opening live in the fixture's helper; this test only hands it the
// name "existing" inside the fixture's folder.
TEST_F(OutputFileTest, EachWayOfOpeningKeepsOrReplacesWhatWasThere) {
  ExpectEachWayOfOpeningAnExistingFile("existing");
}

TEST_F(OutputFileTest, CreatedFilesGetTheirModesAndTheFolderIsPrivate) {
  // With the umask at 0 the modes on disk are exactly what the open asked for; under a umask of
  // 077 a 0640 request would land as 0600 and hide a wrong mode. The old mask is put back after
  // the loop.
  const mode_t saved = ::umask(0);
  struct Case {
    bool privateFile;
    mode_t mode;
  };
  for (const Case c : {Case{true, 0600}, Case{false, 0640}}) {
    const std::string path = Path(c.privateFile ? "trace" : "record");
    std::string why;
    EXPECT_TRUE(WriteThrough({path, OutputOpen::kCreateNew, c.privateFile, {}}, "x", why)) << why;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The 07777 mask drops the file-type bits, so a regular file stat reports as 0100600 compares
    // as 0600.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << path;
  }
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // The fixture's own folder must be reachable by its owner only.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Whatever is planted at the name, the file behind it keeps its bytes, and
// nothing is left behind at the name.
TEST_F(OutputFileTest, PlantedNamesAreRefusedAndTheirTargetsUntouched) {
  const std::string victim = Path("victim");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* reason;
  };
  // The folder case has an empty reason, and find("") always matches, so only the refusal is
  // checked for it.
  const Case cases[] = {
      {"symbolic link", [&](const std::string& at) { ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0); },
       "symbolic link"},
      {"dangling link", [&](const std::string& at) { ASSERT_EQ(::symlink(Path("nowhere").c_str(), at.c_str()), 0); },
       "symbolic link"},
      {"hard link", [&](const std::string& at) { ASSERT_EQ(::link(victim.c_str(), at.c_str()), 0); },
       "hard links"},
      {"named pipe", [&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "not a regular file"},
      {"folder", [&](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); }, ""},
  };
  for (const Case& c : cases) {
    // Each planted kind meets each of the three modes: five kinds times three modes make fifteen
    // runs.
    for (const OutputOpen how : {OutputOpen::kCreateNew, OutputOpen::kReplace, OutputOpen::kAppend}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(how)));
      // The victim is rewritten on every run, so a run that did overwrite it fails that run's own
      // check.
      Write(victim, "precious");
      const std::string at = Path("planted");
      std::error_code ec;
      // This clears what the previous run planted, whether a file, a link or a folder; ec absorbs
      // the error when nothing is there.
      fs::remove_all(at, ec);
      c.plant(at);
      std::string why;
      EXPECT_FALSE(WriteThrough({at, how, true, {}}, "forged", why));
      // For kCreateNew only the refusal is checked, not the wording of its reason.
      if (how != OutputOpen::kCreateNew) {
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      }
      EXPECT_EQ(Read(victim), "precious");
      // The dangling link must not be followed, which would create "nowhere".
      EXPECT_FALSE(fs::exists(Path("nowhere")));
      fs::remove_all(at, ec);
    }
  }
}

TEST_F(OutputFileTest, AFileOfAnotherUserIsRefused) {
  // Giving a file to another owner with chown needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string path = Path("theirs");
  Write(path, "theirs");
  // Any owner other than the running user will do here.
  ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
  std::string why;
  EXPECT_FALSE(WriteThrough({path, OutputOpen::kAppend, false, {}}, "ours", why));
  EXPECT_NE(why.find("another user"), std::string::npos) << why;
  EXPECT_EQ(Read(path), "theirs");
  // Root's own files stay writable for root: the record of a root-run line.
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  // Once root owns the file again, root's append goes through.
  EXPECT_TRUE(WriteThrough({path, OutputOpen::kAppend, false, {}}, "ours", why)) << why;
}

TEST_F(OutputFileTest, TheImageIsNeverOpenedAsAnOutput) {
  const std::string image = Path("image.qlu");
  Write(image, "image bytes");
  const std::string viaLink = Path("image-link");
  ASSERT_EQ(::symlink(image.c_str(), viaLink.c_str()), 0);
  // IsSameFile goes by which file a name leads to: a symbolic link counts as its target, a missing
  // name is never the image, and equal bytes in another file are not enough.
  EXPECT_TRUE(IsSameFile(image, image));
  EXPECT_TRUE(IsSameFile(viaLink, image));
  EXPECT_FALSE(IsSameFile(Path("other"), image));  // missing
  Write(Path("other"), "image bytes");
  EXPECT_FALSE(IsSameFile(Path("other"), image));  // equal bytes, another file

  for (const OutputOpen how : {OutputOpen::kReplace, OutputOpen::kAppend}) {
    std::string why;
    // The fourth field lists paths the output must not be. The message names the entry that
    // matched, viaLink, not the image's own name.
    EXPECT_FALSE(WriteThrough({image, how, true, {Path("unrelated"), viaLink}}, "trace", why));
    EXPECT_NE(why.find("same file as " + viaLink), std::string::npos) << why;
    EXPECT_EQ(Read(image), "image bytes");
  }
}

TEST_F(OutputFileTest, ChildrenDoNotInheritTheDescriptor) {
  const std::string path = Path("record-for-children");
  std::string why;
  std::FILE* f = OpenOutputFile({path, OutputOpen::kAppend, false, {}}, why);
  ASSERT_NE(f, nullptr) << why;
  ChildProcesses children;
  OsError err;
  // Each descriptor the child holds, by the file it leads to.
  const int id = children.Start(
      {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done; echo end"}, err);
  ASSERT_GE(id, 0) << err.Describe();
  std::vector<std::string> lines;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (children.Running() > 0 && std::chrono::steady_clock::now() < end)
    for (const ChildOutput& o : children.Wait(end))
      if (o.kind == ChildOutput::Kind::kOutLine) lines.push_back(o.text);
  // The file is closed only after the child has ended, so it was open for the child's whole life.
  std::fclose(f);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "end");
  // No line names the record, so the descriptor was closed when the child started its program.
  for (const std::string& line : lines) EXPECT_EQ(line.find("record-for-children"), std::string::npos) << line;
}

}  // namespace
}  // namespace t42rm
