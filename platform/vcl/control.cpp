/*
 * Maps VCL controls onto Qt widgets: bounds, anchors, parent, colour, font and tab order. Each
 * control keeps design_, its bounds at the parent's laid-out size, beside the widget's actual
 * geometry; a resize runs down the tree through RealignChildren and FollowParent. Font changes run
 * down in the same way through FontObjectChanged, PropagateFont and InheritFont. SetParent joins
 * the two sides, keeping the Qt parent and the parent's controls_ and tab_list_ in step.
 */
#include "platform/vcl/control.h"

#include <QPalette>
#include <algorithm>

#include "platform/rtl/exception.h"
#include "platform/vcl/qt_color.h"

TControl::TControl(TComponent* AOwner, QWidget* widget)
    : TComponent(AOwner),
      Left(this, &TControl::GetLeft, &TControl::SetLeftValue),
      Top(this, &TControl::GetTop, &TControl::SetTopValue),
      Width(this, &TControl::GetWidth, &TControl::SetWidthValue),
      Height(this, &TControl::GetHeight, &TControl::SetHeightValue),
      Enabled(this, &TControl::GetEnabled, &TControl::SetEnabled),
      Visible(this, &TControl::GetVisible, &TControl::SetVisible),
      Color(this, &TControl::GetColor, &TControl::SetColor),
      Parent(this, &TControl::GetParent, &TControl::SetParent),
      ParentFont(this, &TControl::GetParentFont, &TControl::SetParentFont),
      Anchors(this, &TControl::GetAnchors, &TControl::SetAnchors),
      Font(new TFont),
      widget_(widget) {
    Font->OnChange = [this] { FontObjectChanged(); };
    anchors_ << akLeft << akTop;
    if (widget_) design_ = widget_->geometry();
}

TControl::~TControl() {
    // Owned components go first, while this control and its widget still exist for their
    // destructors to use.
    DestroyComponents();
    if (parent_) parent_->RemoveControl(this);
    parent_ = nullptr;
    // widget_ is a QPointer, so it reads null if Qt has already deleted the widget along with a
    // parent widget, and nothing is deleted twice.
    delete widget_.data();
    delete Font;
}

QWidget* TControl::Widget() const { return widget_.data(); }

int TControl::GetLeft() const { return widget_ ? widget_->x() : 0; }
int TControl::GetTop() const { return widget_ ? widget_->y() : 0; }
int TControl::GetWidth() const { return widget_ ? widget_->width() : 0; }
int TControl::GetHeight() const { return widget_ ? widget_->height() : 0; }
void TControl::SetLeftValue(int v) { SetBounds(v, GetTop(), GetWidth(), GetHeight()); }
void TControl::SetTopValue(int v) { SetBounds(GetLeft(), v, GetWidth(), GetHeight()); }
void TControl::SetWidthValue(int v) { SetBounds(GetLeft(), GetTop(), v, GetHeight()); }
void TControl::SetHeightValue(int v) { SetBounds(GetLeft(), GetTop(), GetWidth(), v); }

void TControl::SetBounds(int left, int top, int width, int height) {
    const QRect r(left, top, std::max(0, width), std::max(0, height));
    // The bounds given are for the parent's present size, so its growth is taken out before they
    // are stored. This must come before RealignChildren, whose Growth() measures against design_.
    design_ = DesignBounds(r);
    if (widget_) widget_->setGeometry(r);
    if (IsWindowed()) static_cast<TWinControl*>(this)->RealignChildren();
}

// The inverse of FollowParent. With the parent 50 wider than laid out, a control anchored left and
// right that is 200 wide now has a design width of 150; anchored right alone, its design left edge
// lies 50 further left.
QRect TControl::DesignBounds(const QRect& actual) const {
    const QSize g = parent_ ? parent_->Growth() : QSize();
    QRect d = actual;
    if (anchors_.Contains(akRight)) {
        if (anchors_.Contains(akLeft)) d.setWidth(std::max(0, actual.width() - g.width()));
        else d.moveLeft(actual.left() - g.width());
    }
    if (anchors_.Contains(akBottom)) {
        if (anchors_.Contains(akTop)) d.setHeight(std::max(0, actual.height() - g.height()));
        else d.moveTop(actual.top() - g.height());
    }
    return d;
}

// Starts from design_ and not from the present geometry, so repeated resizes add up no error: a
// design width of 100 is clamped to 0 at a growth of -120 and is 100 again at a growth of 0.
// Children are visited only when this control's geometry really changes.
void TControl::FollowParent(QSize g) {
    QRect r = design_;
    if (anchors_.Contains(akRight)) {
        if (anchors_.Contains(akLeft)) r.setWidth(std::max(0, design_.width() + g.width()));
        else r.moveLeft(design_.left() + g.width());
    }
    if (anchors_.Contains(akBottom)) {
        if (anchors_.Contains(akTop)) r.setHeight(std::max(0, design_.height() + g.height()));
        else r.moveTop(design_.top() + g.height());
    }
    if (widget_ && widget_->geometry() != r) {
        widget_->setGeometry(r);
        if (IsWindowed()) static_cast<TWinControl*>(this)->RealignChildren();
    }
}

void TControl::SetAnchors(TAnchors v) {
    anchors_ = v;
    // The widget stays where it is; only its design bounds are worked out anew, so that the new
    // anchors take effect from the present position.
    if (widget_) design_ = DesignBounds(widget_->geometry());
}

bool TControl::GetVisible() const { return visible_; }

void TControl::SetVisible(bool v) {
    visible_ = v;
    // Without a parent only the flag is kept, since Qt would show a parentless widget as a window
    // of its own. SetParent applies the flag later.
    if (widget_ && parent_) widget_->setVisible(v);
}

bool TControl::GetEnabled() const { return enabled_; }

void TControl::SetEnabled(bool v) {
    enabled_ = v;
    if (widget_) widget_->setEnabled(v);
}

void TControl::SetColor(TColor c) {
    color_ = c;
    color_set_ = true;
    ApplyColor();
}

void TControl::ApplyColor() {
    if (!widget_) return;
    QPalette p = widget_->palette();
    p.setColor(QPalette::Window, qtbridge::ToQColor(color_));
    widget_->setPalette(p);
    widget_->setAutoFillBackground(color_ != clNone);
}

void TControl::ApplyFont() {
    if (!widget_) return;
    widget_->setFont(Font->ToQFont());
    QPalette p = widget_->palette();
    const QColor c = qtbridge::ToQColor(Font->Color);
    // The Disabled colour group is left out, so a disabled control keeps its greyed text.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Active, role, c);
        p.setColor(QPalette::Inactive, role, c);
    }
    widget_->setPalette(p);
}

void TControl::Repaint() {
    if (widget_) widget_->repaint();
}

void TControl::SetParent(TWinControl* p) {
    if (p == parent_) return;
    // Walks up from the new parent before anything is changed, so a refused cycle leaves the
    // control under its old parent. A null p skips the loop.
    for (TWinControl* up = p; up; up = up->parent_)
        if (up == this) throw Exception("A control cannot have itself as its parent");
    if (parent_) parent_->RemoveControl(this);
    parent_ = p;
    if (widget_) {
        // QWidget::setParent moves the widget to (0, 0) and hides it, so the geometry is saved
        // here and put back, and visibility is applied again at the end.
        const QRect g = widget_->geometry();
        if (p) {
            widget_->setParent(p->ClientWidget());
            widget_->setGeometry(g);
            p->InsertControl(this);
            widget_->setVisible(visible_);
        } else {
            widget_->hide();
            widget_->setParent(nullptr);
        }
    }
    if (parent_font_) InheritFont();
}

void TControl::SetParentFont(bool v) {
    parent_font_ = v;
    if (v) InheritFont();
}

// Handler of Font->OnChange. A change made from outside ends ParentFont, while one made by
// InheritFont leaves it on. Either way the font is applied to the widget before FontChanged runs
// and the children are told.
void TControl::FontObjectChanged() {
    if (!in_inherit_) parent_font_ = false;
    ApplyFont();
    FontChanged();
    if (IsWindowed()) static_cast<TWinControl*>(this)->PropagateFont();
}

void TControl::InheritFont() {
    if (!parent_) return;
    // Tells FontObjectChanged that the change comes from the parent. The flag is cleared on an
    // exception too, or later changes of the control's own Font would pass for inherited ones.
    in_inherit_ = true;
    try {
        Font->Assign(*parent_->Font);
    } catch (...) {
        in_inherit_ = false;
        throw;
    }
    in_inherit_ = false;
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner, QWidget* widget)
    : TControl(AOwner, widget),
      TabOrder(this, &TWinControl::GetTabOrder, &TWinControl::SetTabOrder),
      TabStop(this, &TWinControl::GetTabStop, &TWinControl::SetTabStop) {}

TWinControl::~TWinControl() {
    // Repeated here although TControl's destructor does it as well: controls_ and tab_list_ are
    // gone by then, and owned children still need them to unregister. The later call finds an
    // empty list.
    DestroyComponents();
    // Children owned by someone else stay alive without a parent.
    auto children = controls_;
    // SetParent removes the child from controls_, hence the copy. It also detaches the child's
    // widget, which Qt would otherwise delete with this one.
    for (TControl* c : children) c->SetParent(nullptr);
    // Leave the parent's lists while this is still a windowed control.
    if (parent_) {
        parent_->RemoveControl(this);
        parent_ = nullptr;
    }
}

QWidget* TWinControl::ClientWidget() const { return Widget(); }

// Compares the widget's size now with design_: 300 wide against a design width of 250 gives 50,
// and a smaller widget gives a negative number.
QSize TWinControl::Growth() const {
    if (!Widget()) return {};
    return {Widget()->width() - design_.width(), Widget()->height() - design_.height()};
}

void TWinControl::RealignChildren() {
    const QSize g = Growth();
    for (TControl* c : controls_)
        if (c->anchors_.Contains(akRight) || c->anchors_.Contains(akBottom)) c->FollowParent(g);
}

TControl* TWinControl::Controls(int index) const {
    if (index < 0 || index >= ControlCount()) throw Exception("Control index out of bounds");
    return controls_[static_cast<size_t>(index)];
}

bool TWinControl::Focused() const { return Widget() && Widget()->hasFocus(); }

void TWinControl::SetFocus() {
    if (Widget()) Widget()->setFocus(Qt::OtherFocusReason);
}

void TWinControl::InsertControl(TControl* c) {
    controls_.push_back(c);
    if (c->IsWindowed()) {
        auto* w = static_cast<TWinControl*>(c);
        // A control that never asked for a place goes last: with two in the list it requests 2. A
        // TabOrder set before there was a parent is kept and sorted in.
        if (w->tab_request_ < 0) {
            w->tab_request_ = static_cast<int>(tab_list_.size());
        }
        tab_list_.push_back(w);
        UpdateTabChain();
    }
    Restack();
}

void TWinControl::RemoveControl(TControl* c) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
    auto it = std::find(tab_list_.begin(), tab_list_.end(), c);
    if (it != tab_list_.end()) {
        tab_list_.erase(it);
        // Forgets the old place, so that under its next parent the control is appended at the end.
        static_cast<TWinControl*>(c)->tab_request_ = -1;
        UpdateTabChain();
    }
}

// Each raise puts a widget on top of its siblings, so the last one raised ends highest. Raising
// graphic controls first and windowed ones second, each in list order, gives the stacking wanted.
void TWinControl::Restack() {
    for (TControl* c : controls_)
        if (!c->IsWindowed() && c->Widget()) c->Widget()->raise();
    for (TControl* c : controls_)
        if (c->IsWindowed() && c->Widget()) c->Widget()->raise();
}

// Sorts by requested position, the latest request first on a tie: with A, B, C at 0, 1, 2, setting
// C to 0 gives C, A, B, renumbered from 0. Controls without TabStop keep their number but are left
// out of Qt's chain.
void TWinControl::UpdateTabChain() {
    std::stable_sort(tab_list_.begin(), tab_list_.end(), [](TWinControl* a, TWinControl* b) {
        if (a->tab_request_ != b->tab_request_) return a->tab_request_ < b->tab_request_;
        return a->tab_request_seq_ > b->tab_request_seq_;
    });
    // Settle the requests to the positions taken, so later moves shift neatly.
    for (size_t i = 0; i < tab_list_.size(); ++i) tab_list_[i]->tab_request_ = static_cast<int>(i);
    QWidget* prev = nullptr;
    for (TWinControl* c : tab_list_) {
        QWidget* w = c->Widget();
        if (!w || !c->tab_stop_) continue;
        if (prev) QWidget::setTabOrder(prev, w);
        prev = w;
    }
}

// Without a parent this is the pending request, or -1 when there is none; otherwise it is the
// actual place in the parent's list.
int TWinControl::GetTabOrder() const {
    if (!GetParent()) return tab_request_;
    const auto& list = GetParent()->tab_list_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int order) {
    static long seq = 0;
    TWinControl* p = GetParent();
    const int current = GetTabOrder();
    tab_request_ = std::max(0, order);
    tab_request_seq_ = ++seq;
    if (!p) return;
    // Moving down: the ones in between move up by one.
    if (current >= 0 && order > current)
        for (TWinControl* other : p->tab_list_)
            if (other != this && other->tab_request_ > current && other->tab_request_ <= order)
                --other->tab_request_;
    p->UpdateTabChain();
}

bool TWinControl::GetTabStop() const { return tab_stop_; }

void TWinControl::SetTabStop(bool v) {
    tab_stop_ = v;
    if (Widget()) {
        if (!v) Widget()->setFocusPolicy(Qt::ClickFocus);
    }
    if (GetParent()) GetParent()->UpdateTabChain();
}

void TWinControl::PropagateFont() {
    for (TControl* c : controls_)
        if (c->parent_font_) c->InheritFont();
}
