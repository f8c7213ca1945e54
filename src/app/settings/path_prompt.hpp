#pragma once
// The open-file dialog behind a small interface, so that tests can answer it.
// The dialog opens at once and answers later, exactly once. UI thread.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

class QWidget;

namespace kest::settings {

struct PathPromptOptions {
  QString prompt;  // the label of the confirm button
  bool files = true;
  bool directories = false;
  bool multiple = false;
};

// The chosen paths; none when the user cancelled or the dialog failed.
using PathAnswer = std::function<void(std::optional<std::vector<QString>>)>;

class PathPrompt {
 public:
  virtual ~PathPrompt() = default;
  virtual void ask(QWidget* parent, const PathPromptOptions& options, PathAnswer answer) = 0;
};

// Qt's own open-file dialog, window-modal over `parent`.
std::shared_ptr<PathPrompt> system_path_prompt();

}  // namespace kest::settings
