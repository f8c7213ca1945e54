#pragma once
// The signed-in user's picture on the settings page: fetched after every load
// of the settings document, replaced by a file the user picks and uploads.
// The downloaded bytes are kept as they came; the face drawn (a square cut
// from the picture's middle) is decoded once per download on the I/O runtime,
// never on the UI thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QString>

#include <boost/asio/awaitable.hpp>

#include "app/ui/builders.hpp"
#include "core/api/api_client.hpp"

namespace kest::settings {

class SettingsPage;

struct AvatarPicture {
  std::string bytes;  // exactly as downloaded
  ui::PictureFormat type;
  QImage face;  // null when the bytes are no picture of their type
};

// The picture is drawn 64 px round; decoded at twice that for dense screens.
inline constexpr int avatar_face_side = 128;
// Pictures larger than this on a side are not decoded (nor is their header
// trusted for more): the initials show instead.
inline constexpr int avatar_max_side = 8192;

// The middle square of the picture in `bytes`, read as `type` only, scaled to
// `side` px; none when it is not such a picture or is larger than
// avatar_max_side on a side. Any thread.
std::optional<QImage> decode_face(std::string_view bytes, ui::PictureFormat type, int side);

// The picture at `address` with its face; none when the address names no
// picture type, is empty or fails to download. On the I/O runtime.
boost::asio::awaitable<std::shared_ptr<const AvatarPicture>> fetch_avatar_picture(api::ApiClient client,
                                                                                  std::string address);

// Fetches the picture at `address` and puts it (or nothing) on the page.
void load_avatar(SettingsPage& page, std::string address);

// The click on "Upload a picture": asks for one file and uploads it.
void pick_avatar(SettingsPage& page);

// The file name's last component, as text, from a chosen path.
QString file_name_of(const QString& path);

}  // namespace kest::settings
