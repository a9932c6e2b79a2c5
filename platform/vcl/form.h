#pragma once
// TForm: a top-level window.
//
// Width and Height are the outer size, frame, title bar and menu bar
// included (not a shadow or other invisible part of the frame that the window
// manager names); ClientWidth and ClientHeight the area below the menu bar where the
// controls lie. On X11 the form asks the window manager for the frame it will
// get before it shows, so that the first frame on screen has the right outer
// size and place; where no window manager answers, the frame of the last form
// shown is the guess, and a wrong guess is corrected once when the real frame
// is known. Later changes of the frame (maximising, restoring) are left to the
// window manager.
//
// Position poScreenCenter and poDesktopCenter centre the outer frame on the
// primary screen or on the whole desktop each time the form is shown;
// poDesigned keeps Left and Top.
//
// Keyboard: Alt alone or F10 moves the keyboard into the menu bar with its
// first command highlighted; the arrows move the highlight, Enter runs the
// command, Esc (or F10 again) leaves the menu bar.
//
// OnActivate runs each time the form becomes the application's active form:
// when it is shown, and when it is activated again after another form was.
// A message box over the form does not count as another form.
//
// Closing: Close ends a modal show with mrCancel, ends the application when
// the form is the main form, and hides any other form. A close request of the
// user (the title bar's close button, Alt+F4, a pager, and Esc on a form shown
// modally) goes to OnCloseRequest when it is set, which closes the form unless
// it clears CanClose; without it the request counts only for a form whose
// BorderIcons give it a close button (biSystemMenu). Close called by the
// program itself asks nobody.
//
// What the window manager is told: the title-bar buttons and functions that
// BorderStyle and BorderIcons give (Motif hints), a fixed size (equal minimum
// and maximum) for the fixed border styles, and for a form shown modally the
// dialog window type and the window that opened it (WM_TRANSIENT_FOR).
#include <QPointer>
#include <functional>

#include "platform/vcl/control.h"
#include "platform/vcl/small_set.h"
#include "platform/vcl/window_manager.h"

class QEventLoop;
class QMenuBar;
class TMainMenu;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSmallSet<TBorderIcon>;
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};

// The smallest outer size a sizeable form can be given (0: no limit); the
// window manager is told, so the user cannot make it smaller either.
class TSizeConstraints {
public:
    explicit TSizeConstraints(std::function<void()> changed)
        : MinWidth([this] { return min_w_; }, [this](const int& v) { min_w_ = v; changed_(); }),
          MinHeight([this] { return min_h_; }, [this](const int& v) { min_h_ = v; changed_(); }),
          changed_(std::move(changed)) {}
    TProperty<int> MinWidth, MinHeight;

private:
    int min_w_ = 0, min_h_ = 0;
    std::function<void()> changed_;
};

using TCloseRequestEvent = std::function<void(TObject* Sender, bool& CanClose)>;

using TModalResult = int;
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    TProperty<AnsiString> Caption;
    TProperty<TFormBorderStyle> BorderStyle;
    TProperty<TBorderIcons> BorderIcons;
    TProperty<TPosition> Position;
    TProperty<int> ClientWidth, ClientHeight;
    TProperty<TMainMenu*> Menu;
    TProperty<TModalResult> ModalResult;
    TSizeConstraints Constraints;
    TNotifyEvent OnActivate;
    TCloseRequestEvent OnCloseRequest;

    void SetBounds(int left, int top, int width, int height) override;

    // Shows the form and runs a nested loop until ModalResult is set, the form
    // is closed or the application terminates; the form is then hidden and
    // the modal result returned. Throws Exception when the form is visible.
    TModalResult ShowModal();
    void Show();
    void Close();
    bool Modal() const { return modal_loop_ != nullptr; }

    QWidget* ClientWidget() const override;
    QMenuBar* MenuBar() const { return menu_bar_; }
    // Called by the menu when its items change.
    void MenuChanged();
    // Called by the menu before one of its commands runs: the bar's highlight
    // goes, and the keyboard goes back to the control that had it, so that
    // nothing stays highlighted while the command's dialog is open.
    void MenuCommandChosen();

protected:
    int GetLeft() const override;
    int GetTop() const override;
    int GetWidth() const override;
    int GetHeight() const override;
    bool GetVisible() const override;
    void SetVisible(bool v) override;
    void ApplyColor() override;
    void ApplyFont() override;
    QSize Growth() const override;

private:
    class Window;
    friend class Window;
    friend class TApplication;

    AnsiString GetCaption() const { return caption_; }
    void SetCaption(const AnsiString& v);
    TFormBorderStyle GetBorderStyle() const { return border_style_; }
    void SetBorderStyle(TFormBorderStyle v);
    TBorderIcons GetBorderIcons() const { return border_icons_; }
    void SetBorderIcons(TBorderIcons v);
    TPosition GetPosition() const { return position_; }
    void SetPosition(TPosition v) { position_ = v; }
    int GetClientWidth() const;
    void SetClientWidth(int v);
    int GetClientHeight() const;
    void SetClientHeight(int v);
    TMainMenu* GetMenu() const { return menu_; }
    void SetMenu(TMainMenu* m);
    TModalResult GetModalResult() const { return modal_result_; }
    void SetModalResult(TModalResult v);

    QMargins Frame() const;
    QMargins ShownFrame() const;
    int MenuHeight(int width) const;
    void ApplyGeometry();
    void ApplyFlags();
    void ApplyMinimumSize(const QMargins& frame);
    qtbridge::WindowAllows Allows() const;
    void PrepareNativeWindow();
    bool ToggleMenuKeyboard();
    void LeaveMenuKeyboard();
    void PlaceOnShow();
    void FrameMaybeChanged();
    void Activated();
    void CloseRequested();
    void LayoutChildren();

    Window* window_;
    QWidget* client_;
    QMenuBar* menu_bar_ = nullptr;
    TMainMenu* menu_ = nullptr;
    AnsiString caption_;
    TFormBorderStyle border_style_ = bsSizeable;
    TBorderIcons border_icons_;
    TPosition position_ = poDesigned;
    // The rectangle as set: outer frame position and size, or client size.
    int left_ = 0, top_ = 0, outer_w_ = 320, outer_h_ = 240;
    int client_w_ = 0, client_h_ = 0;
    bool client_w_set_ = false, client_h_set_ = false;
    QMargins assumed_frame_;
    // The frame the window manager said it would give, before showing.
    QMargins announced_frame_;
    bool frame_from_manager_ = false;
    // One correction of a guessed frame is allowed after each showing.
    bool may_correct_frame_ = false;
    // The invisible part of the manager's frame (a shadow), and whether the
    // form was placed knowing it.
    QMargins shadow_;
    bool shadow_known_at_show_ = false;
    // Shown modally: a dialog window, transient for opener_.
    bool dialog_ = false;
    QPointer<QWidget> opener_;
    // The control that had the keyboard before F10 moved it to the menu bar.
    QPointer<QWidget> focus_before_menu_;
    // Shown and not yet active: on activation the focus is shown.
    bool show_focus_ = false;
    TModalResult modal_result_ = mrNone;
    QEventLoop* modal_loop_ = nullptr;
    bool destroying_ = false;
};
