/*
 * Builds a fixed-size information box with a read-only memo across the top and a bottom panel
 * holding a centred OK button. Clicking OK or pressing a plain Enter accepts the dialog. ShowText
 * fills the memo, centres the box on its owner and shows it modally, without starting a nested
 * event loop.
 */
#include "MessageForm.h"
#include "Application.h"

#include "Fonts.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>

namespace gf {

// The button's x, (585 - 88) / 2 = 248, centres the 88-wide button in the 585-wide panel.
TFormMessage::TFormMessage(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Memo1(new QPlainTextEdit(this)), PanelBottom(new QFrame(this)),
      SpeedButton1(MakeGlyphButton(PanelBottom, "&OK", "BTN_OK", {(585 - 88) / 2, 4, 88, 30})) {
  setWindowTitle("Information");
  setFont(FormFont());
  setModal(true);
  setFixedSize(585, 296);
  const int bottom = 38;
  Memo1->setGeometry(0, 0, 585, 296 - bottom);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette pal = Memo1->palette();
  // The memo's editing background takes the button face colour.
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  Memo1->setPalette(pal);
  PanelBottom->setGeometry(0, 296 - bottom, 585, bottom);
  PanelBottom->setFrameShape(QFrame::NoFrame);
  Memo1->setFocusPolicy(Qt::ClickFocus); // Tab stays on OK
  connect(SpeedButton1, &QToolButton::clicked, this, Guarded([this] { SpeedButton1Click(); }));
}

void TFormMessage::SetText(const std::string& Text) {
  // Each "\r\n" pair becomes a single newline before the text is set.
  Memo1->setPlainText(QString::fromStdString(Text).replace("\r\n", "\n"));
}

void TFormMessage::ShowText(const std::string& Text) {
  SetText(Text);
  if (QWidget* owner = parentWidget())
    move(owner->frameGeometry().center() - rect().center());
  SpeedButton1->setFocus();
  // Modal, without an event loop of its own: the caller's handler returns, and nothing
  // it did not expect runs inside it.
  show();
  raise();
  activateWindow();
}

void TFormMessage::keyPressEvent(QKeyEvent* Event) {
  if (IsPlainEnter(*Event)) {
    // Goes through the button's click, so Enter runs the same handler as OK; the base class never
    // sees the key.
    SpeedButton1->click();
    return;
  }
  QDialog::keyPressEvent(Event);
}

void TFormMessage::SpeedButton1Click() {
  accept();
}

} // namespace gf
