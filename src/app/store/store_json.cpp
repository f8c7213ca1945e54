#include "app/store/store_json.hpp"

#include <array>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace kest::store {

std::string encode(const Saved& saved, const std::map<std::string, Jar>& kept_jars) {
  using nlohmann::ordered_json;
  const auto optional = [](const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
  };
  ordered_json servers = ordered_json::array();
  for (const SavedServer& server : saved.servers) {
    ordered_json record{
        {"url", server.url}, {"name", server.name}, {"email", server.email}, {"display_name", server.display_name}};
    if (const auto kept = kept_jars.find(server.url); kept != kept_jars.end()) record["jar"] = kept->second;
    servers.push_back(std::move(record));
  }
  const Prefs& prefs = saved.prefs;
  const ordered_json document{
      {"servers", std::move(servers)},
      {"current", optional(saved.current)},
      {"guest_name", saved.guest_name},
      {"prefs", ordered_json{{"camera", optional(prefs.camera)},
                             {"microphone", optional(prefs.microphone)},
                             {"speaker", optional(prefs.speaker)},
                             {"join_muted", prefs.join_muted},
                             {"join_video_off", prefs.join_video_off},
                             {"mirror", prefs.mirror},
                             {"hide_self", prefs.hide_self},
                             {"hide_no_video", prefs.hide_no_video}}},
  };
  // Text that is not UTF-8 (a device name, say) is repaired rather than
  // written in a form the decoder refuses.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

using json = nlohmann::json;

// What a value in a given place may be.
enum class Slot { SavedRecord, ServerList, ServerRecord, PrefsRecord, Jar, CookieValue, String, OptString, Flag, Skip };

// The open container that the next value belongs to.
enum class Kind { Saved, Server, Prefs, ServerList, Jar, Skip };

struct Field {
  std::string_view name;
  Slot slot;
};

constexpr std::array saved_fields{Field{"servers", Slot::ServerList}, Field{"current", Slot::OptString},
                                  Field{"guest_name", Slot::String}, Field{"prefs", Slot::PrefsRecord}};
constexpr std::array server_fields{Field{"url", Slot::String}, Field{"name", Slot::String},
                                   Field{"email", Slot::String}, Field{"display_name", Slot::String},
                                   Field{"jar", Slot::Jar}};
constexpr std::array prefs_fields{Field{"camera", Slot::OptString},    Field{"microphone", Slot::OptString},
                                  Field{"speaker", Slot::OptString},   Field{"join_muted", Slot::Flag},
                                  Field{"join_video_off", Slot::Flag}, Field{"mirror", Slot::Flag},
                                  Field{"hide_self", Slot::Flag},      Field{"hide_no_video", Slot::Flag}};

std::span<const Field> fields_of(Kind kind) {
  switch (kind) {
    case Kind::Saved:
      return saved_fields;
    case Kind::Server:
      return server_fields;
    case Kind::Prefs:
      return prefs_fields;
    default:
      return {};
  }
}

struct Frame {
  Kind kind;
  bool array_form = false;  // a record given as an array of its values
  std::size_t next = 0;     // array form: position of the next value
  int field = -1;           // object form: field named by the last key, -1 for an unknown one
  unsigned seen = 0;        // object form: fields met so far
  std::string cookie;       // jar: name of the value that follows
  int depth = 0;            // skip: open containers
};

// Reads the document event by event, so that a repeated member is seen (a
// parsed DOM keeps only one of them). Any refusal stops the parse.
class Decoder {
 public:
  Saved saved;

  bool null() { return scalar(Scalar::Null); }
  bool boolean(bool value) {
    flag_ = value;
    return scalar(Scalar::Flag);
  }
  bool number_integer(json::number_integer_t) { return scalar(Scalar::Number); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(Scalar::Number); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(Scalar::Number); }
  bool string(json::string_t& value) {
    text_ = &value;
    return scalar(Scalar::String);
  }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    Frame& top = stack_.back();
    if (top.kind == Kind::Jar) {
      top.cookie = name;
      return true;
    }
    if (top.kind == Kind::Skip) return true;
    const std::span<const Field> fields = fields_of(top.kind);
    top.field = -1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != name) continue;
      if (top.seen & (1u << i)) return false;
      top.seen |= 1u << i;
      top.field = static_cast<int>(i);
      break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Scalar { Null, Flag, Number, String };

  // The slot of the value that comes next, and the field it fills; nullopt
  // when no further value is allowed there.
  std::optional<Slot> next_slot() {
    if (stack_.empty()) return started_ ? std::nullopt : std::optional(Slot::SavedRecord);
    Frame& top = stack_.back();
    switch (top.kind) {
      case Kind::ServerList:
        return Slot::ServerRecord;
      case Kind::Jar:
        return Slot::CookieValue;
      case Kind::Skip:
        return Slot::Skip;
      default:
        break;
    }
    const std::span<const Field> fields = fields_of(top.kind);
    if (top.array_form) {
      if (top.next >= fields.size()) return std::nullopt;
      top.field = static_cast<int>(top.next++);
    }
    return top.field < 0 ? Slot::Skip : fields[static_cast<std::size_t>(top.field)].slot;
  }

  bool scalar(Scalar type) {
    const std::optional<Slot> slot = next_slot();
    if (!slot) return false;
    switch (*slot) {
      case Slot::Skip:
        return true;
      case Slot::CookieValue:
        if (type != Scalar::String) return false;
        saved.servers.back().jar.insert_or_assign(stack_.back().cookie, std::move(*text_));
        return true;
      case Slot::String:
        if (type != Scalar::String) return false;
        *string_field() = std::move(*text_);
        return true;
      case Slot::OptString:
        if (type == Scalar::Null)
          *optional_field() = std::nullopt;
        else if (type == Scalar::String)
          *optional_field() = std::move(*text_);
        else
          return false;
        return true;
      case Slot::Flag:
        if (type != Scalar::Flag) return false;
        *flag_field() = flag_;
        return true;
      default:
        return false;  // a record or list expected
    }
  }

  bool open(bool array) {
    const std::optional<Slot> slot = next_slot();
    if (!slot) return false;
    started_ = true;
    switch (*slot) {
      case Slot::Skip:
        if (stack_.back().kind == Kind::Skip)
          ++stack_.back().depth;
        else
          stack_.push_back(Frame{.kind = Kind::Skip, .depth = 1});
        return true;
      case Slot::SavedRecord:
        stack_.push_back(Frame{.kind = Kind::Saved, .array_form = array});
        return true;
      case Slot::PrefsRecord:
        stack_.push_back(Frame{.kind = Kind::Prefs, .array_form = array});
        return true;
      case Slot::ServerRecord:
        saved.servers.emplace_back();
        stack_.push_back(Frame{.kind = Kind::Server, .array_form = array});
        return true;
      case Slot::ServerList:
        if (!array) return false;
        stack_.push_back(Frame{.kind = Kind::ServerList});
        return true;
      case Slot::Jar:
        if (array) return false;
        stack_.push_back(Frame{.kind = Kind::Jar});
        return true;
      default:
        return false;  // a scalar expected
    }
  }

  bool close() {
    Frame& top = stack_.back();
    if (top.kind == Kind::Skip && --top.depth > 0) return true;
    stack_.pop_back();
    return true;
  }

  // The field of the record on top of the stack that the current value fills.
  std::size_t field() const { return static_cast<std::size_t>(stack_.back().field); }

  std::string* string_field() {
    switch (stack_.back().kind) {
      case Kind::Saved:
        return &saved.guest_name;
      default: {
        SavedServer& server = saved.servers.back();
        std::string* const strings[] = {&server.url, &server.name, &server.email, &server.display_name};
        return strings[field()];
      }
    }
  }

  std::optional<std::string>* optional_field() {
    if (stack_.back().kind == Kind::Saved) return &saved.current;
    std::optional<std::string>* const devices[] = {&saved.prefs.camera, &saved.prefs.microphone, &saved.prefs.speaker};
    return devices[field()];
  }

  bool* flag_field() {
    Prefs& p = saved.prefs;
    bool* const flags[] = {&p.join_muted, &p.join_video_off, &p.mirror, &p.hide_self, &p.hide_no_video};
    return flags[field() - 3];  // the flags follow the three device names
  }

  std::vector<Frame> stack_;
  bool started_ = false;
  bool flag_ = false;
  json::string_t* text_ = nullptr;
};

}  // namespace

std::optional<Saved> decode(std::string_view text) {
  // The reader would skip a byte-order mark and stop at a NUL byte; JSON
  // allows neither.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  Decoder decoder;
  if (!json::sax_parse(text, &decoder, json::input_format_t::json, true, false)) return std::nullopt;
  return std::move(decoder.saved);
}

}  // namespace kest::store
