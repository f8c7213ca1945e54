// The avatar picture: its decoding (the middle square, only the named type,
// nothing oversized), the fetch after each load of the settings document,
// and the upload of a chosen file with the exact form the server receives.

#include "app/settings/settings_fixture.hpp"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QPainter>
#include <QTemporaryDir>

#include "app/settings/avatar_picture.hpp"
#include "app/settings/path_prompt.hpp"

namespace kest::settings::testing {
namespace {

// A picture 3 wide and 1 high (scaled by `unit`) whose middle third is red
// and whose sides are blue, encoded as `format`.
std::string striped_picture(const char* format, int unit = 40) {
  // With the default unit of 40 the picture is 120 × 40 and the red square covers x from 40 to 79.
  QImage image(3 * unit, unit, QImage::Format_RGB32);
  image.fill(Qt::blue);
  // The painter is a temporary that ends with this statement, so painting is finished before the
  // image is saved.
  QPainter(&image).fillRect(unit, 0, unit, unit, Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // High quality keeps the lossy formats near pure red, which the colour limits in the decoding
  // test need. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(image.save(&buffer, format, 95)) << format;
  return bytes.toStdString();
}

// Computes the checksum that PNG puts after each chunk, one bit at a time, so that a handmade
// header passes as valid.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char byte : data) {
    crc ^= byte;
    // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
    // constant is mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its numbers with the highest byte first: 20000, or 0x4e20, becomes 00 00 4e 20.
std::string big_endian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// A PNG whose valid header claims `side` × `side` pixels, with no picture
// data after it.
std::string png_claiming(std::uint32_t side) {
  // The length of 5 is passed because the literal contains zero bytes; without it the string would
  // end after two.
  const std::string header = "IHDR" + big_endian(side) + big_endian(side) + std::string("\x08\x06\x00\x00\x00", 5);
  // The length field says 13, two sides of 4 bytes plus 5 more, and leaves out the type name. The
  // checksum does cover the name, so it runs over the whole of `header`.
  return std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13) + header + big_endian(crc32(header));
}

// A red picture `width` wide and 3 high: small as a file, wide as a picture.
std::string wide_png(int width) {
  // With a height of 3 the pixel count stays small, so a refusal is due to the width.
  QImage image(width, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes.toStdString();
}

// A GIF whose screen is 65535 × 65535: a decompression bomb in spirit.
std::string gif_bomb() {
  std::string gif = "GIF89a";
  // Explicit lengths again keep the zero bytes here and in the next piece.
  gif += std::string("\xff\xff\xff\xff\x00\x00\x00", 7);
  gif += std::string("\x2c\x00\x00\x00\x00\xff\xff\xff\xff\x00\x02\x02\x44\x01\x00\x3b", 16);
  return gif;
}

TEST(AvatarDecode, TheMiddleSquareOfEachTypeAndNothingElse) {
  // `type` is the format the caller claims for the bytes, which may differ from what they hold.
  struct Case {
    const char* name;
    std::string bytes;
    ui::PictureFormat type;
    bool decodes;
  };
  // A real JPEG claimed as PNG must fail: the content is not used to find another decoder. The two
  // wide pictures sit on either side of the limit, with avatar_max_side accepted and one pixel
  // more refused.
  const std::vector<Case> cases = {
      {"png", striped_picture("PNG"), ui::PictureFormat::Png, true},
      {"jpeg", striped_picture("JPEG"), ui::PictureFormat::Jpeg, true},
      {"webp", striped_picture("WEBP"), ui::PictureFormat::Webp, true},
      {"jpeg named png", striped_picture("JPEG"), ui::PictureFormat::Png, false},
      {"corrupt", std::string("\x89PNG\r\n\x1a\n garbage", 17), ui::PictureFormat::Png, false},
      {"empty", "", ui::PictureFormat::Jpeg, false},
      {"20000 square", png_claiming(20000), ui::PictureFormat::Png, false},
      {"wider than allowed", wide_png(avatar_max_side + 1), ui::PictureFormat::Png, false},
      {"widest allowed", wide_png(avatar_max_side), ui::PictureFormat::Png, true},
      {"gif bomb named png", gif_bomb(), ui::PictureFormat::Png, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto face = decode_face(c.bytes, c.type, avatar_face_side);
    ASSERT_EQ(face.has_value(), c.decodes);
    // A refused picture has no pixels to look at.
    if (!face) continue;
    EXPECT_EQ(face->size(), QSize(avatar_face_side, avatar_face_side));
    // All red: the blue sides were cut away before scaling.
    for (const QPoint at : {QPoint(3, 64), QPoint(64, 64), QPoint(124, 64)}) {
      const QColor colour = face->pixelColor(at);
      // Limits are used instead of exact red because JPEG and WebP lose some colour. A sample near
      // the left or right edge would be blue if the whole width had been squeezed into the square.
      EXPECT_GT(colour.red(), 200) << at.x();
      EXPECT_LT(colour.blue(), 60) << at.x();
    }
  }
}

// Adds a temporary folder for the files to upload and a scripted prompt in place of the system's
// file dialog, so a test decides what is chosen and when the answer comes.
class AvatarPictureTest : public SettingsTest {
 protected:
  void SetUp() override {
    // The base fixture is prepared first, since the tests use its server and page along with the
    // folder.
    SettingsTest::SetUp();
    ASSERT_TRUE(files_.isValid());
  }

  void open_with_prompt(const std::string& document = settings_document()) {
    server_.on("GET", "/api/v1/settings", Reply::json(document));
    open_page(true);
    prompt_ = std::make_shared<ScriptedPathPrompt>();
    // The page and the test share the prompt: the page asks it, the test sets its answers and
    // reads the options it was asked with. It has to be in place before the first click on the
    // upload button.
    page_->set_path_prompt(prompt_);
  }

  QString write_file(const QString& name, const std::string& bytes) {
    const QString path = files_.filePath(name);
    // The file is closed when this object goes out of scope, so its content is on disk before the
    // path is used.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }

  // Chooses `path` in the dialog that "Upload a picture" opens.
  void upload(const QString& path) {
    // The answer is set before the click because the prompt gives it as soon as it is asked.
    prompt_->answer_now = std::vector<QString>{path};
    click_id("avatar-upload");
  }

  // Returns whole requests where posted() gives only the body, as the upload test also needs the
  // headers.
  std::vector<kest::test::RecordedRequest> posts_to(const std::string& path) const {
    std::vector<kest::test::RecordedRequest> found;
    for (const auto& request : server_.requests()) {
      if (request.method == "POST" && request.path() == path) found.push_back(request);
    }
    return found;
  }

  QTemporaryDir files_;
  // Null until open_with_prompt() runs, so upload() must not be called before it.
  std::shared_ptr<ScriptedPathPrompt> prompt_;
};

TEST_F(AvatarPictureTest, UploadsSendOneFormPartWithTheFileAsItIsThenReloadAndShowTheNewPicture) {
  struct Case {
    const char* file_name;
    const char* format;
    const char* content_type;
  };
  // The type comes from the ending of the name, in either case. Only the part after the last dot
  // counts, so "photo.tar.webp" is WebP, and a name without a dot is taken as the ending itself,
  // which makes "png" a PNG.
  const std::vector<Case> cases = {
      {"Me.PNG", "PNG", "image/png"},
      {"me.Jpeg", "JPEG", "image/jpeg"},
      {"photo.tar.webp", "WEBP", "image/webp"},
      {"png", "PNG", "image/png"},
  };
  server_.on("POST", "/account/avatar", Reply::json(R"({"avatar":"/avatars/7.png"})"));
  open_with_prompt();
  std::size_t n = 0;
  std::set<std::string> boundaries;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    const std::string bytes = striped_picture(c.format);
    // What the server then serves at the account's .png address.
    const std::string served = striped_picture("PNG", static_cast<int>(10 + n));
    // The served picture has a unit of 10, 11, 12 or 13 depending on the pass. Its bytes differ
    // each time, so a picture kept from the pass before cannot satisfy the wait below.
    server_.on("GET", "/avatars/7.png", Reply::text(served, 200, "image/png"));
    // Taken before the upload, so the reload can be recognised as exactly one more.
    const std::size_t loads = count("GET", "/api/v1/settings");
    upload(write_file(c.file_name, bytes));
    EXPECT_EQ(prompt_->last_options.prompt, "Choose a picture");
    EXPECT_TRUE(prompt_->last_options.files);
    EXPECT_FALSE(prompt_->last_options.directories);
    EXPECT_FALSE(prompt_->last_options.multiple);
    // Called for its waiting: the nth upload must have arrived before the requests are read. The
    // body is compared further down, once the boundary is known.
    posted("/account/avatar", ++n);
    const auto requests = posts_to("/account/avatar");
    ASSERT_EQ(requests.size(), n);
    const auto& request = requests.back();
    const std::string content_type = request.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(content_type.starts_with(prefix)) << content_type;
    // The page picks the boundary, so it is read from the header and the expected body is built
    // around it. This also proves that header and body use the same one.
    const std::string boundary = content_type.substr(prefix.size());
    boundaries.insert(boundary);
    EXPECT_EQ(request.body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"" +
                                c.file_name + "\"\r\nContent-Type: " + c.content_type + "\r\n\r\n" + bytes +
                                "\r\n--" + boundary + "--\r\n");
    // The token comes from the hello request, which is made once and then reused for the later
    // uploads.
    EXPECT_EQ(request.header("X-CSRF").value_or(""), "t1");
    // Success: the document again, then its picture, drawn round.
    EXPECT_TRUE(wait_until([&] { return count("GET", "/api/v1/settings") == loads + 1; }));
    EXPECT_TRUE(wait_until([&] { return page_->avatar_picture() && page_->avatar_picture()->bytes == served; }));
    settle();
    EXPECT_NE(find("avatar-picture"), nullptr);
    EXPECT_FALSE(page_->error().has_value());
    // The new picture is the only sign of success; no status line is written.
    EXPECT_FALSE(page_->status().has_value());
  }
  // The first upload greeted the server for a token; every boundary differs.
  EXPECT_EQ(count("GET", "/api/v1/hello"), 1u);
  // A set drops duplicates, so four entries mean that no boundary was used twice.
  EXPECT_EQ(boundaries.size(), cases.size());
}

TEST_F(AvatarPictureTest, FilesThatAreNoPictureOrCannotBeSentAreRefusedWithATextAndNothingSent) {
  struct Case {
    const char* file_name;
    std::string bytes;
    const char* error;
  };
  const char* not_picture = "Choose a PNG, JPEG or WebP picture.";
  // The first five fail by name: "png." has an empty ending and "photo.png " ends in a space,
  // which is not trimmed. The last has a good name but 30u << 20, or 31457280, bytes, so it gets
  // as far as the size check.
  const std::vector<Case> cases = {
      {"photo.gif", gif_bomb(), not_picture},
      {"photo.jpe", "x", not_picture},
      {"photo", "x", not_picture},
      {"png.", "x", not_picture},
      {"photo.png ", "x", not_picture},
      {"big.png", std::string(30u << 20, 'x'), "That picture is too large. Choose one under 20 MB."},
  };
  server_.on("POST", "/account/avatar", Reply::json("{}"));
  open_with_prompt();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    // Several cases expect the same text, so an error left from the previous one would end the
    // wait too early.
    page_->set_error(std::nullopt);
    upload(write_file(c.file_name, c.bytes));
    EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), c.error); }));
  }
  // The name is acceptable, so this one fails on reading and the system's error text is shown.
  upload(files_.filePath("missing.png"));
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "No such file or directory (os error 2)"); }));
  QTest::qWait(50);
  EXPECT_EQ(count("POST", "/account/avatar"), 0u);
  // The checks come before the token is fetched, so not even the greeting goes out.
  EXPECT_EQ(count("GET", "/api/v1/hello"), 0u);
}

TEST_F(AvatarPictureTest, TheSystemDialogOffersOneExistingFileUnderThePromptAndAnswersOnce) {
  const QString path = write_file("me.png", "x");
  QWidget parent;
  // One entry for each answer; an entry without a value stands for a cancelled dialog.
  std::vector<std::optional<std::vector<QString>>> answers;
  auto prompt = system_path_prompt();
  const auto ask = [&] {
    prompt->ask(&parent, {.prompt = "Choose a picture"}, [&](auto answer) { answers.push_back(std::move(answer)); });
    // The dialog is found as a child of `parent`. The second call needs the first dialog to be
    // gone by then, which the settle() between them allows for.
    auto* dialog = parent.findChild<QFileDialog*>();
    EXPECT_NE(dialog, nullptr);
    return dialog;
  };
  QFileDialog* dialog = ask();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose a picture");
  EXPECT_TRUE(answers.empty());  // it answers later, not while asked
  dialog->selectFile(path);
  static_cast<QDialog*>(dialog)->accept();  // public in QDialog
  settle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::vector<QString>{path});

  dialog = ask();
  ASSERT_NE(dialog, nullptr);
  // Cancelling must still answer, with no value instead of an empty list, or the asker would wait
  // forever.
  dialog->reject();
  settle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], std::nullopt);
}

TEST_F(AvatarPictureTest, ACancelledDialogChangesNothingAndADoublePressOpensOneDialog) {
  server_.on("POST", "/account/avatar", Reply::json("{}"));
  open_with_prompt();
  page_->set_error(QStringLiteral("earlier"));
  click_id("avatar-upload");
  // No answer has been set, so the first dialog is still open and this press must not ask again.
  click_id("avatar-upload");
  EXPECT_EQ(prompt_->asked, 1);
  prompt_->answer_with(std::nullopt);
  settle();
  EXPECT_EQ(page_->error().value_or(""), "earlier");
  // The cancelled answer has released the button, so a new press asks a second time.
  click_id("avatar-upload");
  EXPECT_EQ(prompt_->asked, 2);
  // An empty choice is treated like a cancelled one: nothing is sent and the earlier error stays.
  prompt_->answer_with(std::vector<QString>{});
  settle();
  EXPECT_EQ(page_->error().value_or(""), "earlier");
  EXPECT_EQ(count("POST", "/account/avatar"), 0u);
}

TEST_F(AvatarPictureTest, ARefusedUploadShowsTheServersTextAndKeepsThePicture) {
  server_.on("POST", "/account/avatar", Reply::json(R"({"error":"That picture is too big for this server."})", 413));
  server_.on("GET", "/avatars/7.png", Reply::text(striped_picture("PNG"), 200, "image/png"));
  open_with_prompt();
  // The picture must be there before the refused upload, or there would be nothing to keep.
  EXPECT_TRUE(wait_until([&] { return page_->avatar_picture() != nullptr; }));
  const auto before = page_->avatar_picture();
  upload(write_file("me.png", striped_picture("PNG", 8)));
  EXPECT_TRUE(wait_until([&] { return line_reads(page_->error(), "That picture is too big for this server."); }));
  // Compares with the picture held before, so a fetched replacement would fail.
  EXPECT_EQ(page_->avatar_picture(), before);
}

TEST_F(AvatarPictureTest, TheFetchShowsOnlyAPictureOfTheNamedTypeWithinLimits) {
  // `requested` says whether the page asks for the address at all, `drawn` whether the answer ends
  // up on the page.
  struct Case {
    const char* name;
    const char* avatar;
    Reply reply;
    bool requested;
    bool drawn;
  };
  // An address with a query or a .gif ending is turned down before any request. The other failures
  // are found only in the answer: bad data, excessive size, another format or a 404.
  const std::vector<Case> cases = {
      {"png", "/avatars/7.png", Reply::text(striped_picture("PNG"), 200, "image/png"), true, true},
      {"webp", "/avatars/7.webp", Reply::text(striped_picture("WEBP"), 200, "image/webp"), true, true},
      {"corrupt", "/avatars/7.png", Reply::text("not a picture", 200, "image/png"), true, false},
      {"20000 square", "/avatars/7.png", Reply::text(png_claiming(20000), 200, "image/png"), true, false},
      {"gif bomb", "/avatars/7.png", Reply::text(gif_bomb(), 200, "image/png"), true, false},
      {"missing", "/avatars/7.png", Reply::text("gone", 404), true, false},
      {"query", "/avatars/7.png?v=2", Reply::text(striped_picture("PNG"), 200), false, false},
      {"gif", "/avatars/7.gif", Reply::text(gif_bomb(), 200), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each pass keeps the counts and routes of one case from mixing with the next.
    FakeKestServer server;
    server.on("GET", "/api/v1/settings",
              Reply::json(R"({"account":{"id":7,"name":"Ann Lee","email":"a@b","admin":false,"avatar":")" +
                          std::string(c.avatar) +
                          R"("},"defaults":{},"prefs":{},"optionLabels":{},"prefLabels":{},"timezones":[]})"));
    server.on("GET", c.avatar, c.reply);
    // Built by hand because the page has to talk to this pass's server and not to the fixture's.
    page_ = new SettingsPage(login_for(server.base()), nullptr, std::make_shared<ScriptedDevices>(two_of_each()));
    page_->resize(1180, 760);
    page_->show();
    EXPECT_TRUE(wait_until([&] { return page_->document().has_value(); }));
    if (c.requested) {
      EXPECT_TRUE(wait_until([&] { return server.count("GET", c.avatar) == 1; }));
      // For a picture that must not be drawn this is true at once, as there is no event to wait
      // for.
      EXPECT_TRUE(wait_until([&] { return page_->avatar_picture() != nullptr || !c.drawn; }));
    }
    // The pause gives an unwanted request or picture time to appear before the checks.
    QTest::qWait(100);
    settle();
    EXPECT_EQ(server.count("GET", c.avatar), c.requested ? 1u : 0u);
    EXPECT_EQ(find("avatar-picture") != nullptr, c.drawn);
    EXPECT_EQ(find("avatar-initials") != nullptr, !c.drawn);
    // A picture that cannot be fetched or decoded leaves the initials and raises no error.
    EXPECT_FALSE(page_->error().has_value());
    // The page goes before `server`, which it still uses, leaves scope at the end of the pass.
    delete page_;
  }
}

}  // namespace
}  // namespace kest::settings::testing
