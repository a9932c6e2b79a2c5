/*
 * Puts the property interface of a text field on a QLineEdit, which itself holds the text and the
 * length limit. Text set by code passes through SetText and ShowText, typing through textEdited
 * and UserEdited; both paths end in Change, which calls OnChange.
 */
#include "platform/vcl/edit.h"

#include <QLineEdit>
#include <QSignalBlocker>

#include "platform/vcl/application.h"
#include "platform/vcl/qt_color.h"
#include "platform/vcl/qt_text.h"

TCustomEdit::TCustomEdit(TComponent* AOwner)
    : TWinControl(AOwner, new QLineEdit),
      Text(this, &TCustomEdit::GetText, &TCustomEdit::SetText),
      ReadOnly(this, &TCustomEdit::GetReadOnly, &TCustomEdit::SetReadOnly),
      MaxLength(this, &TCustomEdit::GetMaxLength, &TCustomEdit::SetMaxLength) {
    auto* e = static_cast<QLineEdit*>(Widget());
    // textEdited, unlike textChanged, is not emitted by setText, so only the user's edits arrive
    // here.
    QObject::connect(e, &QLineEdit::textEdited, [this] { Application->Dispatch([this] { UserEdited(); }); });
    SetBounds(0, 0, 121, 21);
    SetColor(clWindow);
}

void TCustomEdit::ApplyColor() {
    if (!Widget()) return;
    QPalette p = Widget()->palette();
    p.setColor(QPalette::Base, qtbridge::ToQColor(GetColor()));
    Widget()->setPalette(p);
}

AnsiString TCustomEdit::GetText() const { return qtbridge::FromQt(static_cast<QLineEdit*>(Widget())->text()); }

bool TCustomEdit::ShowText(const AnsiString& text) {
    auto* e = static_cast<QLineEdit*>(Widget());
    const QString t = qtbridge::ToQt(text);
    // Returning early also keeps the cursor and selection, which setText would reset.
    if (e->text() == t) return false;
    const QSignalBlocker block(e);
    e->setText(t);
    return true;
}

void TCustomEdit::SetText(const AnsiString& v) {
    if (ShowText(v)) Change();
}

void TCustomEdit::UserEdited() { Change(); }

void TCustomEdit::Change() {
    if (OnChange) OnChange(this);
}

void TCustomEdit::SetReadOnly(bool v) {
    // Keeps the requested value apart from the effective one given to the widget, so
    // UpdateReadOnly can be called alone without altering what GetReadOnly returns.
    read_only_ = v;
    UpdateReadOnly(v);
}

void TCustomEdit::UpdateReadOnly(bool effective) { static_cast<QLineEdit*>(Widget())->setReadOnly(effective); }

int TCustomEdit::GetMaxLength() const {
    const int m = static_cast<QLineEdit*>(Widget())->maxLength();
    return m >= 32767 ? 0 : m;
}

// 32767 stands for no limit: 0 or less stores it and reads back as 0.
void TCustomEdit::SetMaxLength(int v) { static_cast<QLineEdit*>(Widget())->setMaxLength(v > 0 ? v : 32767); }

void TCustomEdit::SelectAll() { static_cast<QLineEdit*>(Widget())->selectAll(); }
