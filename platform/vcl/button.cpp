#include "platform/vcl/button.h"

#include <QPushButton>

#include "platform/vcl/application.h"
#include "platform/vcl/qt_text.h"

TButton::TButton(TComponent* AOwner)
    : TWinControl(AOwner, new QPushButton), Caption(this, &TButton::GetCaption, &TButton::SetCaption) {
    auto* b = static_cast<QPushButton*>(Widget());
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, [this] { Application->Dispatch([this] { Click(); }); });
    SetBounds(0, 0, 75, 25);
}

void TButton::SetCaption(const AnsiString& v) {
    caption_ = v;
    static_cast<QPushButton*>(Widget())->setText(qtbridge::ToQt(v));
}

void TButton::Click() {
    if (!Enabled) return;
    if (OnClick) OnClick(this);
}
