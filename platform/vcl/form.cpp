#include "platform/vcl/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/vcl/application.h"
#include "platform/vcl/menu.h"
#include "platform/vcl/qt_color.h"
#include "platform/vcl/window_manager.h"
#include "platform/vcl/window_title.h"

namespace {
// The frame of the last form that was on screen: the best guess for the next
// when the window manager does not say beforehand.
QMargins g_last_frame;
// The invisible part of the frames the window manager draws, once seen.
QMargins g_shadow;
QMargins Without(const QMargins& frame, const QMargins& shadow) {
    return QMargins(std::max(0, frame.left() - shadow.left()), std::max(0, frame.top() - shadow.top()),
                    std::max(0, frame.right() - shadow.right()), std::max(0, frame.bottom() - shadow.bottom()));
}
// How long a form waits for the window manager to say how wide its frame will be.
constexpr int kFrameAnswerMs = 500;

// The windows of the forms shown modally now, innermost last.
std::vector<QPointer<QWidget>> g_modal_windows;

// When a window that the innermost modal form blocks becomes the active one
// (the user activated it, or a task bar did) while that form is minimised or
// hidden behind it, the form comes back in front: no window ignores input
// without the dialog that blocks it being in sight.
void KeepModalInFront(QWindow* focused) {
    if (!focused || g_modal_windows.empty() || !g_modal_windows.back()) return;
    QWidget* modal = g_modal_windows.back();
    QWindow* modal_window = modal->windowHandle();
    if (!modal_window || focused == modal_window) return;
    for (QWindow* w = focused; w; w = w->transientParent())
        if (w == modal_window) return;  // a box or list of the dialog's own
    bool blocked = false;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == focused && top != modal && !modal->isAncestorOf(top)) blocked = true;
    if (!blocked) return;
    QTimer::singleShot(0, modal, [modal] {
        if (modal->isMinimized()) modal->showNormal();
        modal->raise();
        modal->activateWindow();
    });
}
}  // namespace

class TForm::Window : public QWidget {
public:
    explicit Window(TForm* form) : form_(form) {}
    TForm* form_;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (form_) form_->LayoutChildren();
    }
    void moveEvent(QMoveEvent* e) override {
        QWidget::moveEvent(e);
        if (form_) form_->FrameMaybeChanged();
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Esc that no control took closes a dialog, as its close button does.
        if (form_ && form_->modal_loop_ && e->key() == Qt::Key_Escape && !(e->modifiers() & ~Qt::KeypadModifier)) {
            e->accept();
            TForm* f = form_;
            Application->Dispatch([f] { f->CloseRequested(); });
            return;
        }
        if (form_ && e->key() == Qt::Key_F10 && !(e->modifiers() & ~Qt::KeypadModifier) && form_->ToggleMenuKeyboard()) {
            e->accept();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Esc or Enter in a menu bar entered with F10 ends the menu's hold on
        // the keyboard once the bar has handled the key.
        if (form_ && watched == form_->menu_bar_ && e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
                QPointer<Window> self(this);
                QTimer::singleShot(0, this, [self] {
                    if (self && self->form_) self->form_->LeaveMenuKeyboard();
                });
            }
        }
        return QWidget::eventFilter(watched, e);
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (TForm* f = form_) Application->Dispatch([f] { f->CloseRequested(); });
    }
    bool event(QEvent* e) override {
        // A window manager reports the frame some time after the window shows.
        if (form_ && (e->type() == QEvent::Expose || e->type() == QEvent::WindowActivate)) {
            const bool result = QWidget::event(e);
            form_->FrameMaybeChanged();
            return result;
        }
        return QWidget::event(e);
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
            // The focused control of a form just shown shows its focus, not
            // only once the keyboard has moved it (Qt resets this on activation).
            if (form_ && form_->show_focus_) {
                form_->show_focus_ = false;
                setAttribute(Qt::WA_KeyboardFocusChange);
                if (QWidget* f = focusWidget()) f->update();
            }
            if (TForm* f = form_) Application->Dispatch([f] { f->Activated(); });
        }
    }
};

TForm::TForm(TComponent* AOwner)
    : TWinControl(AOwner, new Window(this)),
      Caption(this, &TForm::GetCaption, &TForm::SetCaption),
      BorderStyle(this, &TForm::GetBorderStyle, &TForm::SetBorderStyle),
      BorderIcons(this, &TForm::GetBorderIcons, &TForm::SetBorderIcons),
      Position(this, &TForm::GetPosition, &TForm::SetPosition),
      ClientWidth(this, &TForm::GetClientWidth, &TForm::SetClientWidth),
      ClientHeight(this, &TForm::GetClientHeight, &TForm::SetClientHeight),
      Menu(this, &TForm::GetMenu, &TForm::SetMenu),
      ModalResult(this, &TForm::GetModalResult, &TForm::SetModalResult),
      Constraints([this] { ApplyGeometry(); }) {
    window_ = static_cast<Window*>(Widget());
    client_ = new QWidget(window_);
    border_icons_ << biSystemMenu << biMinimize << biMaximize;
    SetVisible(false);
    SetParentFont(false);
    ApplyFlags();
    ApplyColor();
    ApplyFont();
    ApplyGeometry();
}

TForm::~TForm() {
    destroying_ = true;
    if (Application) Application->FormDestroyed(this);
    if (modal_loop_) modal_loop_->exit(0);
    DestroyComponents();
    if (menu_) menu_->Detach(this);
    window_->form_ = nullptr;
}

QWidget* TForm::ClientWidget() const { return client_; }

// ---- geometry ----

QMargins TForm::Frame() const {
    if (border_style_ == bsNone) return {};
    if (window_->isVisible() && window_->windowHandle()) return ShownFrame();
    return frame_from_manager_ ? announced_frame_ : g_last_frame;
}

// The frame of the shown window as Qt has it, less its invisible part.
QMargins TForm::ShownFrame() const { return Without(window_->windowHandle()->frameMargins(), shadow_); }

int TForm::MenuHeight(int width) const {
    if (!menu_bar_ || menu_bar_->isHidden()) return 0;
    const int h = menu_bar_->heightForWidth(std::max(1, width));
    return h > 0 ? h : menu_bar_->sizeHint().height();
}

void TForm::ApplyGeometry() {
    if (window_->isVisible() && qtbridge::OnX11()) shadow_ = qtbridge::FrameShadow(window_);
    const QMargins f = Frame();
    assumed_frame_ = f;
    int inner_w = client_w_set_ ? client_w_ : outer_w_ - f.left() - f.right();
    inner_w = std::max(1, inner_w);
    const int mh = MenuHeight(inner_w);
    int inner_h = client_h_set_ ? client_h_ + mh : outer_h_ - f.top() - f.bottom();
    inner_h = std::max(1, inner_h);
    outer_w_ = inner_w + f.left() + f.right();
    outer_h_ = inner_h + f.top() + f.bottom();
    const bool fixed = border_style_ == bsSingle || border_style_ == bsDialog || border_style_ == bsToolWindow;
    if (fixed) {
        window_->setFixedSize(inner_w, inner_h);
    } else {
        ApplyMinimumSize(f);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    // The client area's place follows from the outer frame's and the frame's
    // size: placed so, the frame's corner lands where asked whatever gravity
    // the window manager applies.
    window_->setGeometry(left_ + f.left(), top_ + f.top(), inner_w, inner_h);
    LayoutChildren();
}

void TForm::ApplyMinimumSize(const QMargins& f) {
    const int w = Constraints.MinWidth > 0 ? Constraints.MinWidth - f.left() - f.right() : 0;
    const int h = Constraints.MinHeight > 0 ? Constraints.MinHeight - f.top() - f.bottom() : 0;
    window_->setMinimumSize(std::max(0, w), std::max(0, h));
}

void TForm::LayoutChildren() {
    const int w = window_->width();
    const int h = window_->height();
    const int mh = MenuHeight(w);
    if (menu_bar_) menu_bar_->setGeometry(0, 0, w, mh);
    client_->setGeometry(0, mh, w, std::max(0, h - mh));
    RealignChildren();
}

// The outer size against the one set (or the client size against the one
// set): zero at the laid-out size, whatever frame the window manager gives.
QSize TForm::Growth() const {
    const bool shown = window_->isVisible() && window_->windowHandle();
    const QMargins f = border_style_ == bsNone ? QMargins() : shown ? ShownFrame() : assumed_frame_;
    const int dw = client_w_set_ ? client_->width() - client_w_ : window_->width() + f.left() + f.right() - outer_w_;
    const int dh = client_h_set_ ? client_->height() - client_h_
                                 : window_->height() + f.top() + f.bottom() - outer_h_;
    return {dw, dh};
}

void TForm::FrameMaybeChanged() {
    if (!window_->isVisible() || !window_->windowHandle()) return;
    // A manager whose frame has a shadow names it on the frame window, which
    // exists once the window is managed: learnt at the first showing, it is
    // taken off the frames announced for the next ones.
    bool shadow_learnt = false;
    if (qtbridge::OnX11()) {
        // Nothing is named before the manager has put its frame around the
        // window: a shadow once seen stays.
        const QMargins shadow = qtbridge::FrameShadow(window_);
        if (!shadow.isNull()) {
            shadow_learnt = !shadow_known_at_show_ && shadow != shadow_;
            shadow_ = g_shadow = shadow;
            shadow_known_at_show_ = true;
        }
    }
    const QMargins f = ShownFrame();
    if (f == assumed_frame_) return;
    g_last_frame = f;
    // The frame was guessed (the window manager said nothing beforehand) and
    // the guess was wrong: the form is placed once more, with the frame it
    // has, before the user can have moved or resized it. Later changes of the
    // frame (maximising, a change of theme) are the window manager's own and
    // the form leaves them alone, so that no correction runs after them.
    const bool correct = (may_correct_frame_ || shadow_learnt) && !(window_->windowState() & (Qt::WindowMaximized |
                                                                            Qt::WindowMinimized |
                                                                            Qt::WindowFullScreen));
    may_correct_frame_ = false;
    if (!correct) {
        assumed_frame_ = f;
        RealignChildren();
        return;
    }
    // The size set last stays: the outer size unless a client size was set.
    if (position_ == poScreenCenter || position_ == poDesktopCenter || position_ == poMainFormCenter ||
        position_ == poOwnerFormCenter)
        PlaceOnShow();
    ApplyGeometry();
}

void TForm::PlaceOnShow() {
    QRect area;
    QScreen* screen = QGuiApplication::primaryScreen();
    switch (position_) {
        case poScreenCenter:
            if (screen) area = screen->geometry();
            break;
        case poDesktopCenter:
            if (screen) area = screen->virtualGeometry();
            break;
        case poMainFormCenter:
        case poOwnerFormCenter: {
            TForm* other = Application->MainForm();
            if (position_ == poOwnerFormCenter)
                if (auto* owner = dynamic_cast<TForm*>(Owner())) other = owner;
            if (other && other != this && other->window_->isVisible())
                area = other->window_->frameGeometry();
            else if (screen)
                area = screen->geometry();
            break;
        }
        default:
            return;
    }
    if (area.isNull()) return;
    // The outer size, with the frame this window will have.
    const QMargins f = Frame();
    const int w = client_w_set_ ? client_w_ + f.left() + f.right() : outer_w_;
    const int h = client_h_set_ ? client_h_ + MenuHeight(client_w_) + f.top() + f.bottom() : outer_h_;
    left_ = area.x() + (area.width() - w) / 2;
    top_ = area.y() + (area.height() - h) / 2;
}

void TForm::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    outer_w_ = width;
    outer_h_ = height;
    client_w_set_ = client_h_set_ = false;
    ApplyGeometry();
}

int TForm::GetLeft() const { return window_->isVisible() ? window_->frameGeometry().x() : left_; }
int TForm::GetTop() const { return window_->isVisible() ? window_->frameGeometry().y() : top_; }
int TForm::GetWidth() const {
    const QMargins f = Frame();
    return window_->width() + f.left() + f.right();
}
int TForm::GetHeight() const {
    const QMargins f = Frame();
    return window_->height() + f.top() + f.bottom();
}
int TForm::GetClientWidth() const { return client_->width(); }
int TForm::GetClientHeight() const { return client_->height(); }

void TForm::SetClientWidth(int v) {
    client_w_ = v;
    client_w_set_ = true;
    ApplyGeometry();
}

void TForm::SetClientHeight(int v) {
    client_h_ = v;
    client_h_set_ = true;
    ApplyGeometry();
}

// ---- appearance ----

void TForm::SetCaption(const AnsiString& v) {
    caption_ = v;
    qtbridge::SetWindowTitle(window_, v);
}

void TForm::SetBorderStyle(TFormBorderStyle v) {
    border_style_ = v;
    ApplyFlags();
    ApplyGeometry();
}

void TForm::SetBorderIcons(TBorderIcons v) {
    border_icons_ = v;
    ApplyFlags();
}

qtbridge::WindowAllows TForm::Allows() const {
    qtbridge::WindowAllows a;
    const bool dialog_like = border_style_ == bsDialog || border_style_ == bsToolWindow || border_style_ == bsSizeToolWin;
    a.decorated = border_style_ != bsNone;
    a.resize = border_style_ == bsSizeable || border_style_ == bsSizeToolWin;
    a.system_menu = border_icons_.Contains(biSystemMenu);
    a.minimize = a.system_menu && !dialog_like && border_icons_.Contains(biMinimize);
    a.maximize = a.system_menu && !dialog_like && border_icons_.Contains(biMaximize) && border_style_ == bsSizeable;
    return a;
}

void TForm::ApplyFlags() {
    Qt::WindowFlags f = dialog_ ? Qt::Dialog : Qt::Window;
    if (border_style_ == bsToolWindow || border_style_ == bsSizeToolWin) f = Qt::Tool;
    if (border_style_ == bsNone) {
        f |= Qt::FramelessWindowHint;
    } else {
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (border_icons_.Contains(biSystemMenu)) {
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            const bool dialog_like = border_style_ == bsDialog || border_style_ == bsToolWindow ||
                                     border_style_ == bsSizeToolWin;
            if (!dialog_like && border_icons_.Contains(biMinimize)) f |= Qt::WindowMinimizeButtonHint;
            if (!dialog_like && border_icons_.Contains(biMaximize) && border_style_ == bsSizeable)
                f |= Qt::WindowMaximizeButtonHint;
            if (border_icons_.Contains(biHelp)) f |= Qt::WindowContextHelpButtonHint;
        }
    }
    if (window_->windowFlags() != f) {
        const bool was_visible = window_->isVisible();
        window_->setWindowFlags(f);
        if (was_visible) {
            PrepareNativeWindow();
            window_->show();
            return;
        }
    }
    if (window_->testAttribute(Qt::WA_WState_Created)) qtbridge::SetWindowAllows(window_, Allows());
}

void TForm::PrepareNativeWindow() {
    window_->winId();
    qtbridge::SetTransientFor(window_, dialog_ ? opener_.data() : nullptr);
    qtbridge::SetWindowAllows(window_, Allows());
    qtbridge::KeepTitleBlank(window_);
}

void TForm::ApplyColor() {
    QPalette p = client_->palette();
    p.setColor(QPalette::Window, qtbridge::ToQColor(GetColor()));
    client_->setPalette(p);
    client_->setAutoFillBackground(true);
}

void TForm::ApplyFont() {
    client_->setFont(Font->ToQFont());
    QPalette p = client_->palette();
    const QColor c = qtbridge::ToQColor(Font->Color);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Active, role, c);
        p.setColor(QPalette::Inactive, role, c);
    }
    client_->setPalette(p);
}

void TForm::SetMenu(TMainMenu* m) {
    if (m == menu_) return;
    if (menu_) menu_->Detach(this);
    menu_ = m;
    if (menu_) {
        if (!menu_bar_) {
            menu_bar_ = new QMenuBar(window_);
            menu_bar_->setNativeMenuBar(false);
            menu_bar_->installEventFilter(window_);
        }
        menu_->Attach(this);
        menu_bar_->show();
    } else if (menu_bar_) {
        menu_bar_->clear();
        menu_bar_->hide();
    }
    MenuChanged();
}

// F10: the menu bar takes the keyboard with its first command highlighted,
// as after Alt; F10 again gives the keyboard back to the control that had it.
bool TForm::ToggleMenuKeyboard() {
    if (!menu_bar_ || menu_bar_->isHidden() || menu_bar_->actions().isEmpty()) return false;
    if (menu_bar_->activeAction()) {
        menu_bar_->setActiveAction(nullptr);
        LeaveMenuKeyboard();
        return true;
    }
    QWidget* had = QApplication::focusWidget();
    focus_before_menu_ = had && had != menu_bar_ && had->window() == window_ ? had : nullptr;
    menu_bar_->setFocus(Qt::MenuBarFocusReason);
    menu_bar_->setActiveAction(menu_bar_->actions().first());
    return true;
}

void TForm::LeaveMenuKeyboard() {
    if (focus_before_menu_ && menu_bar_ && menu_bar_->hasFocus() && !menu_bar_->activeAction())
        focus_before_menu_->setFocus(Qt::MenuBarFocusReason);
    focus_before_menu_ = nullptr;
}

void TForm::MenuCommandChosen() {
    if (!menu_bar_) return;
    if (menu_bar_->activeAction()) menu_bar_->setActiveAction(nullptr);
    LeaveMenuKeyboard();
    menu_bar_->update();
}

void TForm::MenuChanged() {
    if (destroying_) return;
    if (menu_bar_ && menu_) menu_->Fill(menu_bar_);
    ApplyGeometry();
}

// ---- showing and closing ----

bool TForm::GetVisible() const { return window_->isVisible(); }

void TForm::SetVisible(bool v) {
    if (v)
        Show();
    else if (window_->isVisible())
        window_->hide();
}

void TForm::Show() {
    if (window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    // The native window is made before it shows, so that the window system
    // learns from the first whom a dialog belongs to (Wayland's xdg parent,
    // X11's WM_TRANSIENT_FOR).
    PrepareNativeWindow();
    if (qtbridge::OnX11()) {
        const auto frame = qtbridge::RequestFrameExtents(window_, kFrameAnswerMs);
        frame_from_manager_ = frame.has_value() && border_style_ != bsNone;
        if (frame_from_manager_) announced_frame_ = g_last_frame = Without(*frame, g_shadow);
    }
    shadow_ = g_shadow;
    shadow_known_at_show_ = !g_shadow.isNull();
    may_correct_frame_ = !frame_from_manager_;
    PlaceOnShow();
    ApplyGeometry();
    show_focus_ = true;
    window_->show();
    FrameMaybeChanged();
    window_->activateWindow();
}

void TForm::Activated() { Application->FormActivated(this); }

// A close request of the user (the close button, Alt+F4, a pager, Esc).
void TForm::CloseRequested() {
    if (OnCloseRequest) {
        bool can_close = true;
        OnCloseRequest(this, can_close);
        if (can_close) Close();
        return;
    }
    if (!border_icons_.Contains(biSystemMenu)) return;
    Close();
}

void TForm::Close() {
    if (modal_loop_) {
        SetModalResult(mrCancel);
        return;
    }
    if (Application->MainForm() == this) {
        window_->hide();
        Application->Terminate();
        return;
    }
    window_->hide();
}

void TForm::SetModalResult(TModalResult v) {
    modal_result_ = v;
    if (modal_loop_ && v != mrNone) modal_loop_->exit(0);
}

TModalResult TForm::ShowModal() {
    if (window_->isVisible() || modal_loop_) throw Exception("Cannot make a visible window modal");
    QPointer<QWidget> previous = QApplication::activeWindow();
    // A modal form is a dialog for the window that opened it.
    opener_ = previous;
    if (!opener_)
        if (auto* owner = dynamic_cast<TForm*>(Owner()); owner && owner->window_->isVisible()) opener_ = owner->window_;
    if (!opener_)
        if (TForm* main = Application->MainForm(); main && main != this && main->window_->isVisible())
            opener_ = main->window_;
    dialog_ = true;
    ApplyFlags();
    modal_result_ = mrNone;
    window_->setWindowModality(Qt::ApplicationModal);
    static const bool watching = [] {
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, &KeepModalInFront);
        return true;
    }();
    (void)watching;
    g_modal_windows.emplace_back(window_);
    Show();
    QEventLoop loop;
    modal_loop_ = &loop;
    if (Application->OnModalShow)
        QTimer::singleShot(0, window_, [this] {
            if (modal_loop_ && Application->OnModalShow) Application->Dispatch([this] { Application->OnModalShow(this); });
        });
    if (modal_result_ == mrNone && !Application->Terminated()) {
        Application->loops_.push_back(&loop);
        loop.exec(QEventLoop::DialogExec);
        Application->loops_.pop_back();
    }
    modal_loop_ = nullptr;
    std::erase_if(g_modal_windows, [this](const QPointer<QWidget>& w) { return !w || w == window_; });
    window_->hide();
    window_->setWindowModality(Qt::NonModal);
    if (previous && previous->isVisible()) previous->activateWindow();
    return modal_result_ == mrNone ? mrCancel : modal_result_;
}
