/*
 * Wraps a QLabel and, while auto-sizing is on, refits it after a change of caption, wrapping, font
 * or bounds. Those changes all end in Fit, which takes the size from Qt's own measure of the text.
 */
#include "platform/vcl/label.h"

#include <QLabel>

#include "platform/vcl/qt_color.h"
#include "platform/vcl/qt_text.h"

TLabel::TLabel(TComponent* AOwner)
    : TGraphicControl(AOwner, new QLabel),
      Caption(this, &TLabel::GetCaption, &TLabel::SetCaption),
      AutoSize(this, &TLabel::GetAutoSize, &TLabel::SetAutoSize),
      WordWrap(this, &TLabel::GetWordWrap, &TLabel::SetWordWrap) {
    auto* l = static_cast<QLabel*>(Widget());
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setContentsMargins(0, 0, 0, 0);
    l->setMargin(0);
    l->setIndent(0);
    TControl::SetBounds(0, 0, 65, 13);
}

void TLabel::SetCaption(const AnsiString& v) {
    caption_ = v;
    static_cast<QLabel*>(Widget())->setText(qtbridge::ToQt(v));
    Fit();
}

void TLabel::SetAutoSize(bool v) {
    auto_size_ = v;
    Fit();
}

bool TLabel::GetWordWrap() const { return static_cast<QLabel*>(Widget())->wordWrap(); }

void TLabel::SetWordWrap(bool v) {
    static_cast<QLabel*>(Widget())->setWordWrap(v);
    Fit();
}

void TLabel::SetBounds(int left, int top, int width, int height) {
    TControl::SetBounds(left, top, width, height);
    Fit();
}

void TLabel::Fit() {
    if (!auto_size_ || !Widget()) return;
    auto* l = static_cast<QLabel*>(Widget());
    QSize s = l->sizeHint();
    // Wrapped text keeps its width and only the height follows: bounds of 200 by 50 keep the 200,
    // and the 50 gives way to the height needed at that width.
    if (l->wordWrap()) s.setHeight(l->heightForWidth(l->width()));
    const QRect g = l->geometry();
    // Set on the widget directly, because SetBounds would call Fit again without end.
    l->setGeometry(g.x(), g.y(), l->wordWrap() ? g.width() : s.width(), s.height());
}

void TLabel::ApplyColor() {
    if (!color_set_) return;
    TControl::ApplyColor();
}
