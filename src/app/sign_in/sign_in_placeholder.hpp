#pragma once
// PLACEHOLDER of the sign-in page: it stands in for the real page until that
// view is built. It holds the six inputs the root view makes for it and
// offers only its result event; its one action is Back.

#include <array>
#include <optional>

#include <QLineEdit>
#include <QWidget>

#include "app/portal/login.hpp"

namespace kest::sign_in {

// The six inputs in the root view's order: server address, name, e-mail,
// password, new password, new password repeated.
using SignInInputs = std::array<QLineEdit*, 6>;

class SignIn : public QWidget {
  Q_OBJECT
 public:
  // Takes over the inputs (they become children of the page).
  explicit SignIn(SignInInputs inputs, QWidget* parent = nullptr);

  const SignInInputs& inputs() const { return inputs_; }

  // The Back button: emits the empty result.
  void back();

 signals:
  // A `Login` once signed in, none when the user leaves with Back.
  void result(std::optional<kest::portal::Login> login);

 private:
  SignInInputs inputs_;
};

}  // namespace kest::sign_in
