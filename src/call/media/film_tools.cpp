/*
 * Finds ffprobe and ffmpeg, asks the first what a film holds and starts the second to decode it. A
 * film goes through probe, which turns ffprobe's JSON into a FilmProbe, then output_size, whose
 * result shapes picture_arguments, and at last spawn_decoder, once for each stream wanted. The raw
 * formats asked for here must match what read_pictures and read_sound expect, as the pipe carries
 * no header. Failures come back as texts or empty values.
 */
#include "call/media/film_tools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/json/json.hpp"

namespace kest::call::film {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The link names the running binary whatever the working directory is. Without an answer the tools
// are looked up by bare name.
std::optional<fs::path> running_program_folder() {
  std::error_code failed;
  const fs::path program = fs::read_symlink("/proc/self/exe", failed);
  if (failed || !program.has_parent_path()) return std::nullopt;
  return program.parent_path();
}

// The whole text must be a number: "30x" and an empty text both give none. from_chars ignores the
// locale, so the decimal sign is always a point.
std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A member of an object; null for anything else, as a missing member is.
const Json& member(const Json& value, const char* key) {
  // Static, so the returned reference outlives the call and lookups can be nested, as for the
  // duration inside "format".
  static const Json null;
  if (!value.is_object()) return null;
  const auto found = value.find(key);
  return found == value.end() ? null : *found;
}

std::optional<std::string> text_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A number written with a fraction, such as 1920.0, is refused.
bool is_whole_non_negative(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Call it only on a value that passed is_whole_non_negative: get throws on anything that is not a
// number.
std::uint32_t low_32_bits(const Json& value) {
  return static_cast<std::uint32_t>(value.get<std::uint64_t>() & 0xffffffffu);
}

// 1,048,576 bytes. A 1920x1080 picture in yuv420p is 3,110,400 bytes, so it passes in about three
// fills.
constexpr int decoder_pipe_bytes = 1 << 20;

ProcessCommand with(ProcessCommand command, std::vector<std::string> args, ProcessCommand::Output output) {
  command.args = std::move(args);
  command.output = output;
  return command;
}

}  // namespace

ProcessCommand tool_command(std::string_view name, const std::optional<fs::path>& program_folder) {
  ProcessCommand command{.program = std::string(name)};
  if (program_folder) {
    const fs::path beside = *program_folder / name;
    std::error_code failed;
    // symlink_status doesn't follow links, so a link beside the program is passed over and the
    // bare name stays. An error gives another type and ends the same way.
    if (fs::symlink_status(beside, failed).type() == fs::file_type::regular) command.program = beside.string();
  }
  return command;
}

ProcessCommand tool_command(std::string_view name) { return tool_command(name, running_program_folder()); }

bool player_present() {
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    auto started = ChildProcess::start(with(tool_command(name), {"-version"}, ProcessCommand::Output::Discard));
    if (!started) return false;
    bool timed_out = false;
    const auto code = started->wait_for(version_limit, timed_out);
    if (timed_out || code != 0) return false;  // a hung tool is killed with its handle
  }
  return true;
}

// "30000/1001" gives about 29.97. "0/0", ffprobe's answer for an unknown rate, gives none, which
// lets read_probe try its next source.
std::optional<double> parse_rate(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto slash = text->find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto numerator = parse_number(std::string_view(*text).substr(0, slash));
  const auto denominator = parse_number(std::string_view(*text).substr(slash + 1));
  // Written as "not above 0" so that NaN, which fails every comparison, is refused too.
  if (!numerator || !denominator || !(*numerator > 0) || !(*denominator > 0)) return std::nullopt;
  return *numerator / *denominator;
}

std::expected<FilmProbe, std::string> read_probe(std::string_view json) {
  const auto document = json::parse(json);
  if (!document) return std::unexpected(std::string(unreadable_film_text));
  if (document->is_object() && !document->contains("streams") && !document->contains("format"))
    return std::unexpected(std::string(unreadable_film_text));
  const Json& streams = member(*document, "streams");
  if (!streams.is_array()) return std::unexpected(std::string(no_picture_text));

  const Json* picture = nullptr;
  FilmProbe probe;
  // The first video stream with a usable width becomes the picture. The loop still runs to the
  // end, as the sound may be listed after it.
  for (const Json& stream : streams) {
    const Json& type = member(stream, "codec_type");
    if (type == "audio") probe.has_sound = true;
    if (picture == nullptr && type == "video" && is_whole_non_negative(member(stream, "width"))) picture = &stream;
  }
  if (picture == nullptr) return std::unexpected(std::string(no_picture_text));

  // The average rate comes first, then r_frame_rate, then 30.
  probe.frame_rate = parse_rate(text_of(member(*picture, "avg_frame_rate")))
                         .or_else([&] { return parse_rate(text_of(member(*picture, "r_frame_rate"))); })
                         .value_or(30);
  probe.width = low_32_bits(member(*picture, "width"));
  const Json& height = member(*picture, "height");
  // A missing height is no error here: it becomes 0, which output_size raises to 2.
  probe.height = is_whole_non_negative(height) ? low_32_bits(height) : 0;
  if (probe.width > max_side || probe.height > max_side) return std::unexpected(std::string(no_picture_text));
  // ffprobe writes the duration as text, not as a number. Missing or unreadable, it leaves the
  // length 0.
  if (const auto duration = text_of(member(member(*document, "format"), "duration")))
    probe.length = parse_number(*duration).value_or(0);
  return probe;
}

std::string input_url(const fs::path& path) {
  std::error_code failed;
  const fs::path absolute = fs::absolute(path, failed);
  return "file:" + (failed ? path : absolute).string();
}

std::expected<FilmProbe, std::string> probe(const fs::path& path) {
  auto command = with(tool_command("ffprobe"),
                      {"-v", "error", "-show_entries", "stream=codec_type,width,height,avg_frame_rate,r_frame_rate",
                       "-show_entries", "format=duration", "-of", "json", "-protocol_whitelist", "file",
                       "-format_whitelist", std::string(container_formats), input_url(path)},
                      ProcessCommand::Output::Pipe);
  auto started = ChildProcess::start(command);
  if (!started) return std::unexpected(std::string(missing_player_text));
  UniqueFd output = started->take_output();
  // Read before waiting: a child blocked on a full pipe would never exit. The exit code is not
  // looked at; the JSON alone decides.
  const auto answer = read_to_end_within(output.get(), probe_limit);
  if (!answer) return std::unexpected(std::string(unreadable_film_text));  // the handle kills it
  started->wait();
  return read_probe(*answer);
}

std::optional<OutputSize> output_size(const FilmProbe& probe) {
  // Clearing the lowest bit rounds down to even: 853 becomes 852. Clamping to 2 first keeps the
  // result from reaching 0.
  const std::uint32_t width = std::clamp<std::uint32_t>(probe.width, 2, 1920) & ~1u;
  // Keeps the division below from dividing by 0.
  const std::uint64_t source_width = probe.width == 0 ? 1 : probe.width;
  // 3840x2160 gives width 1920 and height 1920 * 2160 / 3840 = 1080. The product is taken in 64
  // bits so it can't overflow.
  const std::uint64_t height = std::max<std::uint64_t>(std::uint64_t{width} * probe.height / source_width, 2);
  if (height <= max_output_side) return OutputSize{width, static_cast<std::uint32_t>(height) & ~1u};
  // Too tall: the height sets the scale instead.
  const std::uint64_t narrowed = std::uint64_t{width} * max_output_side / height & ~std::uint64_t{1};
  // A 1x8000 source gets width 2 and height 16000, which is too tall; 2 * 8192 / 16000 is 1,
  // rounded down to 0, so there is no usable size.
  if (narrowed < 2) return std::nullopt;
  return OutputSize{static_cast<std::uint32_t>(narrowed), max_output_side};
}

StreamArguments picture_arguments(OutputSize size, double frame_rate) {
  std::string filter = fmt::format("scale={}:{}", size.width, size.height);
  // The margin above 60 leaves rates of 59.94 and 60 untouched; a film at 120 is thinned to 60.
  if (frame_rate > 60.5) filter += ",fps=60";
  // Raw yuv420p is the Y plane, then U, then V, without padding: the order and sizes read_pictures
  // reads.
  return {"-map", "0:v:0", "-vf", std::move(filter), "-pix_fmt", "yuv420p", "-f", "rawvideo"};
}

// Gives 4 bytes for each stereo frame, low byte first, so read_sound's 10 ms block is 480 * 4 =
// 1920 bytes.
StreamArguments sound_arguments() { return {"-map", "0:a:0", "-ac", "2", "-ar", "48000", "-f", "s16le"}; }

// 12.5 becomes "12.500"; the fixed form never yields an exponent.
std::string start_position(double seconds) { return fmt::format("{:.3f}", seconds); }

std::expected<FilmDecoder, std::string> spawn_decoder(const fs::path& path, double start,
                                                      const StreamArguments& stream) {
  // Order matters to ffmpeg: options before "-i" act on the input, so "-ss" seeks in the file and
  // "-re" paces its reading. Those in `stream` follow and shape the output, and the closing "-"
  // sends it to the pipe.
  std::vector<std::string> args{"-nostdin",
                                "-v",
                                "error",
                                "-ss",
                                start_position(start),
                                "-re",
                                "-protocol_whitelist",
                                "file",
                                "-format_whitelist",
                                std::string(container_formats),
                                "-i",
                                input_url(path)};
  args.insert(args.end(), stream.begin(), stream.end());
  args.emplace_back("-");
  auto started = ChildProcess::start(with(tool_command("ffmpeg"), std::move(args), ProcessCommand::Output::Pipe));
  if (!started) return std::unexpected(std::string(missing_player_text));
  UniqueFd output = started->take_output();
  if (!output) return std::unexpected(std::string(no_output_text));
  // A larger pipe lets ffmpeg write a picture in fewer turns; where the
  // system refuses, the default size serves.
  ::fcntl(output.get(), F_SETPIPE_SZ, decoder_pipe_bytes);
  return FilmDecoder{std::move(*started), std::move(output)};
}

}  // namespace kest::call::film
