/*
 * Checks SHA-256 on both compression paths: the portable rounds and, where the processor has them,
 * the SHA instructions. Known answers cover the empty input, the padding boundaries and a million
 * bytes; one test checks that detection picks the hardware function exactly when the processor
 * supports it, another runs both compress functions on identical random state and blocks, and a
 * last one checks that Sha256Hasher gives the one-shot digest however its input is split.
 * sha256_internal::select sets a process-wide choice, so every test that changes it sets Detect
 * back afterwards.
 */
#include "crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "digest_hex.hpp"

namespace plovik {
namespace {

using sha256_internal::Choice;

struct DigestCase {
  const char* name;
  std::string input;
  const char* want;
};

// Padding adds one 0x80 byte and an 8-byte length: 55 + 1 + 8 = 64 fits one block, 56 + 1 + 8 = 65
// needs two; likewise 119 + 9 = 128 fills exactly two blocks and 120 + 9 = 129 needs three.
std::vector<DigestCase> digest_cases() {
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      // Around the padding boundaries: 55 fits one final block, 56..63 need two.
      {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"65 a", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {"119 a", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {"120 a", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

// Runs the known answers with the process-wide choice forced to one path.
void expect_known_answers(Choice choice) {
  // Every digest below goes through the forced path, so each test checks one path only.
  sha256_internal::select(choice);
  for (const auto& c : digest_cases()) EXPECT_EQ(hex(sha256_digest(c.input)), c.want) << c.name;
  // Runs even after a failed EXPECT_EQ, which does not end the test, so the forced path never
  // leaks into later tests.
  sha256_internal::select(Choice::Detect);
}

TEST(Sha256, PortableRoundsMeetKnownAnswers) { expect_known_answers(Choice::Portable); }

TEST(Sha256, ShaInstructionRoundsMeetKnownAnswers) {
  // GTEST_SKIP returns from the test, so the hardware path is never forced on a processor without
  // the instructions.
  if (!sha256_internal::cpu_has_sha_instructions()) GTEST_SKIP() << "processor lacks the SHA instructions";
  expect_known_answers(Choice::Hardware);
  EXPECT_NE(sha256_internal::hardware_compress(), nullptr);
}

// Compares function pointers, so this checks which function was picked, not only that digests
// agree.
TEST(Sha256, DetectionPicksHardwareExactlyWhenTheProcessorHasIt) {
  sha256_internal::select(Choice::Detect);
  const auto chosen = sha256_internal::selected_compress();
  if (sha256_internal::cpu_has_sha_instructions()) {
    EXPECT_EQ(chosen, sha256_internal::hardware_compress());
  } else {
    EXPECT_EQ(chosen, &sha256_internal::compress_portable);
  }
}

TEST(Sha256, BothPathsAgreeOnRandomBlocks) {
  const auto hardware = sha256_internal::hardware_compress();
  // A null hardware function is the same as missing instructions, so this takes the same skip.
  if (hardware == nullptr) GTEST_SKIP() << "processor lacks the SHA instructions";
  // The fixed seed makes every run draw the same blocks, so a failing round can be reproduced.
  std::mt19937 rng(12345);
  // 37 blocks of 64 bytes; each round compresses the first 1 to 37 of them.
  std::vector<std::uint8_t> data(64 * 37);
  for (int round = 0; round < 50; ++round) {
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    Sha256State a = sha256_initial_state;
    // Random chaining values check the paths from any state, not only from the initial state.
    for (auto& w : a) w ^= rng();
    // compress changes its state in place, so b is a copy to give both paths the same start.
    Sha256State b = a;
    const std::size_t blocks = 1 + rng() % 37;
    sha256_internal::compress_portable(a, data.data(), blocks);
    hardware(b, data.data(), blocks);
    // ASSERT ends the test at the first mismatch instead of reporting every later round.
    ASSERT_EQ(a, b) << "round " << round << ", " << blocks << " blocks";
  }
}

TEST(Sha256, SplitUpdatesMatchOneShot) {
  std::string data(300, '\0');
  // The byte pattern i*7+3, cut to char, avoids long runs; 300 bytes are four full blocks and 44
  // more.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const Sha256Digest whole = sha256_digest(data);
  // The chunk sizes sit below, on and above the 64-byte block; the last chunk is shorter, as
  // substr stops at the end: 129 gives 129, 129 and 42.
  for (std::size_t chunk : {1u, 7u, 55u, 63u, 64u, 65u, 129u}) {
    Sha256Hasher h;
    for (std::size_t at = 0; at < data.size(); at += chunk) h.update(std::string_view(data).substr(at, chunk));
    EXPECT_EQ(h.finish(), whole) << "chunks of " << chunk;
  }
  Sha256Hasher with_empty_updates;
  // Empty updates must leave the hasher's buffered state unchanged.
  with_empty_updates.update(std::string_view{});
  with_empty_updates.update(data);
  with_empty_updates.update(std::string_view{});
  EXPECT_EQ(with_empty_updates.finish(), whole);
}

}  // namespace
}  // namespace plovik
