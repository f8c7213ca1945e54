#pragma once
// The sign-in page in the root view, against the fake Kest server: helpers
// to type, press and wait on it.

#include <chrono>
#include <functional>

#include <QLineEdit>
#include <QTest>

#include "app/app_test_support.hpp"
#include "app/sign_in/sign_in.hpp"
#include "app/sign_in/sign_in_server.hpp"
#include "app/ui/label.hpp"

namespace kest::sign_in::testing {

using namespace std::chrono_literals;

enum Input { server_input, name_input, email_input, password_input, new_password_input, confirm_input };

// Runs the queued events (child view events, re-renders).
inline void settle_events() {
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
}

inline void type(QLineEdit* input, const QString& text) {
  input->setText(text);
  settle_events();
}

inline void press(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  settle_events();
}

// Runs events until `done` holds; false after `within`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  settle_events();
  return true;
}

// The texts of the labels shown below `root`, in widget order.
inline QStringList texts(QWidget* root) {
  QStringList out;
  for (const auto* label : root->findChildren<ui::Label*>()) {
    if (label->isVisibleTo(root)) out << label->text();
  }
  return out;
}

class SignInTest : public app::testing::AppTest {
 protected:
  // The root view on the sign-in page.
  SignIn* open_page() {
    app_ = make_app();
    app_->open_sign_in();
    settle();
    return std::get<app::page::SignIn>(app_->page()).view.get();
  }

  app::KestApp* app_ = nullptr;
};

}  // namespace kest::sign_in::testing
