#pragma once
// The film's boundary with the outside programs ffprobe and ffmpeg: where
// they are found, whether they answer, the probe of a file and the start of
// one decoder. The file always reaches them as an absolute "file:" input
// with every other protocol refused, so a name beginning with "-" or a
// playlist pointing elsewhere is never read as anything but a local file.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "call/media/child_process.hpp"

namespace kest::call {

inline constexpr std::string_view missing_player_text =
    "This copy of Kest can't play video files: its video player is missing. Install Kest again, or play the file "
    "from Kest in a browser.";
inline constexpr std::string_view unreadable_film_text = "That file can't be read as a video.";
inline constexpr std::string_view no_picture_text = "That file has no picture to show.";
inline constexpr std::string_view no_output_text = "FFmpeg gave no output.";

struct FilmProbe {
  double frame_rate = 30;
  double length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_sound = false;
};

// A started decoder: the ffmpeg process and the read end of its output.
struct FilmDecoder {
  ChildProcess process;
  UniqueFd output;
};

// The film's picture size as it is decoded.
struct OutputSize {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const OutputSize&) const = default;
};

namespace film {

// Pictures larger than this on either side are refused: their frames would
// not fit the pipe reader's buffer sensibly, nor any encoder.
inline constexpr std::uint32_t max_side = 8192;
// How long "-version" may take before the tool counts as unusable.
inline constexpr std::chrono::seconds version_limit{5};

// The command of `name` ("ffmpeg" or "ffprobe"): the copy beside the program
// when `program_folder` holds a regular file of that name, else the bare
// name for the PATH search. Output discarded.
ProcessCommand tool_command(std::string_view name, const std::optional<std::filesystem::path>& program_folder);
// The same, beside the running program.
ProcessCommand tool_command(std::string_view name);

// Both tools start and answer "-version" with 0 within version_limit each.
// Blocks for as long: not for the UI thread.
bool player_present();

// "a/b" with both parts numbers above 0.
std::optional<double> parse_rate(const std::optional<std::string>& text);

// Reads ffprobe's JSON answer.
std::expected<FilmProbe, std::string> read_probe(std::string_view json);
// Runs ffprobe on the file.
std::expected<FilmProbe, std::string> probe(const std::filesystem::path& path);

OutputSize output_size(const FilmProbe& probe);

// The file as both tools get it: "file:" and the absolute path, after
// "-protocol_whitelist file".
std::string input_url(const std::filesystem::path& path);

using StreamArguments = std::array<std::string, 8>;
StreamArguments picture_arguments(OutputSize size, double frame_rate);
StreamArguments sound_arguments();
// "-ss" writes the start with three decimals.
std::string start_position(double seconds);

std::expected<FilmDecoder, std::string> spawn_decoder(const std::filesystem::path& path, double start,
                                                      const StreamArguments& stream);

}  // namespace film
}  // namespace kest::call
