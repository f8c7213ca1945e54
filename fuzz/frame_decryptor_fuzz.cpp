// Received encrypted frames: whatever the network hands the decryptor, of
// every frame kind, tried under the key and the ratchet window that follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/crypto/frame_layout.hpp"
#include "engine/crypto/key_provider.hpp"

using namespace kest::engine::crypto;

namespace {

std::shared_ptr<KeyProvider> make_keys() {
  KeyProviderOptions options;
  options.key_derivation = KeyDerivation::Hkdf;  // the ratchet window is tried on every failure
  options.ratchet_window_size = 2;
  options.failure_tolerance = -1;
  auto keys = std::make_shared<KeyProvider>(options);
  const std::uint8_t material[] = "fuzzing key";
  keys->set_key("p", 0, material);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto keys = make_keys();
  static const auto handler = keys->key_handler("p");
  static const auto key = handler->key_set(0);
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const FrameKind kinds[] = {{FrameCodec::Audio, false}, {FrameCodec::Vp8, true},  {FrameCodec::Vp8, false},
                             {FrameCodec::Vp9, false},   {FrameCodec::H264, true}, {FrameCodec::Av1, true}};
  const FrameKind kind = kinds[data[0] % std::size(kinds)];

  if (auto header = clear_header(bytes, kind); header && header->nal_units && header->size > bytes.size()) std::abort();
  if (auto sealed = SealedFrame::read(bytes, kind)) {
    if (sealed->key_index() != bytes.back()) std::abort();
    // Forged bytes never authenticate, under the key or a ratcheted one.
    if (handler->open(0, key, [&](AesGcm& cipher) { return sealed->open(cipher); })) std::abort();
  }
  return 0;
}
