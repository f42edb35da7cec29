#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace t42rm::unit {
namespace {

const uint8_t* AsBytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Sha256Of(std::string_view text, size_t piece) {
  Sha256 sha;
  for (size_t at = 0; at < text.size(); at += piece)
    sha.Update(AsBytes(text.substr(at, piece)), std::min(piece, text.size() - at));
  return sha.FinalHex();
}

// The FIPS 180-4 examples (NIST's SHA256.pdf and the long messages), fed
// whole and in pieces that straddle the 64-byte blocks and the padding edge.
TEST(Sha256, FipsTestVectors) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
       "rlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55 and 56 bytes: the length fits after the 1 bit, or needs a block more.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    for (const size_t piece : {size_t{1000000}, size_t{1}, size_t{63}, size_t{65}})
      EXPECT_EQ(Sha256Of(c.text, piece), c.digest) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace t42rm::unit
