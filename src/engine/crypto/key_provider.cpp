/*
 * Keeps rings of derived key sets, one per participant and one shared, and moves keys forward by
 * ratcheting. KeyProvider finds or creates the handler, and the handler's ring gives out shared
 * pointers, so a caller can go on using a key set after its slot was replaced. The handler's mutex
 * guards the ring, the failure counts and the current index, but is not held while keys are
 * derived or frames opened. Each key set caches its own successors under a separate lock.
 */
#include "engine/crypto/key_provider.hpp"

#include <algorithm>

#include "engine/logging.hpp"

namespace kest::engine::crypto {

namespace {

constexpr const char* kKeyProviderFile = "key_provider.cpp";
constexpr int kMaxKeyRingSize = 256;

// A ring size of 0 becomes 1 and 1000 becomes 256, as many as a one-byte key index can name. A
// negative window becomes 0, which turns off ratcheting in open.
KeyProviderOptions checked(KeyProviderOptions options) {
  options.key_ring_size = std::clamp(options.key_ring_size, 1, kMaxKeyRingSize);
  options.ratchet_window_size = std::max(options.ratchet_window_size, 0);
  return options;
}

}  // namespace

// The cipher uses the derived key, while the key set keeps the material itself, from which
// ratcheting and export work.
std::shared_ptr<const KeySet> KeySet::derive(SecretBytes material, const KeyProviderOptions& options) {
  const auto key = derive_frame_key(material, options.key_derivation, options.ratchet_salt);
  if (!key) return nullptr;
  auto cipher = AesGcm::create(*key);
  if (!cipher) return nullptr;
  return std::shared_ptr<const KeySet>(new KeySet(std::move(material), std::move(cipher)));
}

// `steps` must be at least 1; successors_[0] is one step on. With one successor cached, asking for
// 3 derives two more. The lock is held throughout, so concurrent callers wait instead of deriving
// the same step twice. Under PBKDF2 a new step costs two derivations, one for the material and one
// for its frame key, 200,000 iterations together. Steps made before a failure stay cached.
std::shared_ptr<const KeySet> KeySet::ratcheted(int steps, const KeyProviderOptions& options) const {
  std::lock_guard lock(successors_mutex_);
  while (static_cast<int>(successors_.size()) < steps) {
    const SecretBytes& last = successors_.empty() ? material_ : successors_.back()->material();
    auto material = ratchet_material(last, options.key_derivation, options.ratchet_salt);
    if (!material) return nullptr;
    auto next = derive(std::move(*material), options);
    if (!next) return nullptr;
    successors_.push_back(std::move(next));
  }
  return successors_[static_cast<std::size_t>(steps - 1)];
}

ParticipantKeyHandler::ParticipantKeyHandler(KeyProviderOptions options)
    : options_(checked(std::move(options))),
      ring_(static_cast<std::size_t>(options_.key_ring_size)),
      failures_(static_cast<std::size_t>(options_.key_ring_size), 0) {}

bool ParticipantKeyHandler::set_key(int index, std::span<const std::uint8_t> material) {
  if (!valid_index(index) || material.empty()) return false;
  // Derived before the lock is taken, so that slow work does not hold up other users of the ring.
  // If it fails, the slot keeps its old key.
  auto key_set = KeySet::derive(secret_copy(material), options_);
  if (!key_set) {
    logging::log(LoggingSeverity::Error, kKeyProviderFile, "deriving the key at index {} failed", index);
    return false;
  }
  std::lock_guard lock(mutex_);
  ring_[static_cast<std::size_t>(index)] = std::move(key_set);
  failures_[static_cast<std::size_t>(index)] = 0;
  current_index_ = index;
  return true;
}

std::optional<SecretBytes> ParticipantKeyHandler::ratchet_key(int index) {
  const auto from = key_set(index);
  if (!from) return std::nullopt;
  auto next = from->ratcheted(1, options_);
  if (!next) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Copied, not moved, because the new material is still read from `next` for the return value.
  // key_set has already turned away an index outside the ring.
  ring_[static_cast<std::size_t>(index)] = next;
  failures_[static_cast<std::size_t>(index)] = 0;
  current_index_ = index;
  return next->material();
}

std::optional<SecretBytes> ParticipantKeyHandler::export_key(int index) const {
  const auto found = key_set(index);
  if (!found) return std::nullopt;
  return found->material();
}

std::shared_ptr<const KeySet> ParticipantKeyHandler::key_set(int index) const {
  if (!valid_index(index)) return nullptr;
  std::lock_guard lock(mutex_);
  return ring_[static_cast<std::size_t>(index)];
}

int ParticipantKeyHandler::current_key_index() const {
  std::lock_guard lock(mutex_);
  return current_index_;
}

// Tries the given key, then its successors in turn up to the window. With a window of 3 and a
// sender two steps ahead, the key and step 1 fail, step 2 opens the data, and the slot moves to
// that key set. When nothing fits, the ring stays as it was, so undecryptable data cannot advance
// a key.
std::optional<ParticipantKeyHandler::Opened> ParticipantKeyHandler::open(int index,
                                                                         const std::shared_ptr<const KeySet>& key,
                                                                         const Opener& open_with) {
  if (auto plain = open_with(key->cipher())) return Opened{std::move(*plain), false};
  for (int steps = 1; steps <= options_.ratchet_window_size; ++steps) {
    auto next = key->ratcheted(steps, options_);
    // Later steps build on this one, so a failed derivation ends the search.
    if (!next) break;
    auto plain = open_with(next->cipher());
    if (!plain) continue;
    std::lock_guard lock(mutex_);
    // The slot moves on only if it still holds the key the search began with. If set_key or
    // another thread replaced it meanwhile, that entry stays, and the plaintext is returned all
    // the same.
    if (auto& slot = ring_[static_cast<std::size_t>(index)]; slot == key) {
      slot = std::move(next);
      current_index_ = index;
    }
    return Opened{std::move(*plain), true};
  }
  return std::nullopt;
}

void ParticipantKeyHandler::decryption_failure(int index) {
  if (!valid_index(index) || options_.failure_tolerance < 0) return;
  std::lock_guard lock(mutex_);
  int& count = failures_[static_cast<std::size_t>(index)];
  // Equality, not greater-than, logs once per run of failures: with a tolerance of 10 the 11th
  // failure logs and the 12th does not.
  if (++count == options_.failure_tolerance + 1)
    logging::log(LoggingSeverity::Warning, kKeyProviderFile,
                 "the key at index {} is given up after {} failed decryptions", index, count);
}

void ParticipantKeyHandler::decryption_success(int index) {
  if (!valid_index(index)) return;
  std::lock_guard lock(mutex_);
  // Resetting here means that only failures without a success in between add up.
  failures_[static_cast<std::size_t>(index)] = 0;
}

// A negative tolerance means that no key is ever given up; a tolerance of 0 gives one up at its
// first failure.
bool ParticipantKeyHandler::has_invalid_key(int index) const {
  return options_.failure_tolerance >= 0 && failure_count(index) > options_.failure_tolerance;
}

int ParticipantKeyHandler::failure_count(int index) const {
  if (!valid_index(index)) return 0;
  std::lock_guard lock(mutex_);
  return failures_[static_cast<std::size_t>(index)];
}

KeyProvider::KeyProvider(KeyProviderOptions options)
    : options_(checked(std::move(options))), shared_(std::make_shared<ParticipantKeyHandler>(options_)) {}

bool KeyProvider::set_shared_key(int index, std::span<const std::uint8_t> key) { return shared_->set_key(index, key); }

std::optional<SecretBytes> KeyProvider::ratchet_shared_key(int index) { return shared_->ratchet_key(index); }

std::optional<SecretBytes> KeyProvider::export_shared_key(int index) const { return shared_->export_key(index); }

bool KeyProvider::set_key(const std::string& participant_id, int index, std::span<const std::uint8_t> key) {
  return own_handler(participant_id)->set_key(index, key);
}

// Ratcheting and exporting only look the handler up, so an unknown participant gives no value and
// no new ring, whereas set_key creates one.
std::optional<SecretBytes> KeyProvider::ratchet_key(const std::string& participant_id, int index) {
  auto handler = find_handler(participant_id);
  return handler ? handler->ratchet_key(index) : std::nullopt;
}

std::optional<SecretBytes> KeyProvider::export_key(const std::string& participant_id, int index) const {
  auto handler = find_handler(participant_id);
  return handler ? handler->export_key(index) : std::nullopt;
}

void KeyProvider::set_sif_trailer(std::vector<std::uint8_t> trailer) {
  // Each trailer is a new constant vector, so a reader holding the previous pointer keeps
  // unchanged bytes without the lock.
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(trailer));
  std::lock_guard lock(mutex_);
  sif_trailer_ = std::move(shared);
}

std::shared_ptr<const std::vector<std::uint8_t>> KeyProvider::sif_trailer() const {
  std::lock_guard lock(mutex_);
  return sif_trailer_;
}

// With shared_key set the participant id is ignored, and keys stored through set_key for one
// participant are not the ones returned here.
std::shared_ptr<ParticipantKeyHandler> KeyProvider::key_handler(const std::string& participant_id) {
  return options_.shared_key ? shared_ : own_handler(participant_id);
}

std::shared_ptr<ParticipantKeyHandler> KeyProvider::own_handler(const std::string& participant_id) {
  std::lock_guard lock(mutex_);
  // operator[] inserts a null entry for a new participant, and it is filled under the same lock,
  // so two threads asking at once get the same handler.
  auto& slot = handlers_[participant_id];
  if (!slot) slot = std::make_shared<ParticipantKeyHandler>(options_);
  return slot;
}

std::shared_ptr<ParticipantKeyHandler> KeyProvider::find_handler(const std::string& participant_id) const {
  std::lock_guard lock(mutex_);
  auto it = handlers_.find(participant_id);
  return it == handlers_.end() ? nullptr : it->second;
}

}  // namespace kest::engine::crypto
