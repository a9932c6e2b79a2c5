// Forms: outer and client size, centring, borders, activation, the menu bar
// and the tab order.
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "platform/vcl/all.h"
#include "support.h"

namespace {

// Drives forms through Qt and checks geometry, window buttons, activation, menus, focus order,
// ownership and modal closing. A typical test builds a form, lets ShowAndSettle process the
// pending events and compares the form's properties with the Qt widget behind it. FrameOf reads
// the margins from the native window handle, so it is used after the form has been shown. The
// modal tests act from Application->OnModalShow, because ShowModal does not return until the
// dialog has closed.
QMargins FrameOf(TForm& form) { return form.Widget()->windowHandle()->frameMargins(); }

// Frame margins and activation arrive as events, so the loop runs for 20 ms before a test looks at
// them.
void ShowAndSettle(TForm& form) {
    form.Show();
    QTest::qWait(20);
}

}  // namespace

TEST(FormGeometry, OuterSizeIncludesFrameAndMenuBarAndIsCentredOnTheDesktop) {
    TForm form(nullptr);
    auto* menu = new TMainMenu(&form);
    auto* exit = new TMenuItem(&form);
    exit->Caption = "Exit";
    menu->Items->Add(exit);
    form.Menu = menu;
    form.Position = poDesktopCenter;
    // The position 224, 250 is there to be overridden by the centring; the size is the outer one
    // and must survive.
    form.SetBounds(224, 250, 546, 295);
    ShowAndSettle(form);

    const QMargins f = FrameOf(form);
    const QRect outer = form.Widget()->frameGeometry();
    EXPECT_EQ(outer.size(), QSize(546, 295));
    EXPECT_EQ(form.Width, 546);
    EXPECT_EQ(form.Height, 295);
    const int menu_h = form.MenuBar()->height();
    EXPECT_GT(menu_h, 10);
    EXPECT_EQ(form.ClientWidth, 546 - f.left() - f.right());
    // The menu bar takes its height from the client area, not from the outer size.
    EXPECT_EQ(form.ClientHeight, 295 - f.top() - f.bottom() - menu_h);

    const QRect desk = QGuiApplication::primaryScreen()->virtualGeometry();
    // On an 800 by 600 desktop at 0, 0 this gives left (800 - 546) / 2 = 127 and top (600 - 295) /
    // 2 = 152, rounded down.
    EXPECT_EQ(outer.left(), desk.left() + (desk.width() - 546) / 2);
    EXPECT_EQ(outer.top(), desk.top() + (desk.height() - 295) / 2);
    EXPECT_EQ(form.Left, outer.left());
}

TEST(FormGeometry, ClientSizeIsKeptAndTheFixedBorderHasNoButtons) {
    TForm form(nullptr);
    form.BorderStyle = bsSingle;
    form.BorderIcons = TBorderIcons();
    form.Position = poScreenCenter;
    // The opposite direction to the test above: the client size is given and the outer size has to
    // grow around it.
    form.ClientWidth = 753;
    form.ClientHeight = 305;
    ShowAndSettle(form);

    EXPECT_EQ(form.ClientWidth, 753);
    EXPECT_EQ(form.ClientHeight, 305);
    const QMargins f = FrameOf(form);
    EXPECT_EQ(form.Width, 753 + f.left() + f.right());
    const QWidget* w = form.Widget();
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    const Qt::WindowFlags flags = w->windowFlags();
    for (Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint,
                                Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        EXPECT_FALSE(flags.testFlag(hint)) << hint;
    EXPECT_TRUE(w->windowTitle().isEmpty());

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w->frameGeometry().center().x(), screen.center().x());
}

TEST(FormGeometry, TheSizeableBorderHasTheStandardButtons) {
    TForm form(nullptr);
    // BorderStyle and BorderIcons are left untouched, so these are the flags of a default form.
    const Qt::WindowFlags flags = form.Widget()->windowFlags();
    for (Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint,
                                Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        EXPECT_TRUE(flags.testFlag(hint)) << hint;
}

TEST(FormActivation, RunsWhenTheFormBecomesTheActiveFormNotAfterAMessageBox) {
    TForm a(nullptr), b(nullptr);
    int a_count = 0, b_count = 0;
    a.OnActivate = [&](TObject* sender) {
        EXPECT_EQ(sender, &a);
        ++a_count;
    };
    b.OnActivate = [&](TObject*) { ++b_count; };
    ShowAndSettle(a);
    EXPECT_EQ(a_count, 1);
    EXPECT_EQ(Application->ActiveForm(), &a);

    // A real message box over the form, closed by a timer.
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    // Blocks until the box is closed, so the timer that accepts it has to be queued beforehand; it
    // fires inside the box's own event loop.
    Application->MessageBox("over a", "", 0);
    QTest::qWait(20);
    // The form was active before the box and is active after it, so no second activation counts.
    EXPECT_EQ(a_count, 1);

    ShowAndSettle(b);
    EXPECT_EQ(b_count, 1);
    a.Show();  // brings it to the front again
    QTest::qWait(20);
    // The active form went from a to b and back, which is a real change, unlike the return from
    // the box.
    EXPECT_EQ(a_count, 2);
}

TEST(FormMenu, TopLevelCommandsActOnClickInTheirOrder) {
    // Has to exist before the clicks: it records the error that the third item raises, where a
    // real message box would wait for an answer.
    RecordingPresenter presenter;
    TForm form(nullptr);
    auto* menu = new TMainMenu(&form);
    std::vector<AnsiString> clicked;
    std::vector<TMenuItem*> items;
    for (const char* caption : {"Exit", "Create Statements", "Configuration"}) {
        auto* item = new TMenuItem(&form);
        item->Caption = caption;
        // The item is captured by value, because the loop variable is gone by the time of the
        // click.
        item->OnClick = [&clicked, item](TObject* sender) {
            EXPECT_EQ(sender, item);
            clicked.push_back(item->Caption);
        };
        menu->Items->Add(item);
        items.push_back(item);
    }
    // Replaces the recording handler, so "Configuration" never reaches clicked and two entries are
    // expected from three clicks.
    items[2]->OnClick = [](TObject*) { throw Exception("no configuration"); };
    form.Menu = menu;
    form.SetBounds(0, 0, 546, 295);
    ShowAndSettle(form);

    QMenuBar* bar = form.MenuBar();
    // Starts below zero so that a first item at x = 0 still passes; after that x has to rise
    // strictly.
    int last_x = -1;
    for (TMenuItem* item : items) {
        const QRect r = bar->actionGeometry(item->Action());
        EXPECT_GT(r.x(), last_x);
        last_x = r.x();
        QTest::mouseClick(bar, Qt::LeftButton, {}, r.center());
    }
    EXPECT_EQ(clicked, (std::vector<AnsiString>{"Exit", "Create Statements"}));
    // Stops the test here if nothing was recorded, since the next line reads element 0.
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].Text, "no configuration");
    // The menu still works after the error.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(items[0]->Action()).center());
    EXPECT_EQ(clicked.size(), 3u);
}

TEST(FormChildren, TabOrderPlacesAndShiftsSiblings) {
    TForm form(nullptr);
    std::vector<TButton*> b;
    for (int i = 0; i < 4; ++i) {
        b.push_back(new TButton(&form));
        b.back()->Parent = &form;
    }
    // Gives the TabOrder of each button by creation index, not the buttons in tab sequence.
    auto order = [&] {
        std::vector<int> o;
        for (TButton* x : b) o.push_back(x->TabOrder);
        return o;
    };
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3}));
    b[3]->TabOrder = 0;
    // The last button moved to the front, so the sequence is b[3], b[0], b[1], b[2] and the others
    // went up by one.
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 0}));
    b[3]->TabOrder = 2;
    // Taking b[3] out and putting it back at position 2 gives b[0], b[1], b[3], b[2]. Read by
    // creation index that is 0, 1, 3, 2.
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 3, 2}));
    // The Tab key follows it.
    ShowAndSettle(form);
    b[0]->SetFocus();
    QWidget* w = b[0]->Widget();
    std::vector<QWidget*> chain;
    for (int i = 0; i < 3; ++i) {
        // Qt's focus chain also holds widgets that take no focus, so these are stepped over before
        // a stop is recorded.
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
        chain.push_back(w);
    }
    EXPECT_EQ(chain, (std::vector<QWidget*>{b[1]->Widget(), b[3]->Widget(), b[2]->Widget()}));
}

TEST(FormChildren, OwnerDeletesItsComponentsAndFindsThemByName) {
    auto* form = new TForm(nullptr);
    auto* panel = new TPanel(form);
    panel->Name = "Panel1";
    panel->Parent = form;
    auto* label = new TLabel(form);
    label->Name = "Label3";
    label->Parent = panel;
    auto* early = new TButton(form);
    early->Name = "btn_early";
    // The lookup ignores case: the component was named "Panel1".
    EXPECT_EQ(form->FindComponent("panel1"), panel);
    EXPECT_EQ(form->FindComponent("LABEL3"), label);
    delete early;
    EXPECT_EQ(form->FindComponent("btn_early"), nullptr);
    // The panel and the label remain. The label counts for its owner, the form, although its
    // parent is the panel; the deleted button has removed itself.
    EXPECT_EQ(form->ComponentCount(), 2);
    EXPECT_EQ(panel->ControlCount(), 1);
    // A QPointer turns null when its widget is destroyed, so the check after the delete touches no
    // freed memory.
    QPointer<QWidget> label_widget = label->Widget();
    delete form;
    EXPECT_TRUE(label_widget.isNull());
}

TEST(FormClose, TheWindowManagersRequestCountsOnlyWithACloseButton) {
    const struct {
        TBorderIcons icons;
        bool closes;
    } cases[] = {{TBorderIcons(), false}, {TBorderIcons() << biSystemMenu, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closes);
        TForm dialog(nullptr);
        dialog.BorderStyle = bsSingle;
        dialog.BorderIcons = c.icons;
        bool open_after_request = false;
        Application->OnModalShow = [&](TForm* shown) {
            shown->Widget()->close();  // as Alt+F4 or the close button asks
            QTest::qWait(10);
            // The request was refused if the dialog is still visible and has no result yet.
            open_after_request = shown->ModalResult == mrNone && shown->Visible;
            // Without this, ShowModal would not return in the case where the request is refused.
            if (open_after_request) shown->Close();  // Close itself still closes
        };
        EXPECT_EQ(dialog.ShowModal(), mrCancel);
        EXPECT_EQ(open_after_request, !c.closes);
        // The handler refers to locals of this pass, so it must not stay installed after them.
        Application->OnModalShow = nullptr;
    }
}

TEST(FormModal, AMinimisedDialogComesBackWhenTheWindowItBlocksIsActivated) {
    // The dialog is owned by main but lives on the stack. Declared second, it is destroyed first
    // and leaves its owner before main deletes what it still owns.
    TForm main(nullptr), dialog(&main);
    ShowAndSettle(main);
    bool minimised = false, back = false;
    Application->OnModalShow = [&](TForm* shown) {
        shown->Widget()->showMinimized();
        // Polls while processing events until the state is reached or the wait times out. The
        // results are checked after ShowModal has returned.
        minimised = QTest::qWaitFor([&] { return shown->Widget()->isMinimized(); });
        main.Widget()->activateWindow();
        back = QTest::qWaitFor([&] { return !shown->Widget()->isMinimized() && shown->Widget()->isVisible(); });
        shown->Close();
    };
    dialog.ShowModal();
    Application->OnModalShow = nullptr;
    EXPECT_TRUE(minimised);
    EXPECT_TRUE(back);
}

TEST(FormMenu, F10MovesTheKeyboardIntoTheMenuBarAndBack) {
    TForm form(nullptr);
    auto* menu = new TMainMenu(&form);
    for (const char* caption : {"Exit", "Create Statements"}) {
        auto* item = new TMenuItem(&form);
        item->Caption = caption;
        menu->Items->Add(item);
    }
    form.Menu = menu;
    auto* button = new TButton(&form);
    button->Parent = &form;
    ShowAndSettle(form);
    // Gives the focus a known home, so the test can tell that leaving the menu bar brings it back.
    button->SetFocus();
    QMenuBar* bar = form.MenuBar();
    QTest::keyClick(button->Widget(), Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), menu->Items->Items(0)->Action());
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(bar->activeAction(), menu->Items->Items(1)->Action());
    QTest::keyClick(bar, Qt::Key_Escape);
    QTest::qWait(10);
    EXPECT_EQ(bar->activeAction(), nullptr);
    EXPECT_TRUE(button->Widget()->hasFocus());
    // The second round leaves with F10 instead of Escape; both have to restore the focus.
    QTest::keyClick(button->Widget(), Qt::Key_F10);
    QTest::keyClick(bar, Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), nullptr);
    EXPECT_TRUE(button->Widget()->hasFocus());
}
