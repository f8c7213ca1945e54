#include "app/settings/path_prompt.hpp"

#include <QFileDialog>

#include "app/ui/palette.hpp"

namespace kest::settings {
namespace {

class SystemPathPrompt : public PathPrompt {
 public:
  void ask(QWidget* parent, const PathPromptOptions& options, PathAnswer answer) override {
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    palette::style_dialog(dialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(options.directories && !options.files ? QFileDialog::Directory
                        : options.multiple                    ? QFileDialog::ExistingFiles
                                                              : QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, options.prompt);
    // Answered once, when the dialog finishes: the choice, or nothing. A
    // dialog closed with its parent never answers, and nobody waits then.
    auto chosen = std::make_shared<std::optional<std::vector<QString>>>();
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [chosen](const QStringList& paths) {
      *chosen = std::vector<QString>(paths.begin(), paths.end());
    });
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [chosen, answer = std::move(answer)] { answer(std::exchange(*chosen, std::nullopt)); });
    // open(), not exec(): the click that asked returns at once.
    dialog->open();
  }
};

}  // namespace

std::shared_ptr<PathPrompt> system_path_prompt() { return std::make_shared<SystemPathPrompt>(); }

}  // namespace kest::settings
