// The Email server section: whether mail is on, the mail server form, its
// save and the test message.
#include "app/settings/rows.hpp"
#include "app/settings/sections.hpp"
#include "app/settings/settings_page.hpp"
#include "app/ui/builders.hpp"

namespace kest::settings {
namespace {

// Both widgets get stretch 1, so they share the row's spare width evenly, and the top alignment
// keeps them level when one is taller than the other.
QWidget* pair(QWidget* left, QWidget* right) {
  auto* row = new ui::Box;
  row->set_row(14);
  row->add(left, Qt::AlignTop, 1);
  row->add(right, Qt::AlignTop, 1);
  return row;
}

}  // namespace

// Built from the settings document as it stands at this call, so the state line, the security pick
// and the test button show what the server last reported, while the text boxes are the page's own
// long-lived inputs and keep what was typed.
QWidget* email_section(SettingsPage& page, const Palette& p) {
  const auto& document = page.document();
  // The mail record sits behind the document and its admin part, so each level is tested in order
  // before the dereference below. A missing document or admin part ends in the same hint as
  // missing mail settings.
  if (!document || !document->admin || !document->admin->mail) {
    return wrapped_hint(p, "This server runs a Kest from before email. Update the server to set a mail server.");
  }
  const api::Mail mail = *document->admin->mail;
  SettingsInputs& inputs = page.inputs();
  auto* section = stack(0);
  section->setObjectName("email-section");
  section->add(ui::caption(p, "Mail server"));
  section->add(wrapped_hint(p,
                            "With a mail server set, people who forget their password can have a link emailed from "
                            "the sign-in page, on the web and in the app, that sets a new one. Without one, Kest sends "
                            "no email, and an admin sets new passwords in Users."));
  auto* state = state_row(p, mail.on, "mail-links",
                          mail.on ? QStringLiteral("Links in emails point at %1.").arg(QString::fromStdString(mail.links))
                                  : QStringLiteral("Nothing is sent."));
  state->setContentsMargins(0, 12, 0, 16);
  section->add(state);

  auto* form = stack(12);
  form->add(pair(ui::field(p, "Server", inputs.mail_host), ui::field(p, "Port", inputs.mail_port)));
  // In each pair the first text is the value handed on by a pick and the second is what the person
  // reads; the port is only named in the label.
  const std::vector<ChoiceOption> securities = {{"starttls", "STARTTLS (usually port 587)"},
                                                {"tls", "TLS (usually port 465)"},
                                                {"none", "None (a server on this network)"}};
  // The callback is given the page as `target` when a pick is made, so it captures nothing.
  // Picking TLS, for example, calls set_mail_security with "tls".
  form->add(pair(choice_row(page, p, "mail-security", "Security", securities, mail.security,
                            [](SettingsPage& target, const std::string& value) { target.set_mail_security(value); }),
                 ui::field(p, "From", inputs.mail_from)));
  // The box is never filled here from the saved password: only has_password is read, and it
  // changes the label to say that an empty box keeps the old one.
  form->add(pair(ui::field(p, "Username", inputs.mail_username),
                 ui::field(p, mail.has_password ? "Password, saved: leave empty to keep it" : "Password",
                           inputs.mail_password)));
  section->add(form);

  auto* buttons = new ui::Box;
  buttons->set_row(10);
  buttons->setContentsMargins(0, 16, 0, 0);
  auto* save = ui::primary_button(p, "mail-save", "Save", false);
  // The page is also the connection's context object, so Qt drops the connection when the page is
  // destroyed and the captured reference is not used after that.
  QObject::connect(save, &ui::Box::clicked, &page, [&page] { page.save_mail(); });
  buttons->add(save);
  // Depends on the document, not on the boxes: a server that is typed but not yet saved does not
  // bring up the test button.
  if (mail.on) {
    auto* test = ui::secondary_button(p, "mail-test", "Send a test message");
    QObject::connect(test, &ui::Box::clicked, &page, [&page] { page.send_test_mail(); });
    buttons->add(test, Qt::AlignVCenter);
  }
  // The stretch at the end takes the spare width, which keeps the buttons together at the start of
  // the row.
  buttons->box_layout()->addStretch(1);
  section->add(buttons);
  auto* closing = wrapped_hint(p,
                               "Links in emails point at the address you save this from: here, the server this app is "
                               "signed in to. An empty server turns email off.");
  closing->setContentsMargins(0, 14, 0, 0);
  section->add(closing);
  return section;
}

}  // namespace kest::settings
