#pragma once
// The meeting's chat as the window lists it: messages in display order, one
// per message id, with an index by id so that a long history stays cheap to
// update.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/api/records.hpp"

namespace kest::meeting {

class ChatLog {
 public:
  std::span<const api::ChatMessage> messages() const { return messages_; }
  std::size_t size() const { return messages_.size(); }
  bool contains(std::int64_t id) const { return index_.contains(id); }

  // Replaces the message with the same id in place, else appends it. True
  // when it was appended.
  bool upsert(api::ChatMessage message);

  // Takes in the history: its messages in the server's order, each replaced
  // by the copy held here when one arrived meanwhile, then the held messages
  // the history does not know, in their order.
  void merge_history(std::vector<api::ChatMessage> history);

 private:
  std::vector<api::ChatMessage> messages_;
  std::unordered_map<std::int64_t, std::size_t> index_;
};

}  // namespace kest::meeting
