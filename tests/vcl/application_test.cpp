// The application object: the error display, message boxes, the message loop
// and modal shows.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "platform/vcl/all.h"
#include "support.h"

namespace {

// One kind of thrown value with the text the error box must show; the int carries no text, so an
// empty one is expected.
struct Thrower {
    const char* name;
    std::function<void()> raise;
    const char* message;
};

// A main form with one button whose handler throws, and one that ends the run.
class LoopForm : public TForm {
public:
    // Both buttons are owned by the form and go with it. The failing one gets its handler from the
    // test, because what it throws changes with the case.
    explicit LoopForm(TComponent* owner) : TForm(owner) {
        Caption = "loop";
        SetBounds(0, 0, 300, 200);
        failing = new TButton(this);
        failing->Parent = this;
        failing->SetBounds(10, 10, 100, 25);
        ending = new TButton(this);
        ending->Parent = this;
        ending->SetBounds(10, 50, 100, 25);
        ending->OnClick = [this](TObject*) {
            ++ended;
            Application->Terminate();
        };
    }
    TButton* failing;
    TButton* ending;
    int ended = 0;
};

}  // namespace

TEST(Dispatch, AnExceptionFromAHandlerIsShownAndTheLoopGoesOn) {
    // The cases cover the library's own exception, a standard one and a value that is no exception
    // class, so the dispatcher needs a handler for each of these kinds.
    const Thrower cases[] = {
        {"Exception", [] { throw Exception("Table CONFIG.db not found"); }, "Table CONFIG.db not found"},
        {"std::exception", [] { throw std::runtime_error("bad thing"); }, "bad thing"},
        {"int", [] { throw 42; }, ""},
    };
    for (const Thrower& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPresenter presenter;
        LoopForm* form = nullptr;
        // CreateForm builds the form of the pointer's type and stores it in the pointer. With no
        // main form present, this one becomes the main form.
        Application->CreateForm(form);
        ASSERT_EQ(Application->MainForm(), form);
        int after = 0;
        form->failing->OnClick = [&](TObject*) {
            c.raise();
            ++after;  // the rest of the handler does not run
        };
        // The clicks are queued and happen once Run turns the event loop. The failing button must
        // come first: the second click then proves that the loop outlived the exception, and it
        // also ends the run.
        QTimer::singleShot(0, [form] {
            QTest::mouseClick(form->failing->Widget(), Qt::LeftButton);
            QTest::mouseClick(form->ending->Widget(), Qt::LeftButton);
        });
        Application->Run();
        EXPECT_EQ(after, 0);
        EXPECT_EQ(form->ended, 1);
        // One box and no second one: the exception is reported once, and the ending click adds
        // nothing.
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(presenter.shown[0].Kind, TMessageKind::Error);
        EXPECT_EQ(presenter.shown[0].Text, c.message);
        EXPECT_EQ(presenter.shown[0].Caption, Application->Title());
        EXPECT_EQ(presenter.shown[0].Flags, MB_OK | MB_ICONSTOP);
        // Deleting the form also clears MainForm, without which the form of the next case would
        // not become the main form.
        delete form;
        EXPECT_EQ(Application->MainForm(), nullptr);
    }
}

TEST(Dispatch, ATitleOfItsOwnIsNotSet) {
    // The platform default: the program's name.
    EXPECT_EQ(Application->Title(), "vcl_test");
}

TEST(MessageBox, ThePresenterSeesTextCaptionAndFlagsAndAnswers) {
    RecordingPresenter presenter;
    // The presenter stands in for the box, so no window opens and this value is what MessageBox
    // returns.
    presenter.answer = IDNO;
    EXPECT_EQ(Application->MessageBox("\n\nCommands copied to clipboard\n\n", "", 0), IDNO);
    ASSERT_EQ(presenter.shown.size(), 1u);
    // The line breaks around the text are part of it and must arrive untrimmed.
    EXPECT_EQ(presenter.shown[0].Text, "\n\nCommands copied to clipboard\n\n");
    EXPECT_EQ(presenter.shown[0].Caption, "");
    EXPECT_EQ(presenter.shown[0].Flags, 0);
    EXPECT_EQ(presenter.shown[0].Kind, TMessageKind::Message);
}

TEST(MessageBox, FlagsZeroIsOneOkButtonWithoutIconAndABlankTitle) {
    // A presenter left over from another test would take the message, and no Qt box would open for
    // the timer to look at.
    ASSERT_FALSE(Application->Presenter);
    // The starting values differ from the expected ones, such as Warning against NoIcon and 0
    // against 1 button, so a value that was not read cannot pass.
    struct Seen {
        bool found = false;
        int buttons = 0;
        bool ok = false;
        QMessageBox::Icon icon = QMessageBox::Warning;
        QString title = "unset", text;
    } seen;
    // MessageBox blocks until the box closes, so the box is examined from a timer that fires
    // inside its event loop. The values are copied out, and the click on its button then lets
    // MessageBox return.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen.found = true;
        seen.buttons = static_cast<int>(box->buttons().size());
        seen.ok = box->button(QMessageBox::Ok) != nullptr;
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    });
    // If the box was not found, close it so that the test cannot hang.
    QTimer::singleShot(2000, [] {
        // Rejecting the box ends its loop, so the test gets as far as the check of seen.found and
        // fails there instead of waiting for ever.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->reject();
    });
    const int result = Application->MessageBox("\n\nCommands copied to clipboard\n\n", "", 0);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(seen.ok);
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.title, QString());
    EXPECT_EQ(seen.text, QStringLiteral("\n\nCommands copied to clipboard\n\n"));
}

TEST(MessageBox, FlagsChooseButtonsAndIcon) {
    const struct {
        int flags;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
    } cases[] = {
        {MB_OK, QMessageBox::Ok, QMessageBox::NoIcon},
        {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Question},
        {MB_YESNO | MB_ICONWARNING, QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning},
        {MB_YESNOCANCEL | MB_ICONINFORMATION, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Information},
        {MB_OK | MB_ICONSTOP, QMessageBox::Ok, QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // The box is built but not run, so its properties can be read without a modal loop or a
        // timer.
        auto box = Application->CreateMessageBox({"text", "caption", c.flags, TMessageKind::Message});
        EXPECT_EQ(box->standardButtons(), c.buttons);
        EXPECT_EQ(box->icon(), c.icon);
        // A desktop style may put pictures on the standard buttons; here they must carry text
        // alone.
        for (QAbstractButton* b : box->buttons()) EXPECT_TRUE(b->icon().isNull()) << b->text().toStdString();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("caption"));
    }
}

TEST(ModalShow, TheHookActsOnTheDialogAndTheResultComesBack) {
    RecordingPresenter presenter;
    TForm dialog(nullptr);
    auto* ok = new TButton(&dialog);
    ok->Parent = &dialog;
    // Setting ModalResult is what ends ShowModal, and the value set becomes its return value.
    ok->OnClick = [&](TObject*) { dialog.ModalResult = mrOk; };
    int hooked = 0;
    // The hook runs inside ShowModal when the dialog is already visible and modal, so a click from
    // here takes the same way as the user's.
    Application->OnModalShow = [&](TForm* shown) {
        ++hooked;
        EXPECT_EQ(shown, &dialog);
        EXPECT_TRUE(shown->Visible);
        EXPECT_TRUE(shown->Modal());
        QTest::mouseClick(ok->Widget(), Qt::LeftButton);
    };
    EXPECT_EQ(dialog.ShowModal(), mrOk);
    EXPECT_FALSE(dialog.Visible);

    // Replaces the first hook, which is why hooked stays 1. The same dialog is shown a second time
    // and closed without a result of its own, which counts as mrCancel, not as the mrOk of the
    // first show.
    Application->OnModalShow = [](TForm* shown) { shown->Close(); };
    EXPECT_EQ(dialog.ShowModal(), mrCancel);
    EXPECT_EQ(hooked, 1);

    dialog.Show();
    // A form that is already visible cannot be shown modally. The exception goes to the caller and
    // not to the error display, so the presenter stays empty.
    EXPECT_THROW(dialog.ShowModal(), Exception);
    EXPECT_TRUE(presenter.shown.empty());
}

TEST(Run, TerminateFromAModalDialogEndsBothLoops) {
    RecordingPresenter presenter;
    TForm* main = nullptr;
    Application->CreateForm(main);
    int shows = 0;
    // A start value that differs from mrCancel, so the check below shows that ShowModal really
    // returned.
    TModalResult result = -1;
    // Run shows the main form, which activates it; the dialog then opens from this handler, and
    // its loop runs inside the main one. Terminate has to end the inner loop first, so that the
    // handler can return.
    main->OnActivate = [&](TObject*) {
        // Without this return, the activation that follows the closed dialog would open another
        // one. Whether that activation comes is left open, hence the check for at least one.
        if (shows++ > 0) return;  // activated again when the dialog has gone
        TForm dialog(main);
        result = dialog.ShowModal();
    };
    Application->OnModalShow = [](TForm*) { Application->Terminate(); };
    Application->Run();
    EXPECT_GE(shows, 1);
    EXPECT_EQ(result, mrCancel);
    EXPECT_TRUE(presenter.shown.empty());
    delete main;
}

TEST(Run, ClosingTheMainFormEndsTheRun) {
    TForm* main = nullptr;
    TForm* second = nullptr;
    // The order matters: the form created first becomes the main form, and Run shows that one
    // while the second stays hidden.
    Application->CreateForm(main);
    Application->CreateForm(second);
    EXPECT_EQ(Application->MainForm(), main);
    EXPECT_FALSE(second->Visible);
    QTimer::singleShot(0, [main] {
        EXPECT_TRUE(main->Visible);
        // Closing goes through the Qt widget, so the form must notice the window's own close
        // event; no call to Terminate helps here.
        main->Widget()->close();  // the title bar's close button
    });
    Application->Run();
    EXPECT_FALSE(main->Visible);
    delete second;
    delete main;
}

TEST(Run, ReturnsAtOnceWhenTerminatedBeforehand) {
    TForm* main = nullptr;
    Application->CreateForm(main);
    // No loop is running yet, so the request has to be remembered until Run, which then returns
    // without showing the form.
    Application->Terminate();
    Application->Run();
    EXPECT_FALSE(main->Visible);
    delete main;
}

TEST(Application, HasTheProgramIcon) { EXPECT_FALSE(QApplication::windowIcon().isNull()); }
