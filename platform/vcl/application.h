#pragma once
// TApplication: the one application object, `Application`.
//
// It starts Qt, creates the forms, runs the message loop and shows every
// message box and error. Every event handler that Qt calls runs inside
// Dispatch, which catches whatever escapes the handler and shows it with the
// default error display (HandleException); the loop then goes on. No exception
// crosses Qt's event loop.
//
// Test hooks: when Presenter is set, every message box and error display goes
// to it instead of the screen, and its result is the button pressed; when
// OnModalShow is set, it is called (inside Dispatch) once a form shown with
// ShowModal is on screen and its modal loop runs, so that a test can act on the
// dialog and close it.
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/ansi_string.h"
#include "platform/rtl/exception.h"
#include "platform/vcl/component.h"

class QApplication;
class QDialog;
class QEventLoop;
class QMessageBox;
class TForm;

// Message box flags (buttons | icon) and results, with their usual values.
enum : int {
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_ABORTRETRYIGNORE = 0x02,
    MB_YESNOCANCEL = 0x03,
    MB_YESNO = 0x04,
    MB_RETRYCANCEL = 0x05,
    MB_ICONHAND = 0x10,
    MB_ICONSTOP = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// What a message box or the error display is asked to show. Text and Caption
// are UTF-8, as they appear on screen.
enum class TMessageKind { Message, Error };
struct TMessageRequest {
    std::string Text;
    std::string Caption;
    int Flags = 0;
    TMessageKind Kind = TMessageKind::Message;
};

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Starts Qt when no QApplication exists yet (the program's own name as its
    // only argument: the command line is not read) and sets the window icon
    // from the resource ":/pdxscribe/pdxscribe.png" when it is present.
    void Initialize();

    // Creates a form owned by the application and stores it in `reference`.
    // The first form created becomes the main form. When the constructor
    // throws, reference stays as it was and the exception goes on.
    template <class F>
    void CreateForm(F*& reference) {
        F* form = new F(this);
        reference = form;
        FormCreated(form);
    }

    // Shows the main form and processes events until Terminate is called or
    // the main form is closed. Returns at once when Terminate came first or
    // there is no main form. Terminated is false again once Run returns.
    void Run();
    // Ends every modal loop and the message loop.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Handles the events that are waiting, then returns.
    void ProcessMessages();

    TForm* MainForm() const { return main_form_; }
    // The form that was last the active window, or null.
    TForm* ActiveForm() const { return active_form_; }
    // The application's title: the platform's default, the program's name.
    AnsiString Title() const;

    // A modal message box; returns the button pressed (IDOK ...). Flags 0 is
    // one OK button and no icon. An empty caption leaves the title bar blank.
    // Text and caption are in the ANSI code page.
    int MessageBox(const AnsiString& text, const AnsiString& caption, int flags);
    // The same box for a text already in UTF-8, such as an Exception's Message.
    int MessageBoxUtf8(const std::string& text, const std::string& caption, int flags);
    // The error display: E.Message (UTF-8) in a box with the error icon and the
    // application's title.
    void ShowException(const Exception& E);
    // The default error display for the exception being handled (call it in a
    // catch block): an Exception shows its Message, another std::exception its
    // what(), anything else an empty message.
    void HandleException();
    // Runs handler; whatever escapes it goes to HandleException.
    void Dispatch(const std::function<void()>& handler) noexcept;

    // Builds (does not show) the real message box for these arguments.
    std::unique_ptr<QMessageBox> CreateMessageBox(const TMessageRequest& request) const;

    std::function<int(const TMessageRequest&)> Presenter;
    std::function<void(TForm*)> OnModalShow;

private:
    friend class TForm;
    void FormCreated(TForm* form);
    void FormActivated(TForm* form);
    void FormDestroyed(TForm* form);
    int Present(const TMessageRequest& request);
    // The loops and real message boxes running now, innermost last: Terminate
    // ends them all (Qt's own quit would also stop loops started later).
    std::vector<QEventLoop*> loops_;
    std::vector<QDialog*> boxes_;

    std::unique_ptr<QApplication> own_app_;
    TForm* main_form_ = nullptr;
    TForm* active_form_ = nullptr;
    bool terminated_ = false;
};

extern TApplication* Application;
