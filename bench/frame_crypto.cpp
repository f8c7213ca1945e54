// Frame encryption and decryption of 1,200-byte VP8 frames through our layout
// (clear header, IV and trailer, key lookup by index) against OpenSSL's EVP
// AES-GCM alone on the same buffers, measured in one run. The counter
// "ratio" is our frames per second over EVP's; 1.0 means no overhead.
#include <chrono>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "engine/crypto/frame_layout.hpp"
#include "engine/crypto/iv_sequence.hpp"
#include "engine/crypto/key_provider.hpp"

namespace {

using namespace kest::engine::crypto;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameSize = 1200;
constexpr int kFramesPerRound = 20'000;

std::vector<std::uint8_t> frame_bytes() {
  std::vector<std::uint8_t> frame(kFrameSize);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return frame;
}

// Frames per second through seal_frame and SealedFrame::open, keys from a provider.
double ours_per_second(const std::vector<std::uint8_t>& frame) {
  KeyProviderOptions options;
  options.key_derivation = KeyDerivation::Hkdf;
  KeyProvider keys(options);
  const std::uint8_t material[] = "benchmark key";
  keys.set_key("p", 0, material);
  const auto handler = keys.key_handler("p");
  const FrameKind kind{FrameCodec::Vp8, false};
  IvSequence ivs;
  const auto start = Clock::now();
  for (int i = 0; i < kFramesPerRound; ++i) {
    auto sealed = seal_frame(handler->key_set(0)->cipher(), frame, kind, *ivs.next(), 0);
    auto read = SealedFrame::read(*sealed, kind);
    auto plain = read->open(handler->key_set(read->key_index())->cipher());
    benchmark::DoNotOptimize(plain);
  }
  return kFramesPerRound / std::chrono::duration<double>(Clock::now() - start).count();
}

// The same cipher work straight on EVP: one context per direction, the
// frame's header as additional data, preallocated buffers.
double evp_per_second(const std::vector<std::uint8_t>& frame) {
  const std::uint8_t key[16] = {1, 2, 3};
  std::uint8_t iv[12] = {};
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(seal, EVP_aes_128_gcm(), nullptr, key, nullptr);
  EVP_DecryptInit_ex(open, EVP_aes_128_gcm(), nullptr, key, nullptr);
  std::vector<std::uint8_t> sealed(kFrameSize), opened(kFrameSize);
  std::uint8_t tag[16];
  int n = 0;
  const int body = static_cast<int>(kFrameSize - 3);
  const auto start = Clock::now();
  for (int i = 0; i < kFramesPerRound; ++i) {
    iv[11] = static_cast<std::uint8_t>(i);
    EVP_EncryptInit_ex(seal, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(seal, nullptr, &n, frame.data(), 3);
    EVP_EncryptUpdate(seal, sealed.data(), &n, frame.data() + 3, body);
    EVP_EncryptFinal_ex(seal, sealed.data() + body, &n);
    EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_DecryptInit_ex(open, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(open, nullptr, &n, frame.data(), 3);
    EVP_DecryptUpdate(open, opened.data(), &n, sealed.data(), body);
    EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, 16, tag);
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(open, opened.data() + body, &n));
  }
  const double per_second = kFramesPerRound / std::chrono::duration<double>(Clock::now() - start).count();
  EVP_CIPHER_CTX_free(seal);
  EVP_CIPHER_CTX_free(open);
  return per_second;
}

void BM_FrameEncryptDecryptAgainstEvp(benchmark::State& state) {
  const auto frame = frame_bytes();
  double ours = 0, evp = 0;
  for (auto _ : state) {
    evp = evp_per_second(frame);
    ours = ours_per_second(frame);
  }
  state.counters["ours_fps"] = ours;
  state.counters["evp_fps"] = evp;
  state.counters["ratio"] = ours / evp;
}
BENCHMARK(BM_FrameEncryptDecryptAgainstEvp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
