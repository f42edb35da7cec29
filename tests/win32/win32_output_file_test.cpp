// The Windows side of the files the tool writes, under Wine: an existing file
// is never truncated unless asked, a file with other names (hard links) or the
// image itself is refused before it is written, and the handle is not
// inherited by child processes.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_path.h"
#include "platform/output_file.h"

namespace t42rm {
namespace {

namespace fs = std::filesystem;

class Win32OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    dir_ = MakePrivateFolder("t42rm-output-", error);
    ASSERT_FALSE(dir_.empty()) << error;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(PathFromText(dir_), ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(PathFromText(path), std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(PathFromText(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static bool WriteThrough(const OutputFileRequest& r, const std::string& text, std::string& why) {
    std::FILE* f = OpenOutputFile(r, why);
    if (!f) return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
  }
  std::string dir_;
};

TEST_F(Win32OutputFile, AnExistingFileIsKeptUnlessReplacingWasAsked) {
  struct Case {
    OutputOpen how;
    bool opens;
    std::string after;
  };
  const Case cases[] = {
      {OutputOpen::kCreateNew, false, "old"},
      {OutputOpen::kReplace, true, "new"},
      {OutputOpen::kAppend, true, "oldnew"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    // A name outside the code page: the file is opened by its wide name.
    const std::string path = Path("tr\xC3\xA4" "ce \xE2\x82\xAC.txt");
    Write(path, "old");
    std::string why;
    EXPECT_EQ(WriteThrough({path, c.how, false, {}}, "new", why), c.opens) << why;
    EXPECT_EQ(Read(path), c.after);
  }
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
