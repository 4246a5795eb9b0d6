/*
 * Checks hmac_sha256 and pbkdf2_hmac_sha256 against fixed known answers, compared as lower-case
 * hex through hex(). Beyond the vector tables it covers a key of exactly one block, an empty key
 * and message, a vector given only as a prefix, a zero iteration count, and PBKDF2 with the
 * portable compression path forced through sha256_internal::select. The forced choice is
 * process-wide, so that test sets Detect back when it ends.
 */
#include "crypto/hmac.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "digest_hex.hpp"

namespace plovik {
namespace {

// One HMAC known answer; name labels a failure and want is the whole digest as 64 hex digits.
struct HmacCase {
  const char* name;
  std::string key;
  std::string message;
  const char* want;
};

// The keys cover the three lengths HMAC treats differently against the 64-byte SHA-256 block:
// shorter, exactly one block, and 131 bytes, which is longer than a block and gets hashed first.
TEST(HmacSha256, MeetsPublishedVectors) {
  const HmacCase cases[] = {
      {"rfc4231 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"rfc4231 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"rfc4231 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"rfc4231 4", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"rfc4231 6, 131-byte key", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"rfc4231 7, 131-byte key", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // A key of exactly one block is used as it is, not hashed.
      {"64-byte key", std::string(64, '\x0b'), "Hi There",
       "21cd586aeca0579d99a1c938127c92525a371f807bc5ba6eb78bc825bd4f2be3"},
      {"empty key and message", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  // Streaming c.name into the expectation makes a failure name the vector that broke.
  for (const auto& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.message)), c.want) << c.name;
}

TEST(HmacSha256, TruncatedVectorMatchesItsPrefix) {
  // RFC 4231 case 5 prints only the first 128 bits.
  const std::string got = hex(hmac_sha256(std::string(20, '\x0c'), "Test With Truncation"));
  // 32 hex digits are 16 bytes, the 128 bits given; the rest of the digest goes unchecked.
  EXPECT_EQ(got.substr(0, 32), "a3b6167473100ee06e0c796c2955552b");
}

struct Pbkdf2Case {
  const char* name;
  std::string password;
  std::string salt;
  std::uint32_t iterations;
  const char* want;  // the first 32 bytes where the source prints more
};

// The iteration counts run from 1 to 80000, so the iteration loop is tested both at its start and
// at length; the 80000 case costs the most time in this file.
TEST(Pbkdf2HmacSha256, MeetsPublishedVectors) {
  const Pbkdf2Case cases[] = {
      {"1 iteration", "password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"2 iterations", "password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"4096 iterations", "password", "salt", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"long password and salt", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
      {"rfc7914 passwd", "passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"rfc7914 NaCl", "Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
  };
  // hex takes a Sha256Digest, so each derived key here is one digest, 32 bytes, long.
  for (const auto& c : cases) EXPECT_EQ(hex(pbkdf2_hmac_sha256(c.password, c.salt, c.iterations)), c.want) << c.name;
}

TEST(Pbkdf2HmacSha256, ZeroIterationsCountsAsOne) {
  // Zero is accepted rather than refused and gives the same key as one iteration.
  EXPECT_EQ(pbkdf2_hmac_sha256("password", "salt", 0), pbkdf2_hmac_sha256("password", "salt", 1));
}

TEST(Pbkdf2HmacSha256, PortableRoundsGiveTheSameKey) {
  // Forces the portable rounds for the whole process, so the same 4096-iteration answer is checked
  // without the SHA instructions.
  sha256_internal::select(sha256_internal::Choice::Portable);
  EXPECT_EQ(hex(pbkdf2_hmac_sha256("password", "salt", 4096)),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
  // EXPECT_EQ does not end the test on failure, so this reset to Detect always runs and later
  // tests get the normal choice.
  sha256_internal::select(sha256_internal::Choice::Detect);
}

}  // namespace
}  // namespace plovik
