// Frame encryption and decryption of 1,200-byte VP8 frames through our layout
// (clear header, IV and trailer, key lookup by index) against OpenSSL's EVP
// AES-GCM alone on the same buffers. The two run in alternating batches of
// frames, timed per batch. "ratio" is our frames per second over EVP's in
// each one's fastest batch (its cost when nothing else on the machine got in
// the way), "ratio_median" the same in their median batches; 1.0 means no
// overhead, and both come from one run.
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "engine/crypto/frame_layout.hpp"
#include "engine/crypto/iv_sequence.hpp"
#include "engine/crypto/key_provider.hpp"

namespace {

using namespace kest::engine::crypto;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameSize = 1200;
constexpr int kFramesPerBatch = 500;
constexpr int kBatches = 200;

std::vector<std::uint8_t> frame_bytes() {
  std::vector<std::uint8_t> frame(kFrameSize);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return frame;
}

// Frames through seal_frame and SealedFrame::open, keys from a provider.
class Ours {
 public:
  Ours() : keys_(options()) {
    const std::uint8_t material[] = "benchmark key";
    keys_.set_key("p", 0, material);
    handler_ = keys_.key_handler("p");
  }

  void batch(const std::vector<std::uint8_t>& frame) {
    const FrameKind kind{FrameCodec::Vp8, false};
    for (int i = 0; i < kFramesPerBatch; ++i) {
      auto sealed = seal_frame(handler_->key_set(0)->cipher(), frame, kind, *ivs_.next(), 0);
      auto read = SealedFrame::read(*sealed, kind);
      auto plain = read->open(handler_->key_set(read->key_index())->cipher());
      benchmark::DoNotOptimize(plain);
    }
  }

 private:
  static KeyProviderOptions options() {
    KeyProviderOptions options;
    options.key_derivation = KeyDerivation::Hkdf;
    return options;
  }

  KeyProvider keys_;
  std::shared_ptr<ParticipantKeyHandler> handler_;
  IvSequence ivs_;
};

// The same cipher work straight on EVP: one context per direction, the
// frame's header as additional data, preallocated buffers with the cipher
// text at the header's offset, where the frame layout puts it.
class Evp {
 public:
  Evp() : seal_(EVP_CIPHER_CTX_new()), open_(EVP_CIPHER_CTX_new()), sealed_(kFrameSize), opened_(kFrameSize) {
    const std::uint8_t key[16] = {1, 2, 3};
    EVP_EncryptInit_ex(seal_, EVP_aes_128_gcm(), nullptr, key, nullptr);
    EVP_DecryptInit_ex(open_, EVP_aes_128_gcm(), nullptr, key, nullptr);
  }
  ~Evp() {
    EVP_CIPHER_CTX_free(seal_);
    EVP_CIPHER_CTX_free(open_);
  }

  void batch(const std::vector<std::uint8_t>& frame) {
    std::uint8_t tag[16];
    int n = 0;
    constexpr int header = 3;
    const int body = static_cast<int>(kFrameSize) - header;
    std::uint8_t* const sealed = sealed_.data() + header;
    std::uint8_t* const opened = opened_.data() + header;
    for (int i = 0; i < kFramesPerBatch; ++i) {
      iv_[11] = static_cast<std::uint8_t>(++count_);
      EVP_EncryptInit_ex(seal_, nullptr, nullptr, nullptr, iv_);
      EVP_EncryptUpdate(seal_, nullptr, &n, frame.data(), header);
      EVP_EncryptUpdate(seal_, sealed, &n, frame.data() + header, body);
      EVP_EncryptFinal_ex(seal_, sealed + body, &n);
      EVP_CIPHER_CTX_ctrl(seal_, EVP_CTRL_GCM_GET_TAG, 16, tag);
      EVP_DecryptInit_ex(open_, nullptr, nullptr, nullptr, iv_);
      EVP_DecryptUpdate(open_, nullptr, &n, frame.data(), header);
      EVP_DecryptUpdate(open_, opened, &n, sealed, body);
      EVP_CIPHER_CTX_ctrl(open_, EVP_CTRL_GCM_SET_TAG, 16, tag);
      benchmark::DoNotOptimize(EVP_DecryptFinal_ex(open_, opened + body, &n));
    }
  }

 private:
  EVP_CIPHER_CTX* seal_;
  EVP_CIPHER_CTX* open_;
  std::vector<std::uint8_t> sealed_, opened_;
  std::uint8_t iv_[12] = {};
  std::uint8_t count_ = 0;
};

template <typename Path>
Clock::duration timed(Path& path, const std::vector<std::uint8_t>& frame) {
  const auto start = Clock::now();
  path.batch(frame);
  return Clock::now() - start;
}

// Frames per second in the fastest and in the median batch.
std::pair<double, double> frames_per_second(std::vector<Clock::duration>& batches) {
  std::ranges::sort(batches);
  const auto rate = [](Clock::duration batch) { return kFramesPerBatch / std::chrono::duration<double>(batch).count(); };
  return {rate(batches.front()), rate(batches[batches.size() / 2])};
}

void BM_FrameEncryptDecryptAgainstEvp(benchmark::State& state) {
  const auto frame = frame_bytes();
  Ours ours;
  Evp evp;
  std::pair<double, double> ours_fps, evp_fps;
  for (auto _ : state) {
    std::vector<Clock::duration> ours_batches, evp_batches;
    for (int batch = 0; batch < kBatches; ++batch) {
      // Alternating which goes first, so neither always finds the caches the other left.
      if (batch % 2 == 0) {
        evp_batches.push_back(timed(evp, frame));
        ours_batches.push_back(timed(ours, frame));
      } else {
        ours_batches.push_back(timed(ours, frame));
        evp_batches.push_back(timed(evp, frame));
      }
    }
    ours_fps = frames_per_second(ours_batches);
    evp_fps = frames_per_second(evp_batches);
  }
  state.counters["ours_fps"] = ours_fps.first;
  state.counters["evp_fps"] = evp_fps.first;
  state.counters["ratio"] = ours_fps.first / evp_fps.first;
  state.counters["ratio_median"] = ours_fps.second / evp_fps.second;
}
BENCHMARK(BM_FrameEncryptDecryptAgainstEvp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
