#include "platform/vcl/application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QMessageBox>
#include <cerrno>
#include <csignal>

#include "platform/rtl/printable.h"
#include "platform/vcl/desktop_style.h"
#include "platform/vcl/form.h"
#include "platform/rtl/codepage.h"
#include "platform/vcl/qt_text.h"
#include "platform/vcl/window_manager.h"
#include "platform/vcl/window_title.h"

namespace {

TApplication& TheApplication() {
    // Never destroyed: at the end of the process the forms and Qt are left to
    // the operating system, so that no widget outlives Qt's own statics.
    static TApplication* app = new TApplication;
    return *app;
}

struct ButtonId {
    QMessageBox::StandardButton button;
    int id;
};
constexpr ButtonId kButtonIds[] = {
    {QMessageBox::Ok, IDOK},         {QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Abort, IDABORT},
    {QMessageBox::Retry, IDRETRY},   {QMessageBox::Ignore, IDIGNORE}, {QMessageBox::Yes, IDYES},
    {QMessageBox::No, IDNO},
};

}  // namespace

TApplication* Application = &TheApplication();

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
    DestroyComponents();
    own_app_.reset();
}

void TApplication::Initialize() {
    // Under a file size limit a write then fails (EFBIG) and the error is shown, instead of the
    // program being killed in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!QApplication::instance()) {
        static int argc = 1;
        static char* argv[] = {program_invocation_name, nullptr};
        own_app_ = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setQuitOnLastWindowClosed(false);
    qtbridge::UseDesktopStyle();
    const QIcon icon(QStringLiteral(":/pdxscribe/pdxscribe.png"));
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

void TApplication::FormCreated(TForm* form) {
    if (!main_form_) main_form_ = form;
}

void TApplication::FormActivated(TForm* form) {
    if (active_form_ == form) return;
    active_form_ = form;
    if (form->OnActivate) form->OnActivate(form);
}

void TApplication::FormDestroyed(TForm* form) {
    if (main_form_ == form) main_form_ = nullptr;
    if (active_form_ == form) active_form_ = nullptr;
}

void TApplication::Run() {
    if (!terminated_ && main_form_ && QApplication::instance()) {
        main_form_->Show();
        if (!terminated_) {
            QEventLoop loop;
            loops_.push_back(&loop);
            loop.exec();
            loops_.pop_back();
        }
    }
    terminated_ = false;
}

void TApplication::Terminate() {
    terminated_ = true;
    for (QEventLoop* loop : loops_) loop->exit(0);
    for (QDialog* box : boxes_) box->reject();
}

void TApplication::ProcessMessages() {
    if (QApplication::instance()) QApplication::processEvents();
}

AnsiString TApplication::Title() const {
    return QApplication::instance() ? qtbridge::FromQt(QApplication::applicationName()) : AnsiString();
}

int TApplication::MessageBox(const AnsiString& text, const AnsiString& caption, int flags) {
    return Present({rtl::shown(text), rtl::shown(caption), flags, TMessageKind::Message});
}

int TApplication::MessageBoxUtf8(const std::string& text, const std::string& caption, int flags) {
    return Present({rtl::escape_controls(text, true), caption, flags, TMessageKind::Message});
}

void TApplication::ShowException(const Exception& E) {
    const std::string title = QApplication::instance() ? QApplication::applicationName().toStdString() : std::string();
    // A NUL or another control character in a name inside the message is shown, not obeyed.
    Present({rtl::escape_controls(E.Message, true), title, MB_OK | MB_ICONSTOP, TMessageKind::Error});
}

void TApplication::HandleException() {
    if (!std::current_exception()) return;
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(e.what()));
    } catch (...) {
        ShowException(Exception(""));
    }
}

void TApplication::Dispatch(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        try {
            HandleException();
        } catch (...) {
            // The error display itself failed; there is nobody left to tell.
        }
    }
}

std::unique_ptr<QMessageBox> TApplication::CreateMessageBox(const TMessageRequest& request) const {
    auto box = std::make_unique<QMessageBox>();
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(request.Text));
    switch (request.Flags & 0xF0) {
        case MB_ICONSTOP: box->setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box->setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box->setIcon(QMessageBox::Information); break;
        default: box->setIcon(QMessageBox::NoIcon); break;
    }
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton escape = QMessageBox::NoButton;
    switch (request.Flags & 0x0F) {
        case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
        case MB_ABORTRETRYIGNORE: buttons = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore; break;
        case MB_YESNOCANCEL: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
        case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
        case MB_RETRYCANCEL: buttons = QMessageBox::Retry | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
        default: buttons = QMessageBox::Ok; escape = QMessageBox::Ok; break;
    }
    box->setStandardButtons(buttons);
    // The buttons carry their text alone, whatever icons the style offers.
    for (QAbstractButton* b : box->buttons()) b->setIcon(QIcon());
    if (escape != QMessageBox::NoButton) box->setEscapeButton(escape);
    box->setWindowModality(Qt::ApplicationModal);
    qtbridge::SetWindowTitle(box.get(), QString::fromStdString(request.Caption));
    return box;
}

int TApplication::Present(const TMessageRequest& request) {
    if (Presenter) return Presenter(request);
    auto box = CreateMessageBox(request);
    // The box belongs to the window it is shown over: the innermost modal
    // window (a dialog, or another box), else the active window, else the
    // form that was active last, else the main form. A drop-down list that
    // is closing is never it: the box would go with the list.
    QWidget* opener = QApplication::activeModalWidget();
    if (!opener || !opener->isVisible()) opener = QApplication::activeWindow();
    if (opener && opener->windowType() == Qt::Popup)
        opener = opener->parentWidget() ? opener->parentWidget()->window() : nullptr;
    if (!opener && active_form_ && active_form_->Visible) opener = active_form_->Widget();
    if (!opener && main_form_ && main_form_->Visible) opener = main_form_->Widget();
    // On every platform: Wayland's xdg parent keeps the box over its dialog
    // and lets the compositor give it the keyboard.
    qtbridge::SetTransientFor(box.get(), opener);
    if (qtbridge::OnX11()) {
        // A close button and a move, nothing to minimise, maximise or resize.
        qtbridge::WindowAllows allows;
        allows.resize = allows.minimize = allows.maximize = false;
        qtbridge::SetWindowAllows(box.get(), allows);
    }
    qtbridge::KeepTitleBlank(box.get());
    boxes_.push_back(box.get());
    box->exec();
    boxes_.pop_back();
    QAbstractButton* clicked = box->clickedButton();
    const auto pressed = clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
    for (const ButtonId& b : kButtonIds)
        if (b.button == pressed) return b.id;
    return (request.Flags & 0x0F) == MB_OK ? IDOK : IDCANCEL;
}
