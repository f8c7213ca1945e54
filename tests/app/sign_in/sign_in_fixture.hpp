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

class SignInTest : public app::testing::AppTest {
 protected:
  // The root view on the sign-in page.
  SignIn* open_page() {
    app_ = make_app();
    app_->open_sign_in();
    settle();
    return std::get<app::page::SignIn>(app_->page()).view.get();
  }

  static void type(QLineEdit* input, const QString& text) {
    input->setText(text);
    settle();
  }

  // Runs events until `done` holds; false after `within`.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds within = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    settle();
    return true;
  }

  // The texts of the labels below `root`, in widget order.
  static QStringList texts(QWidget* root) {
    QStringList out;
    for (const auto* label : root->findChildren<ui::Label*>()) {
      if (label->isVisibleTo(root)) out << label->text();
    }
    return out;
  }

  app::KestApp* app_ = nullptr;
};

}  // namespace kest::sign_in::testing
