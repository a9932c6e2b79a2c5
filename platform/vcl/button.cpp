/*
 * Mouse, Space and Enter presses all end in Qt's clicked signal, which runs Click, and through it
 * OnClick, inside Dispatch, so that no exception from a handler reaches Qt.
 */
#include "platform/vcl/button.h"

#include <QKeyEvent>
#include <QPushButton>

#include "platform/vcl/application.h"
#include "platform/vcl/qt_text.h"

namespace {

// Enter and the keypad's Enter click the focused button, as Space does.
class PushButton : public QPushButton {
protected:
    void keyPressEvent(QKeyEvent* e) override {
        const int key = e->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
            !(e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))) {
            // Holding Enter down clicks once; the repeats are still accepted, so they go no
            // further.
            if (!e->isAutoRepeat()) click();
            e->accept();
            return;
        }
        QPushButton::keyPressEvent(e);
    }
};

}  // namespace

TButton::TButton(TComponent* AOwner)
    : TWinControl(AOwner, new PushButton), Caption(this, &TButton::GetCaption, &TButton::SetCaption) {
    auto* b = static_cast<QPushButton*>(Widget());
    // With auto-default on, a QDialog could press this button for an Enter typed in another
    // control.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, [this] { Application->Dispatch([this] { Click(); }); });
    SetBounds(0, 0, 75, 25);
}

void TButton::SetCaption(const AnsiString& v) {
    caption_ = v;
    static_cast<QPushButton*>(Widget())->setText(qtbridge::ToQt(v));
}

void TButton::Click() {
    // Qt blocks user presses on a disabled button, but code can call Click directly.
    if (!Enabled) return;
    if (OnClick) OnClick(this);
}
