#pragma once
// The meeting's chat as the window lists it: messages in display order, one
// per message id, with an index by id so that a long history stays cheap to
// update, and each message's row texts made once, when it arrives.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/api/records.hpp"

namespace kest::meeting {

struct ChatRowText {
  std::string sender;  // the name and, for a private message, " to " and the recipient
  std::string time;    // "9:05 PM"; empty when "at" cannot be read
  bool deleted = false;
  std::string body;  // "This message was deleted." when deleted
  std::optional<std::string> file;
  bool operator==(const ChatRowText&) const = default;
};
ChatRowText chat_row_text(const api::ChatMessage& message);

// One message's row. A changed message gets a new row, so that a row held
// elsewhere still shows what it was made from.
struct ChatRow {
  std::int64_t id = 0;
  ChatRowText text;
};

class ChatLog {
 public:
  std::span<const api::ChatMessage> messages() const { return messages_; }
  // In the order of messages().
  std::span<const std::shared_ptr<const ChatRow>> rows() const { return rows_; }
  std::size_t size() const { return messages_.size(); }
  bool contains(std::int64_t id) const { return index_.contains(id); }
  // Changes with every change of the log.
  std::uint64_t revision() const { return revision_; }

  // Replaces the message with the same id in place, else appends it. True
  // when it was appended.
  bool upsert(api::ChatMessage message);

  // Takes in the history: its messages in the server's order, each replaced
  // by the copy held here when one arrived meanwhile, then the held messages
  // the history does not know, in their order.
  void merge_history(std::vector<api::ChatMessage> history);

 private:
  // Appends, or replaces at the index, a message with the row it has.
  bool put(api::ChatMessage message, std::shared_ptr<const ChatRow> row);

  std::vector<api::ChatMessage> messages_;
  std::vector<std::shared_ptr<const ChatRow>> rows_;
  std::unordered_map<std::int64_t, std::size_t> index_;
  std::uint64_t revision_ = 0;
};

}  // namespace kest::meeting
