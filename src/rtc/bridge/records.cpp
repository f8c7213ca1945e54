#include "rtc/bridge/records.hpp"

namespace kest::rtc::bridge {

std::string codec_mime_type(std::int32_t kind, const std::string& name) {
  const char* word = kind == 0 ? "audio" : kind == 1 ? "video" : kind == 2 ? "data" : "";
  return std::string(word) + "/" + name;
}

std::map<std::string, std::string> to_parameter_map(const std::vector<CodecParameter>& parameters) {
  std::map<std::string, std::string> map;
  for (const CodecParameter& parameter : parameters) map.emplace(parameter.key, parameter.value);
  return map;
}

std::vector<CodecParameter> to_parameter_list(const std::map<std::string, std::string>& parameters) {
  std::vector<CodecParameter> list;
  list.reserve(parameters.size());
  for (const auto& [key, value] : parameters) list.push_back({key, value});
  return list;
}

}  // namespace kest::rtc::bridge
