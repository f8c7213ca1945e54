#include "app/meeting/chat_log.hpp"

#include <utility>

namespace kest::meeting {

bool ChatLog::upsert(api::ChatMessage message) {
  const auto [place, fresh] = index_.try_emplace(message.id, messages_.size());
  if (!fresh) {
    messages_[place->second] = std::move(message);
    return false;
  }
  messages_.push_back(std::move(message));
  return true;
}

void ChatLog::merge_history(std::vector<api::ChatMessage> history) {
  ChatLog merged;
  merged.messages_.reserve(history.size() + messages_.size());
  for (auto& message : history) {
    const auto held = index_.find(message.id);
    merged.upsert(held != index_.end() ? messages_[held->second] : std::move(message));
  }
  for (auto& message : messages_)
    if (!merged.contains(message.id)) merged.upsert(std::move(message));
  *this = std::move(merged);
}

}  // namespace kest::meeting
