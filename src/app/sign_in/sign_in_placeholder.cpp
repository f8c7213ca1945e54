/*
 * Shows a notice and a Back button in place of a working sign-in form, and ends with an empty
 * result when Back is clicked. It defines the same class name as the full page, so a program can
 * contain only one of the two.
 */
#include "app/sign_in/sign_in_placeholder.hpp"

#include <QVBoxLayout>

#include "app/ui/placeholder_page.hpp"
#include "app/ui/builders.hpp"

namespace kest::sign_in {

SignIn::SignIn(SignInInputs inputs, QWidget* parent) : QWidget(parent), inputs_(inputs) {
  setObjectName("sign-in-page");
  const auto palette = palette::Palette::global();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 70, 24, 24);
  auto* body = ui::placeholder_body(palette, "Sign-in page", "Signing in is not available yet.");
  // As hidden children of the body, the inputs live as long as the page does.
  for (QLineEdit* input : inputs_) {
    input->setParent(body);
    input->hide();
  }
  auto* back_row = ui::secondary_button(palette, "back", "Back");
  connect(back_row, &ui::Box::clicked, this, &SignIn::back);
  body->add(back_row, Qt::AlignLeft);
  body->box_layout()->addStretch(1);
  layout->addWidget(body, 0, Qt::AlignTop);
}

void SignIn::back() { emit result(std::nullopt); }

}  // namespace kest::sign_in
