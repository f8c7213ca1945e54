#pragma once
// The film's boundary with the outside programs ffprobe and ffmpeg: where
// they are found, whether they answer, the probe of a file and the start of
// one decoder. The file always reaches them as an absolute "file:" input
// with every other protocol refused, so a name beginning with "-" is never
// read as an option; and only containers a film can be are opened, as a
// playlist, concat list or HLS index would have them read other local files.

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
// How long ffprobe may take on a file: a named pipe or a hung mount would
// otherwise hold an I/O thread for good.
inline constexpr std::chrono::seconds probe_limit{10};
// The demuxers a film may come from (MP4/MOV, Matroska/WebM, AVI, FLV, MPEG
// transport and program streams, Ogg, ASF): none of them opens another file.
inline constexpr std::string_view container_formats = "mov,matroska,avi,flv,mpegts,mpeg,ogg,asf";
// The largest side the film's output may have: the H.264 encoder's highest
// level stops near 8,700 and VP8 at 16,383.
inline constexpr std::uint32_t max_output_side = 8192;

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

// Reads ffprobe's JSON answer. An object with neither streams nor format is
// what ffprobe writes when no allowed container could be opened.
std::expected<FilmProbe, std::string> read_probe(std::string_view json);
// Runs ffprobe on the file, killed after probe_limit.
std::expected<FilmProbe, std::string> probe(const std::filesystem::path& path);

// Even, at most 1920 wide and max_output_side on either side, the shape
// kept; none when the picture cannot be scaled into that without a side
// falling below 2.
std::optional<OutputSize> output_size(const FilmProbe& probe);

// The file as both tools get it: "file:" and the absolute path, after
// "-protocol_whitelist file -format_whitelist" and container_formats.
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
