/*
 * Keeps messages and their rows in two parallel vectors, with index_ giving an id's position in
 * both. Single changes go through put, which keeps the three in step; merge_history fills a second
 * log the same way and then takes its place.
 */
#include "app/meeting/chat_log.hpp"

#include <chrono>
#include <utility>

#include "app/ui/time_text.hpp"
#include "core/text/peer_text.hpp"
#include "core/time/time.hpp"

namespace kest::meeting {

ChatRowText chat_row_text(const api::ChatMessage& message) {
  ChatRowText text;
  text.sender = text::peer_text(message.from_name);
  // An empty recipient name reads as "hosts", as in "Ann to hosts".
  if (message.to != "everyone")
    text.sender += " to " + (message.to_name.empty() ? std::string("hosts") : text::peer_text(message.to_name));
  if (const auto at = time::parse_server_time(message.at)) {
    text.time = ui::clock_time(date::floor<std::chrono::seconds>(at->local()));
  }
  text.deleted = message.deleted;
  text.body = message.deleted ? "This message was deleted." : message.body;
  if (message.file) text.file = "\U0001F4CE " + message.file->name;
  return text;
}

bool ChatLog::upsert(api::ChatMessage message) {
  // Made before the message is moved away on the next line.
  auto row = std::make_shared<const ChatRow>(ChatRow{message.id, chat_row_text(message)});
  return put(std::move(message), std::move(row));
}

bool ChatLog::put(api::ChatMessage message, std::shared_ptr<const ChatRow> row) {
  ++revision_;
  // The size before the append is the position a new message will get; for a known id, try_emplace
  // leaves the old position.
  const auto [place, fresh] = index_.try_emplace(message.id, messages_.size());
  if (!fresh) {
    messages_[place->second] = std::move(message);
    rows_[place->second] = std::move(row);
    return false;
  }
  messages_.push_back(std::move(message));
  rows_.push_back(std::move(row));
  return true;
}

void ChatLog::merge_history(std::vector<api::ChatMessage> history) {
  ChatLog merged;
  merged.messages_.reserve(history.size() + messages_.size());
  merged.rows_.reserve(history.size() + messages_.size());
  for (auto& message : history) {
    // Held copies are copied, not moved, because the loop below still reads their ids. Sharing the
    // row pointer lets a view recognise the row as unchanged.
    if (const auto held = index_.find(message.id); held != index_.end())
      merged.put(messages_[held->second], rows_[held->second]);
    else
      merged.upsert(std::move(message));
  }
  for (std::size_t index = 0; index < messages_.size(); ++index)
    if (!merged.contains(messages_[index].id)) merged.put(std::move(messages_[index]), std::move(rows_[index]));
  // The merged log counted from zero; continuing from the old count keeps the revision from
  // repeating an earlier value.
  merged.revision_ = revision_ + 1;
  *this = std::move(merged);
}

}  // namespace kest::meeting
