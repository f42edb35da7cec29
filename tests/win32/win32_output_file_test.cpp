// The Windows side of the files the tool writes, under Wine: an existing file
// is never truncated unless asked, a file with other names (hard links) or the
// image itself is refused before it is written, and the handle is not
// inherited by child processes.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/file_path.h"
#include "tests/support/output_file_fixture.h"

namespace t42rm {
namespace {

namespace fs = std::filesystem;

using Win32OutputFile = testing::OutputFileFixture;

TEST_F(Win32OutputFile, AnExistingFileIsKeptUnlessReplacingWasAsked) {
  // A name outside the code page: the file is opened by its wide name.
  ExpectEachWayOfOpeningAnExistingFile("tr\xC3\xA4" "ce \xE2\x82\xAC.txt");
}

TEST_F(Win32OutputFile, HardLinksAndTheImageAreRefusedUntouched) {
  const std::string image = Path("image.qlb");
  Write(image, "image bytes");
  const std::string link = Path("link.txt");
  ASSERT_TRUE(CreateHardLinkW(PathFromText(link).c_str(), PathFromText(image).c_str(), nullptr))
      << GetLastError();
  for (const OutputOpen how : {OutputOpen::kReplace, OutputOpen::kAppend}) {
    std::string why;
    EXPECT_FALSE(WriteThrough({link, how, true, {}}, "trace", why));
    EXPECT_NE(why.find("hard links"), std::string::npos) << why;
    EXPECT_FALSE(WriteThrough({Path("other.txt"), how, true, {Path("none"), Path("other.txt")}},
                              "trace", why));
    EXPECT_NE(why.find("same file as"), std::string::npos) << why;
    EXPECT_EQ(Read(image), "image bytes");
  }
  EXPECT_TRUE(IsSameFile(link, image));
  EXPECT_FALSE(IsSameFile(Path("other.txt"), image));
}

TEST_F(Win32OutputFile, TheHandleIsNotInherited) {
  std::string why;
  std::FILE* f = OpenOutputFile({Path("record.jsonl"), OutputOpen::kAppend, false, {}}, why);
  ASSERT_NE(f, nullptr) << why;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(h, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  std::fclose(f);
}

}  // namespace
}  // namespace t42rm
