// The fixture of the output-file tests on both systems: a private folder per
// test, small files written and read back by the program's own names, and a
// write through OpenOutputFile.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_path.h"
#include "platform/output_file.h"

namespace t42rm::testing {

class OutputFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    dir_ = MakePrivateFolder("t42rm-output-test-", error);
    ASSERT_FALSE(dir_.empty()) << error;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(PathFromText(dir_), ec);
  }
  std::string Path(const std::string& name) const {
    return TextFromPath(PathFromText(dir_) / PathFromText(name));
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(PathFromText(path), std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(PathFromText(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Opens, writes text and closes; false with why set when the open fails.
  static bool WriteThrough(const OutputFileRequest& r, const std::string& text, std::string& why) {
    std::FILE* f = OpenOutputFile(r, why);
    if (!f) return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
  }

  // Each way of opening an existing file at name: a new file only refuses
  // it, replacing empties it, appending keeps it.
  void ExpectEachWayOfOpeningAnExistingFile(const std::string& name) {
    struct Case {
      OutputOpen how;
      bool opens;
      std::string after;  // the file's content after writing "new"
    };
    const Case cases[] = {
        {OutputOpen::kCreateNew, false, "old"},
        {OutputOpen::kReplace, true, "new"},
        {OutputOpen::kAppend, true, "oldnew"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.how));
      const std::string path = Path(name);
      Write(path, "old");
      std::string why;
      EXPECT_EQ(WriteThrough({path, c.how, false, {}}, "new", why), c.opens) << why;
      EXPECT_EQ(Read(path), c.after);
      if (!c.opens) {
        EXPECT_NE(why.find("exists already"), std::string::npos) << why;
      }
    }
  }

  std::string dir_;
};

}  // namespace t42rm::testing
