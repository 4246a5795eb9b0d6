/*
 * Tests the SCRAM client steps, which are free functions that fill in one ScramClient value.
 * scram_client_first builds the bare client-first message from the user name and a nonce seed.
 * scram_client_final parses the server-first message, stores the server key and AuthMessage in the
 * client, and returns the client-final message. scram_verify_server_final checks the server's
 * signature against those stored values. The calls must come in that order, and verification fails
 * on a client whose final step never succeeded.
 */
#include "engine/scram.hpp"

#include <gtest/gtest.h>

#include <string>

#include "protocol/base64.hpp"

namespace plovik {
namespace {

// The example exchange of RFC 7677.
constexpr std::string_view kServerFirst = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr std::string_view kClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr std::string_view kServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// After the first step, server_key and auth_message are empty optionals; only a successful final
// step fills them.
TEST(Scram, Rfc7677ExchangeEndToEnd) {
  ScramClient client = scram_client_first("user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  EXPECT_EQ(client.client_first_bare, "n=user,r=rOprNGfwEbeRWgbNEkqO");
  EXPECT_EQ(client.client_nonce, "rOprNGfwEbeRWgbNEkqO");
  EXPECT_FALSE(client.server_key);
  EXPECT_FALSE(client.auth_message);

  const auto final_message = scram_client_final(client, kServerFirst);
  ASSERT_TRUE(final_message);
  EXPECT_EQ(*final_message, kClientFinal);
  // AuthMessage joins three parts with commas: the client-first-bare, the server-first as
  // received, and the client-final without its ",p=" proof.
  EXPECT_EQ(*client.auth_message,
            "n=user,r=rOprNGfwEbeRWgbNEkqO," + std::string(kServerFirst) +
                ",c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0");
  EXPECT_TRUE(scram_verify_server_final(client, kServerFinal));
}

// The seed is filtered to ASCII letters and digits, and at most 24 of them are kept; when nothing
// survives, "0" is used. The limit counts kept characters, so the 26 letters spread among dashes
// still give the first 24 letters.
TEST(Scram, ClientFirstTakesAsciiLettersAndDigitsOfTheNonce) {
  struct Case {
    const char* name;
    std::string nonce;
    const char* want;
  } cases[] = {
      {"punctuation skipped, not a stop", "ab-cd_12", "abcd12"},
      {"first 24 taken", "abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
      {"24 counts characters taken", "-a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r-s-t-u-v-w-x-y-z", "abcdefghijklmnopqrstuvwx"},
      {"punctuation only", "!@#$%^&*()", "0"},
      {"non-ASCII letters only", "\xc3\xa9\xc3\xa0\xc3\xbc", "0"},
      {"empty", "", "0"},
  };
  // Each case checks the stored nonce and also that it appears unchanged after "r=" in the bare
  // message.
  for (const auto& c : cases) {
    const ScramClient client = scram_client_first("u", "p", c.nonce);
    EXPECT_EQ(client.client_nonce, c.want) << c.name;
    EXPECT_EQ(client.client_first_bare, std::string("n=u,r=") + c.want) << c.name;
  }
}

// "=" becomes "=3D" and "," becomes "=2C". Doing "=" first means the "=" brought in by "=2C" is
// not escaped again, so ",=" gives "=2C=3D".
TEST(Scram, SaslnameEscapesEqualsBeforeCommas) {
  EXPECT_EQ(scram_client_first("a=b,c", "p", "n").client_first_bare, "n=a=3Db=2Cc,r=n");
  EXPECT_EQ(scram_client_first(",=", "p", "n").client_first_bare, "n==2C=3D,r=n");
  // No normalisation of any kind.
  EXPECT_EQ(scram_client_first("\xe2\x84\xab", "p", "n").client_first_bare, "n=\xe2\x84\xab,r=n");
}

// A nonzero exchange count is appended in decimal after filtering. "abc" with 12 gives "abc12". An
// empty seed falls back to "0" and then gets "2". A 30-character seed is cut to 24 before the
// count is added.
TEST(Scram, LaterExchangesOfOneEngineGetAFreshNonce) {
  EXPECT_EQ(scram_client_first("u", "p", "abc", 0).client_nonce, "abc");
  EXPECT_EQ(scram_client_first("u", "p", "abc", 1).client_nonce, "abc1");
  EXPECT_EQ(scram_client_first("u", "p", "abc", 12).client_first_bare, "n=u,r=abc12");
  EXPECT_EQ(scram_client_first("u", "p", "", 2).client_nonce, "02");
  EXPECT_EQ(scram_client_first("u", "p", std::string(30, 'x'), 3).client_nonce, std::string(24, 'x') + "3");

  // A server-first recorded from the first exchange no longer extends the nonce.
  ScramClient later = scram_client_first("user", "pencil", "rOprNGfwEbeRWgbNEkqO", 1);
  // The recorded server nonce starts with the seed but not with the seed followed by "1", so it
  // does not extend this client's nonce and is refused.
  EXPECT_FALSE(scram_client_final(later, kServerFirst));
}

// The count i must be decimal in 1..1000000 with at most one leading "+". The server nonce must
// strictly extend ours, and the salt must be padded Base64. Every refusal must leave both stored
// optionals unset.
TEST(Scram, ClientFinalRefusals) {
  // Client nonce "abc"; a valid answer would be "r=abcXY,s=c2FsdA==,i=1".
  struct Case {
    const char* name;
    std::string server_first;
  } cases[] = {
      {"invalid UTF-8", "r=abcXY,s=c2FsdA==,i=1,x=\xff"},
      {"missing r", "s=c2FsdA==,i=1"},
      {"missing s", "r=abcXY,i=1"},
      {"missing i", "r=abcXY,s=c2FsdA=="},
      {"empty", ""},
      {"i empty", "r=abcXY,s=c2FsdA==,i="},
      {"i sign alone", "r=abcXY,s=c2FsdA==,i=+"},
      {"i negative", "r=abcXY,s=c2FsdA==,i=-5"},
      {"i trailing junk", "r=abcXY,s=c2FsdA==,i=4096x"},
      {"i two signs", "r=abcXY,s=c2FsdA==,i=++1"},
      {"i overflows 32 bits", "r=abcXY,s=c2FsdA==,i=4294967297"},
      {"i zero", "r=abcXY,s=c2FsdA==,i=0"},
      {"i above limit", "r=abcXY,s=c2FsdA==,i=1000001"},
      {"nonce handed back unchanged", "r=abc,s=c2FsdA==,i=1"},
      {"nonce not extending ours", "r=xabcY,s=c2FsdA==,i=1"},
      {"nonce shorter than ours", "r=ab,s=c2FsdA==,i=1"},
      {"salt not Base64", "r=abcXY,s=c2Fs*A==,i=1"},
      {"salt missing padding", "r=abcXY,s=c2FsdA,i=1"},
  };
  for (const auto& c : cases) {
    // A fresh client for each case, so state from one case cannot carry into the next.
    ScramClient client = scram_client_first("u", "p", "abc");
    EXPECT_FALSE(scram_client_final(client, c.server_first)) << c.name;
    EXPECT_FALSE(client.server_key) << c.name;
    EXPECT_FALSE(client.auth_message) << c.name;
  }
}

// Attributes may come in any order. Unknown attributes and items shorter than two characters are
// skipped, the first occurrence of an attribute wins, and an empty salt is accepted.
TEST(Scram, ClientFinalAcceptedForms) {
  struct Case {
    const char* name;
    std::string server_first;
    const char* want_prefix;
  } cases[] = {
      {"attributes in order i, s, r", "i=1,s=c2FsdA==,r=abcXY", "c=biws,r=abcXY,p="},
      {"plus sign", "r=abcXY,s=c2FsdA==,i=+4096", "c=biws,r=abcXY,p="},
      {"upper limit", "r=abcXY,s=c2FsdA==,i=1000000", "c=biws,r=abcXY,p="},
      {"empty salt", "r=abcXY,s=,i=1", "c=biws,r=abcXY,p="},
      {"extra and mandatory-extension attributes ignored", "m=ext,r=abcXY,z=1,s=c2FsdA==,i=1", "c=biws,r=abcXY,p="},
      {"empty and one-character items passed over", ",,r,r=abcXY,,s=c2FsdA==,i,i=1", "c=biws,r=abcXY,p="},
      {"first occurrence counts", "r=abcXY,s=c2FsdA==,i=1,r=zzz,i=0", "c=biws,r=abcXY,p="},
  };
  for (const auto& c : cases) {
    ScramClient client = scram_client_first("u", "p", "abc");
    const auto got = scram_client_final(client, c.server_first);
    ASSERT_TRUE(got) << c.name;
    EXPECT_TRUE(got->starts_with(c.want_prefix)) << c.name << ": " << *got;
    // The proof after "p=" is always 44 characters, the padded Base64 length of 32 bytes.
    EXPECT_EQ(got->size(), std::string_view(c.want_prefix).size() + 44) << c.name;
    // The server-first goes into AuthMessage exactly as received.
    EXPECT_EQ(*client.auth_message, "n=u,r=abc," + c.server_first + ",c=biws,r=abcXY") << c.name;
  }
}

// Reordering the attributes leaves salt, count and nonce the same, so the server key matches. The
// AuthMessage carries the server-first text as received, so the proofs differ.
TEST(Scram, AttributesOrderDoesNotChangeTheProof) {
  ScramClient usual = scram_client_first("user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  ScramClient reordered = usual;
  const auto a = scram_client_final(usual, kServerFirst);
  const auto b = scram_client_final(
      reordered, "i=4096,s=W22ZaJ0SNY7soEsUEjb6gQ==,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0");
  ASSERT_TRUE(a && b);
  // Same keys, but the proof signs the server-first as received, so it differs.
  EXPECT_EQ(usual.server_key, reordered.server_key);
  EXPECT_NE(*a, *b);
}

// Only the first v= attribute is read. Its Base64 must be padded and must decode to exactly the 32
// expected bytes.
TEST(Scram, ServerFinalVerification) {
  ScramClient client = scram_client_first("user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  ASSERT_TRUE(scram_client_final(client, kServerFirst));
  const std::string good = "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";
  std::string flipped = *base64_decode(good);
  // Flips the lowest bit of the last of the 32 decoded bytes.
  flipped[31] = static_cast<char>(flipped[31] ^ 1);

  struct Case {
    const char* name;
    std::string server_final;
    bool want;
  } cases[] = {
      {"correct", "v=" + good, true},
      {"first v counts, after other attributes", "x=1,v=" + good + ",v=AAAA", true},
      {"error attribute instead", "e=invalid-proof", false},
      {"later v does not count", "v=AAAA,v=" + good, false},
      {"padding missing", "v=" + good.substr(0, good.size() - 1), false},
      {"one bit differs", "v=" + base64_encode(flipped), false},
      {"too short", "v=" + base64_encode(flipped.substr(0, 31)), false},
      {"too long", "v=" + base64_encode(flipped + "x"), false},
      {"not Base64", "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4*", false},
      {"invalid UTF-8", "v=" + good + ",x=\xc0\x80", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scram_verify_server_final(client, c.server_final), c.want) << c.name;
}

// A fresh client and a client whose final step was refused both fail verification. Here the
// refusal comes from a server nonce equal to ours.
TEST(Scram, NoVerificationBeforeTheClientFinalStep) {
  const ScramClient fresh = scram_client_first("user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  EXPECT_FALSE(scram_verify_server_final(fresh, kServerFinal));

  ScramClient refused = fresh;
  // The copy keeps fresh untouched, so each check starts from the same first-step state.
  EXPECT_FALSE(scram_client_final(refused, "r=rOprNGfwEbeRWgbNEkqO,s=,i=1"));
  EXPECT_FALSE(scram_verify_server_final(refused, kServerFinal));
}

// A second successful final step overwrites the keys and AuthMessage stored by the first, so only
// the later exchange's server-final verifies.
TEST(Scram, RepeatedClientFinalReplacesTheStoredKeys) {
  ScramClient client = scram_client_first("user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  ASSERT_TRUE(scram_client_final(client, "r=rOprNGfwEbeRWgbNEkqOzz,s=c2FsdA==,i=2"));
  ASSERT_TRUE(scram_client_final(client, kServerFirst));
  EXPECT_TRUE(scram_verify_server_final(client, kServerFinal));
}

}  // namespace
}  // namespace plovik
