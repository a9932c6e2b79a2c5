/*
 * Paints a panel by hand and wraps Qt's group box. The panel's state lives in TPanel: a setter
 * stores the value and schedules a repaint, and Surface reads the fields back when Qt next paints.
 * The group box keeps no caption of its own, so its accessors go straight to the QGroupBox title.
 */
#include "platform/vcl/panel.h"

#include <QGroupBox>
#include <QPainter>

#include "platform/vcl/qt_color.h"
#include "platform/vcl/qt_text.h"

class TPanel::Surface : public QWidget {
public:
    explicit Surface(TPanel* owner) : owner_(owner) {}
    TPanel* owner_;

protected:
    void paintEvent(QPaintEvent*) override {
        // Color goes down first, since the bevels and the caption are drawn over it.
        if (!owner_) return;
        QPainter p(this);
        QRect r = rect();
        p.fillRect(r, qtbridge::ToQColor(owner_->GetColor()));
        const QColor light = qtbridge::ToQColor(clBtnHighlight);
        const QColor shadow = qtbridge::ToQColor(clBtnShadow);
        auto bevel = [&](TBevelCut cut) {
            if (cut == bvNone) return;
            // One ring per unit of width; the loop stops early once the rectangle is a single
            // pixel wide or high.
            for (int i = 0; i < owner_->bevel_width_ && r.width() > 1 && r.height() > 1; ++i) {
                if (cut != bvSpace) {
                    const QColor tl = cut == bvRaised ? light : shadow;
                    const QColor br = cut == bvRaised ? shadow : light;
                    // The light and dark lines share no pixel: at 185 x 41 the top line ends at x
                    // = 183, and the right line owns x = 184.
                    p.setPen(tl);
                    p.drawLine(r.left(), r.top(), r.right() - 1, r.top());
                    p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
                    p.setPen(br);
                    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
                    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
                }
                // Also runs for bvSpace, which thus takes up room without drawing.
                r.adjust(1, 1, -1, -1);
            }
        };
        // Both calls shrink the same r, so the outer bevel must come first and the caption is
        // centred in what remains.
        bevel(owner_->outer_);
        bevel(owner_->inner_);
        if (!owner_->caption_.empty()) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, qtbridge::ToQt(owner_->caption_));
        }
    }
};

TPanel::TPanel(TComponent* AOwner)
    : TWinControl(AOwner, new Surface(this)),
      Caption(this, &TPanel::GetCaption, &TPanel::SetCaption),
      BevelInner(this, &TPanel::GetBevelInner, &TPanel::SetBevelInner),
      BevelOuter(this, &TPanel::GetBevelOuter, &TPanel::SetBevelOuter),
      BevelWidth(this, &TPanel::GetBevelWidth, &TPanel::SetBevelWidth) {
    SetBounds(0, 0, 185, 41);
    SetColor(clBtnFace);
}

void TPanel::SetCaption(const AnsiString& v) {
    caption_ = v;
    if (Widget()) Widget()->update();
}
void TPanel::SetBevelInner(TBevelCut v) {
    inner_ = v;
    if (Widget()) Widget()->update();
}
void TPanel::SetBevelOuter(TBevelCut v) {
    outer_ = v;
    if (Widget()) Widget()->update();
}
void TPanel::SetBevelWidth(int v) {
    // Widths below 1 become 1; only bvNone removes a bevel.
    bevel_width_ = v < 1 ? 1 : v;
    if (Widget()) Widget()->update();
}

TGroupBox::TGroupBox(TComponent* AOwner)
    : TWinControl(AOwner, new QGroupBox), Caption(this, &TGroupBox::GetCaption, &TGroupBox::SetCaption) {
    SetBounds(0, 0, 185, 105);
}

AnsiString TGroupBox::GetCaption() const {
    return qtbridge::FromQt(static_cast<QGroupBox*>(Widget())->title());
}

void TGroupBox::SetCaption(const AnsiString& v) {
    static_cast<QGroupBox*>(Widget())->setTitle(qtbridge::ToQt(v));
}
