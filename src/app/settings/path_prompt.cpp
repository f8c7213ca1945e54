#include "app/settings/path_prompt.hpp"

#include <QFileDialog>

namespace kest::settings {
namespace {

class SystemPathPrompt : public PathPrompt {
 public:
  void ask(QWidget* parent, const PathPromptOptions& options, PathAnswer answer) override {
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(options.directories && !options.files ? QFileDialog::Directory
                        : options.multiple                    ? QFileDialog::ExistingFiles
                                                              : QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, options.prompt);
    // Answered once: a choice, or nothing when the dialog closes without one.
    auto pending = std::make_shared<PathAnswer>(std::move(answer));
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [pending](const QStringList& chosen) {
      if (!*pending) return;
      auto reply = std::exchange(*pending, {});
      reply(std::vector<QString>(chosen.begin(), chosen.end()));
    });
    QObject::connect(dialog, &QObject::destroyed, [pending] {
      if (auto reply = std::exchange(*pending, {})) reply(std::nullopt);
    });
    // open(), not exec(): the click that asked returns at once.
    dialog->open();
  }
};

}  // namespace

std::shared_ptr<PathPrompt> system_path_prompt() { return std::make_shared<SystemPathPrompt>(); }

}  // namespace kest::settings
