#include "app/settings/avatar_picture.hpp"

#include <algorithm>
#include <filesystem>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>

#include "app/settings/settings_page.hpp"
#include "core/rt/runtime.hpp"

namespace kest::settings {
namespace {

namespace asio = rt::asio;

const char* reader_format(ui::PictureFormat type) {
  switch (type) {
    case ui::PictureFormat::Png: return "png";
    case ui::PictureFormat::Jpeg: return "jpeg";
    case ui::PictureFormat::Webp: return "webp";
  }
  return "";
}

api::Result<api::Json> upload_task(api::ApiClient client, std::filesystem::path path, std::string file_name,
                                   std::string content_type) {
  co_return co_await client.upload_avatar(std::move(path), std::move(file_name), std::move(content_type));
}

// The dialog's answer: the first path, checked by its name, then sent.
void upload_chosen(QPointer<SettingsPage> page, api::ApiClient client, std::optional<std::vector<QString>> answer) {
  if (page) page->set_avatar_prompt_open(false);
  if (!answer || answer->empty()) return;
  const QString path = answer->front();
  const QString name = file_name_of(path);
  const auto type = ui::picture_mime(name);
  if (!type) {
    if (page) {
      page->set_error(QStringLiteral("Choose a PNG, JPEG or WebP picture."));
      page->notify();
    }
    return;
  }
  // The file is read on the I/O runtime; it is sent even when the page has
  // gone meanwhile, and only the answer is dropped then.
  std::filesystem::path file(QFile::encodeName(path).toStdString());
  rt::io(upload_task(std::move(client), std::move(file), name.toStdString(), type->second.toStdString()), page.data(),
         [page](std::expected<api::Json, api::ApiError> outcome) {
           if (outcome) {
             page->reload();
           } else {
             page->set_error(QString::fromStdString(outcome.error().text()));
           }
           page->notify();
         });
}

}  // namespace

std::optional<QImage> decode_face(std::string_view bytes, ui::PictureFormat type, int side) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer, reader_format(type));
  // The address names the type: other content is not guessed at.
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > avatar_max_side || size.height() > avatar_max_side) {
    return std::nullopt;
  }
  // The middle square, scaled while it is read: the JPEG reader decodes at a
  // reduced size directly, so a large photo never lies whole in memory.
  const int square = std::min(size.width(), size.height());
  reader.setClipRect(QRect((size.width() - square) / 2, (size.height() - square) / 2, square, square));
  reader.setScaledSize(QSize(side, side));
  QImage face = reader.read();
  if (face.isNull()) return std::nullopt;
  return face.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

asio::awaitable<std::shared_ptr<const AvatarPicture>> fetch_avatar_picture(api::ApiClient client,
                                                                           std::string address) {
  const auto type = ui::picture_mime(QString::fromStdString(address));
  if (address.empty() || !type) co_return nullptr;
  auto bytes = co_await client.get_bytes(std::move(address));
  if (!bytes) co_return nullptr;
  auto picture = std::make_shared<AvatarPicture>();
  picture->type = type->first;
  picture->face = decode_face(*bytes, type->first, avatar_face_side).value_or(QImage());
  picture->bytes = std::move(*bytes);
  co_return picture;
}

void load_avatar(SettingsPage& page, std::string address) {
  if (!page.login()) return;
  rt::io(fetch_avatar_picture(page.login()->client, std::move(address)), &page,
         [target = &page](std::shared_ptr<const AvatarPicture> picture) {
           target->set_avatar_picture(std::move(picture));
           target->notify();
         });
}

void pick_avatar(SettingsPage& page) {
  if (!page.login()) return;
  // A second press while the dialog is up asks nothing more.
  if (page.avatar_prompt_open()) return;
  page.set_avatar_prompt_open(true);
  const PathPromptOptions options{.prompt = QStringLiteral("Choose a picture"), .files = true, .directories = false,
                                  .multiple = false};
  page.path_prompt().ask(&page, options,
                         [page = QPointer<SettingsPage>(&page), client = page.login()->client](
                             std::optional<std::vector<QString>> answer) mutable {
                           upload_chosen(page, std::move(client), std::move(answer));
                         });
}

QString file_name_of(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace kest::settings
