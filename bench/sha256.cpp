// SHA-256 digest throughput and PBKDF2-HMAC-SHA-256 iterations per second, on
// both compression paths, beside the system libcrypto for reference. libcrypto
// is loaded at run time so that nothing in the build links it; its rows are
// skipped where it is not installed.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <string>

#include "crypto/hmac.hpp"
#include "engine/scram.hpp"
#include "crypto/sha256.hpp"

namespace {

using plovik::sha256_internal::Choice;

// One mebibyte (1 << 20 = 1,048,576 bytes); each digest iteration hashes one buffer of this size,
// and the byte count multiplies iterations by it.
constexpr std::size_t kMiB = 1 << 20;
// Matches the i=4096 in the SCRAM benchmark's server message, so the PBKDF2 rows and the SCRAM row
// derive keys with the same cost.
constexpr std::uint32_t kIterations = 4096;

// Holds the three libcrypto entry points found by name at run time; every pointer stays null when
// neither library name loads.
struct Libcrypto {
  using Sha256Fn = unsigned char* (*)(const unsigned char*, std::size_t, unsigned char*);
  using Pbkdf2Fn = int (*)(const char*, int, const unsigned char*, int, int, const void*, int, unsigned char*);
  using MdFn = const void* (*)();

  Sha256Fn sha256 = nullptr;
  Pbkdf2Fn pbkdf2 = nullptr;
  MdFn evp_sha256 = nullptr;

  Libcrypto() {
    // The versioned name is tried first, then the plain one; RTLD_LOCAL keeps libcrypto's symbols
    // from resolving anyone else's lookups.
    void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) lib = dlopen("libcrypto.so", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    sha256 = reinterpret_cast<Sha256Fn>(dlsym(lib, "SHA256"));
    pbkdf2 = reinterpret_cast<Pbkdf2Fn>(dlsym(lib, "PKCS5_PBKDF2_HMAC"));
    evp_sha256 = reinterpret_cast<MdFn>(dlsym(lib, "EVP_sha256"));
  }
  // A library missing any one symbol counts as absent, so its rows are skipped instead of calling
  // a null pointer.
  bool usable() const { return sha256 && pbkdf2 && evp_sha256; }
};

// A function-local static, so the library is opened once, on first use, by whichever benchmark
// runs first.
const Libcrypto& libcrypto() {
  static const Libcrypto lib;
  return lib;
}

// Forces one path; false when this processor lacks it.
bool use_path(benchmark::State& state, Choice choice) {
  // A null hardware function means this processor lacks the instructions; the portable path needs
  // no check.
  if (choice == Choice::Hardware && plovik::sha256_internal::hardware_compress() == nullptr) {
    state.SkipWithError("processor lacks the SHA instructions");
    return false;
  }
  // The forced path stays in effect until the benchmark sets it back to Detect after its loop.
  plovik::sha256_internal::select(choice);
  return true;
}

void Sha256Digest1MiB(benchmark::State& state, Choice choice) {
  if (!use_path(state, choice)) return;
  const std::string data(kMiB, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(plovik::sha256_digest(data));
  // Reported as throughput: for example, 500 iterations count 500 × 1,048,576 = 524,288,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
  plovik::sha256_internal::select(Choice::Detect);
}

void Pbkdf2(benchmark::State& state, Choice choice) {
  if (!use_path(state, choice)) return;
  for (auto _ : state) benchmark::DoNotOptimize(plovik::pbkdf2_hmac_sha256("pencil", "salt-of-sixteen!", kIterations));
  // Counting each iteration as 4096 items makes the rate read as PBKDF2 rounds per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIterations));
  plovik::sha256_internal::select(Choice::Detect);
}

void LibcryptoSha256Digest1MiB(benchmark::State& state) {
  const auto& lib = libcrypto();
  if (!lib.usable()) {
    state.SkipWithError("libcrypto not available");
    return;
  }
  const std::string data(kMiB, 'x');
  unsigned char out[32];
  for (auto _ : state) {
    lib.sha256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void LibcryptoPbkdf2(benchmark::State& state) {
  const auto& lib = libcrypto();
  if (!lib.usable()) {
    state.SkipWithError("libcrypto not available");
    return;
  }
  const std::string salt = "salt-of-sixteen!";
  unsigned char out[32];
  for (auto _ : state) {
    // The length 6 is that of "pencil", and 32 is the SHA-256 output size; the result code is not
    // checked.
    lib.pbkdf2("pencil", 6, reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
               static_cast<int>(kIterations), lib.evp_sha256(), 32, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIterations));
}

// One whole client-final step as the engine runs it on a received AUTHENTICATE line.
void ScramClientFinal4096(benchmark::State& state) {
  // Client-first runs inside the loop, so each timed step includes it as well as the 4096-round
  // derivation the server message asks for.
  for (auto _ : state) {
    plovik::ScramClient client = plovik::scram_client_first("user", "pencil", "rOprNGfwEbeRWgbNEkqO");
    benchmark::DoNotOptimize(plovik::scram_client_final(
        client, "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"));
  }
}

// Each workload is registered once per compression path and once for libcrypto, all reported in
// microseconds.
BENCHMARK_CAPTURE(Sha256Digest1MiB, sha_instructions, Choice::Hardware)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sha256Digest1MiB, portable, Choice::Portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibcryptoSha256Digest1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pbkdf2, sha_instructions, Choice::Hardware)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pbkdf2, portable, Choice::Portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibcryptoPbkdf2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScramClientFinal4096)->Unit(benchmark::kMicrosecond);

}  // namespace
