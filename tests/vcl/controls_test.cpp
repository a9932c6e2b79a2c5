// The controls: combo box events, the memo and the clipboard, text in
// Windows-1252, panel bevels and image drawing.
#include <QApplication>
#include <QKeyEvent>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAbstractItemView>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/vcl/all.h"
#include "platform/vcl/qt_color.h"
#include "platform/vcl/qt_text.h"
#include "support.h"

namespace {

struct ComboForm {
    // The form must be declared before the combo box, whose initializer passes it as the owner;
    // members are initialized in the order of their declaration.
    TForm form{nullptr};
    TComboBox* combo = new TComboBox(&form);
    std::vector<int> changes;  // ItemIndex at each OnChange

    ComboForm() {
        combo->Parent = &form;
        combo->Style = csDropDownList;
        combo->SetBounds(184, 24, 385, 21);
        // The handler keeps the address of this object, so a ComboForm must stay where it was made
        // and not be copied or moved.
        combo->OnChange = [this](TObject* sender) {
            EXPECT_EQ(sender, combo);
            changes.push_back(combo->ItemIndex);
        };
        form.Show();
        // The form is shown and the combo box focused so that the key presses of the tests act on
        // it like a user's.
        combo->SetFocus();
    }
};

}  // namespace

TEST(ComboBox, OnChangeRunsOnlyForTheUsersPicks) {
    ComboForm f;
    TStringList names;
    for (const char* n : {"DEMO", "PELMORA", "ZEBRA"}) names.Add(n);
    f.combo->Items->Assign(names);
    EXPECT_EQ(f.combo->ItemIndex, -1);  // adding entries chooses none
    // Choosing by index, adding an entry and clearing the choice are done by the program and must
    // leave changes empty.
    f.combo->ItemIndex = 1;
    EXPECT_EQ(f.combo->Text, "PELMORA");
    f.combo->Items->Add("ALPHA");
    f.combo->ItemIndex = -1;
    EXPECT_TRUE(f.changes.empty());

    // Sets the starting point without an event; the two presses of Down then move to 1 and 2, and
    // the handler already sees the new index each time.
    f.combo->ItemIndex = 0;
    QTest::keyClick(f.combo->Widget(), Qt::Key_Down);
    QTest::keyClick(f.combo->Widget(), Qt::Key_Down);
    EXPECT_EQ(f.changes, (std::vector<int>{1, 2}));

    // Clearing drops the choice too, again without an event, so the count stays at the two picks
    // of the user.
    f.combo->Items->Clear();
    EXPECT_EQ(f.combo->ItemIndex, -1);
    EXPECT_EQ(f.changes.size(), 2u);
}

TEST(ComboBox, AnExceptionFromOnChangeIsShownAndTheComboStaysUsable) {
    RecordingPresenter presenter;
    ComboForm f;
    for (const char* n : {"A", "B", "C"}) f.combo->Items->Add(n);
    f.combo->ItemIndex = 0;
    // Replaces the recording handler of ComboForm. The exception has to be caught before it leaves
    // through Qt's event code, and it ends up in the presenter.
    f.combo->OnChange = [](TObject*) { throw Exception("Cannot open table"); };
    QTest::keyClick(f.combo->Widget(), Qt::Key_Down);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].Text, "Cannot open table");
    // The pick was made before the handler ran, and the exception does not take it back.
    EXPECT_EQ(f.combo->ItemIndex, 1);
}

TEST(ComboBox, SortedKeepsTheCaseInsensitiveOrderAndItemHeightSizesTheRows) {
    ComboForm f;
    // Set while the list is still empty, so the entries find their places as they are added.
    f.combo->Sorted = true;
    for (const char* n : {"pelmora", "DEMO", "Alpha"}) f.combo->Items->Add(n);
    EXPECT_EQ(f.combo->Items->Join(","), "Alpha,DEMO,pelmora");
    f.combo->ItemHeight = 13;
    QComboBox* qt = static_cast<QComboBox*>(f.combo->Widget());
    // The row height is asked of the open list's view, which is where ItemHeight has to take
    // effect.
    EXPECT_EQ(qt->view()->sizeHintForRow(0), 13);
}

TEST(Memo, LinesEndWithALineBreakAndCopyPutsCrLfTextOnTheClipboard) {
    TForm form(nullptr);
    auto* memo = new TMemo(&form);
    memo->Parent = &form;
    memo->ReadOnly = true;
    memo->ScrollBars = ssBoth;
    memo->WordWrap = false;
    // Text without a line break at its end still counts as one line, while an empty memo, as after
    // Clear below, has none.
    memo->Text = "Memo1";
    EXPECT_EQ(memo->Lines->Count(), 1);
    EXPECT_EQ(memo->Lines->Get(0), "Memo1");

    memo->Lines->Clear();
    EXPECT_EQ(memo->Lines->Count(), 0);
    // The bytes are Windows-1252: E9 is e with an acute accent, 80 the euro sign and A0 the
    // no-break space. The empty line must be kept as a line of its own.
    for (const char* line : {"void TForm1::CreateTable()", "{", "", "  caf\xE9 \x80 \xA0;", "}"})
        memo->Lines->Add(line);
    EXPECT_EQ(memo->Lines->Count(), 5);
    EXPECT_EQ(memo->Lines->Get(2), "");
    EXPECT_EQ(memo->Lines->Get(3), "  caf\xE9 \x80 \xA0;");
    const AnsiString expected = "void TForm1::CreateTable()\r\n{\r\n\r\n  caf\xE9 \x80 \xA0;\r\n}\r\n";
    EXPECT_EQ(memo->Text, expected);
    EXPECT_EQ(memo->Lines->Text(), expected);

    // Emptied first, so that text left from an earlier copy cannot pass for this one.
    QApplication::clipboard()->clear();
    memo->SelectAll();
    memo->CopyToClipboard();
    // The no-break space must survive the copy. QTextDocument::toPlainText would turn it into a
    // plain space, and Qt's line breaks are single characters where CR LF is wanted here.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromUtf8("void TForm1::CreateTable()\r\n{\r\n\r\n  caf\u00e9 \u20ac \u00a0;\r\n}\r\n"));
    const QTextCursor cursor = static_cast<QPlainTextEdit*>(memo->Widget())->textCursor();
    EXPECT_EQ(cursor.selectionStart(), 0);
    // characterCount includes the separator that ends the last block and cannot be selected, hence
    // the 1 taken off.
    EXPECT_EQ(cursor.selectionEnd(), static_cast<QPlainTextEdit*>(memo->Widget())->document()->characterCount() - 1);

    auto* editor = static_cast<QPlainTextEdit*>(memo->Widget());
    EXPECT_TRUE(editor->isReadOnly());
    EXPECT_EQ(editor->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(editor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// Appended lines go into the document together: every read sees them at once, and so does the
// pane at the next turn of the event loop, without any read.
TEST(Memo, AppendedLinesAreSeenByEveryReadAndReachThePaneWithoutOne) {
    TForm form(nullptr);
    auto* memo = new TMemo(&form);
    memo->Parent = &form;
    auto* editor = static_cast<QPlainTextEdit*>(memo->Widget());

    memo->Text = "first";  // no line break at the end: the next line starts a new one
    EXPECT_EQ(memo->Lines->Add("second"), 1);
    EXPECT_EQ(memo->Lines->Add("three\r\nfour"), 3);
    EXPECT_EQ(memo->Lines->Add(""), 4);
    EXPECT_EQ(memo->Lines->Count(), 5);
    EXPECT_EQ(memo->Lines->Get(3), "four");
    EXPECT_EQ(memo->Lines->Add("six"), 5);
    EXPECT_EQ(memo->Text, "first\r\nsecond\r\nthree\r\nfour\r\n\r\nsix\r\n");

    // This line may still be waiting when Clear comes, and it must not turn up later. The same
    // holds for a and b when Text is replaced.
    memo->Lines->Add("dropped");
    memo->Lines->Clear();
    EXPECT_EQ(memo->Lines->Count(), 0);
    memo->Lines->Add("a");
    memo->Lines->Add("b");
    memo->Text = "replaced";
    EXPECT_EQ(memo->Lines->Count(), 1);

    memo->Lines->Clear();
    memo->Lines->Add("shown");
    // The document is asked directly and not through the memo, since a read through Lines or Text
    // would have to take in the waiting line.
    EXPECT_TRUE(editor->document()->isEmpty());  // waiting: nothing has read the text yet
    QApplication::processEvents();
    // Qt's text has a single line feed where the memo's own Text has CR LF.
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("shown\n"));
}

// Copying what was just written needs no document, and gives what the pane then shows and
// selects; text typed into the pane is what Lines reads afterwards.
TEST(Memo, CopyBeforeThePaneIsMadeMatchesThePaneAndTypingIsReadBack) {
    TForm form(nullptr);
    auto* memo = new TMemo(&form);
    memo->Parent = &form;
    auto* editor = static_cast<QPlainTextEdit*>(memo->Widget());
    // One text is plain ASCII and the other needs conversion from Windows-1252, so the copy is
    // compared with the pane for both.
    for (const char* text : {"plain", "caf\xE9 \x80"}) {
        memo->Lines->Clear();
        memo->Lines->Add("first");
        memo->Lines->Add(text);
        QApplication::clipboard()->clear();
        // The pane is still empty at this point, so the selection has to be remembered and applied
        // when the text goes in; the cursor checks after processEvents look for that.
        memo->SelectAll();
        memo->CopyToClipboard();
        const QString copied = QApplication::clipboard()->text();
        EXPECT_EQ(copied, qtbridge::ToQt(AnsiString("first\r\n") + text + "\r\n"));
        QApplication::processEvents();
        EXPECT_EQ(editor->textCursor().selectionStart(), 0);
        EXPECT_EQ(editor->textCursor().selectionEnd(), editor->document()->characterCount() - 1);
        EXPECT_EQ(qtbridge::ToQt(memo->SelText()), copied);
    }

    // An empty memo leaves SelectAll with nothing to take.
    memo->Lines->Clear();
    QApplication::clipboard()->clear();
    memo->SelectAll();
    memo->CopyToClipboard();  // nothing selected: the clipboard keeps what it had
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());

    memo->Text = "one\r\ntwo";
    QApplication::processEvents();
    // A cursor on the document changes the text behind the memo's back, as typing does. The
    // insertion continues the line two, so the lines are one, two three and four; the break at the
    // end starts no fourth line.
    QTextCursor c(editor->document());
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral(" three\nfour\n"));
    EXPECT_EQ(memo->Lines->Count(), 3);
    EXPECT_EQ(memo->Lines->Get(1), "two three");
    // The typed text ends with a line break, so the new line gets index 3 instead of being joined
    // to four.
    EXPECT_EQ(memo->Lines->Add("five"), 3);
    EXPECT_EQ(memo->Text, "one\r\ntwo three\r\nfour\r\nfive\r\n");
    // Editor() has to hand out the pane with the waiting line already in it, as no event loop runs
    // between Add and this read.
    EXPECT_EQ(memo->Editor()->toPlainText(), QStringLiteral("one\ntwo three\nfour\nfive\n"));
}

TEST(Text, Windows1252BytesAppearAsTheirUnicodeCharactersAndComeBack) {
    // Bytes from 80 to 9F are where Windows-1252 departs from Latin-1: 80 is U+20AC. The byte 81
    // has no character there and maps to U+0081, so that it too can come back unchanged.
    const struct {
        const char* bytes;
        const char16_t* unicode;
    } cases[] = {
        {"\x80", u"\u20AC"},
        {"caf\xE9", u"caf\u00E9"},
        {"\x9F\x8A\x8C", u"\u0178\u0160\u0152"},
        {"\x93quoted\x94 \x96 \x85", u"\u201Cquoted\u201D \u2013 \u2026"},
        {"\xA0\xFF", u"\u00A0\u00FF"},
        {"\x81", u"\u0081"},
    };
    TForm form(nullptr);
    auto* label = new TLabel(&form);
    auto* button = new TButton(&form);
    auto* combo = new TComboBox(&form);
    auto* edit = new TEdit(&form);
    auto* list = new TListBox(&form);
    auto* group = new TGroupBox(&form);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const AnsiString bytes = c.bytes;
        const QString expected = QString::fromUtf16(c.unicode);
        label->Caption = bytes;
        button->Caption = bytes;
        edit->Text = bytes;
        group->Caption = bytes;
        form.Caption = bytes;
        // The lists are emptied so that item 0 is the text of the current case.
        combo->Items->Clear();
        combo->Items->Add(bytes);
        list->Items->Clear();
        list->Items->Add(bytes);
        EXPECT_EQ(static_cast<QLabel*>(label->Widget())->text(), expected);
        EXPECT_EQ(static_cast<QPushButton*>(button->Widget())->text(), expected);
        EXPECT_EQ(static_cast<QLineEdit*>(edit->Widget())->text(), expected);
        EXPECT_EQ(static_cast<QComboBox*>(combo->Widget())->itemText(0), expected);
        EXPECT_EQ(static_cast<QListWidget*>(list->Widget())->item(0)->text(), expected);
        EXPECT_EQ(static_cast<QGroupBox*>(group->Widget())->title(), expected);
        EXPECT_EQ(form.Widget()->windowTitle(), expected);
        // Reading through the control converts back from Unicode, and the original bytes must
        // return.
        EXPECT_EQ(edit->Text, bytes);
        EXPECT_EQ(combo->Items->Get(0), bytes);
        EXPECT_EQ(list->Items->Get(0), bytes);
        EXPECT_EQ(group->Caption, bytes);
    }
}

TEST(Text, TypedCharactersOutsideTheCodePageBecomeQuestionMarks) {
    TForm form(nullptr);
    auto* edit = new TEdit(&form);
    edit->Parent = &form;
    int changes = 0;
    edit->OnChange = [&](TObject*) { ++changes; };
    form.Show();
    // The three characters are e with an acute accent, omega and the euro sign. Omega is not in
    // Windows-1252 and becomes a question mark; the others become E9 and 80.
    for (QChar ch : QString::fromUtf16(u"\u00E9\u03A9\u20AC")) {
        // What a keyboard with these characters sends.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit->Widget(), &press);
    }
    EXPECT_EQ(edit->Text, "\xE9?\x80");
    EXPECT_EQ(changes, 3);
    edit->Text = "abc";
    edit->Text = "abc";  // the same text: nothing changes
    // The three typed characters made 3 changes, and the first abc makes the fourth: unlike the
    // combo box's index, setting an edit's text does raise OnChange when the text differs.
    EXPECT_EQ(changes, 4);
}

TEST(Panel, RaisedBevelsAreLightAboveAndShadowBelowAroundTheColour) {
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->Parent = &form;
    panel->SetBounds(0, 0, 176, 100);
    // Two bevels, each one pixel wide, make two rings: pixel 0 belongs to the outer one, pixel 1
    // to the inner one, and the panel's colour starts at 2.
    panel->BevelInner = bvRaised;
    panel->BevelOuter = bvRaised;
    panel->Color = clLime;
    const QImage img = panel->Widget()->grab().toImage();
    const QRgb light = qtbridge::ToQColor(clBtnHighlight).rgb(), shadow = qtbridge::ToQColor(clBtnShadow).rgb();
    // If the palette had the same colour for both, the checks below could not tell the upper edges
    // from the lower ones.
    ASSERT_NE(light, shadow);
    const int w = 176, h = 100;
    EXPECT_EQ(img.pixel(0, 0), light);
    EXPECT_EQ(img.pixel(1, 1), light);
    EXPECT_EQ(img.pixel(w / 2, 0), light);
    EXPECT_EQ(img.pixel(0, h / 2), light);
    EXPECT_EQ(img.pixel(w - 1, h - 1), shadow);
    EXPECT_EQ(img.pixel(w - 2, h - 2), shadow);
    EXPECT_EQ(img.pixel(w - 1, h / 2), shadow);
    EXPECT_EQ(img.pixel(2, 2), qRgb(0, 255, 0));
    EXPECT_EQ(img.pixel(w / 2, h / 2), qRgb(0, 255, 0));
}

TEST(Image, DrawsAtItsOwnSizeFromTheTopLeftOrStretchedToItsBounds) {
    // A 20 x 10 picture: red left half, blue right half.
    QImage pic(20, 10, QImage::Format_RGB32);
    // The two halves have different colours so that the position and the scale of the drawing can
    // be read from single pixels.
    pic.fill(Qt::red);
    for (int y = 0; y < 10; ++y)
        for (int x = 10; x < 20; ++x) pic.setPixelColor(x, y, Qt::blue);
    TForm form(nullptr);
    auto* image = new TImage(&form);
    image->Parent = &form;
    image->SetBounds(0, 0, 80, 40);
    image->Picture->Assign(pic);

    // Without Stretch the picture covers x 0 to 19 and y 0 to 9, so 30,5 lies to its right and
    // 5,30 below it, and neither may show its colours.
    QImage drawn = image->Widget()->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(drawn.pixelColor(15, 5), QColor(Qt::blue));
    EXPECT_NE(drawn.pixelColor(30, 5), QColor(Qt::blue));
    EXPECT_NE(drawn.pixelColor(5, 30), QColor(Qt::red));

    // Stretched from 20 x 10 to 80 x 40, the picture grows by 4 and the border between the colours
    // moves from x = 10 to 40. The pixel 79,39 is the last one and shows that the bounds are
    // filled.
    image->Stretch = true;
    drawn = image->Widget()->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(20, 30), QColor(Qt::red));
    EXPECT_EQ(drawn.pixelColor(70, 30), QColor(Qt::blue));
    EXPECT_EQ(drawn.pixelColor(79, 39), QColor(Qt::blue));
}

TEST(Image, LoadsTheBannerFromTheProgramsResources) {
    TForm form(nullptr);
    auto* image = new TImage(&form);
    image->Picture->LoadFromResource("banner.bmp");
    EXPECT_EQ(image->Picture->Width(), 534);
    EXPECT_EQ(image->Picture->Height(), 236);
    // Written as a try block because the message is checked as well: it must name the resource
    // that was not found.
    try {
        image->Picture->LoadFromResource("missing.bmp");
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message.find("missing.bmp"), std::string::npos) << e.Message;
    }
    EXPECT_EQ(image->Picture->Width(), 534);  // the picture it had stays
}

TEST(Label, AutoSizeFitsTheCaptionAndGraphicControlsLieBelowWindowedOnes) {
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->Parent = &form;
    panel->SetBounds(0, 0, 176, 100);
    auto* label = new TLabel(&form);
    label->Parent = &form;  // created later, but drawn on the form's surface
    // The width of 10 is far too small for the caption; AutoSize replaces it when the caption is
    // set and leaves Left alone.
    label->SetBounds(8, 8, 10, 10);
    label->Caption = "FIELDS IN THE TABLE";
    EXPECT_EQ(label->Left, 8);
    EXPECT_GT(label->Width, 100);
    // Qt paints child widgets in the order of this list, later ones on top, so the label's lower
    // index puts it beneath the panel although it was made after it.
    const QObjectList& kids = form.ClientWidget()->children();
    EXPECT_LT(kids.indexOf(label->Widget()), kids.indexOf(panel->Widget()));
}

TEST(ComboBox, TheListOpensBelowWithEightRowsAndScrollsTheRest) {
    ComboForm f;
    for (int i = 0; i < 13; ++i) f.combo->Items->Add(AnsiString("alias") + AnsiString(std::to_string(i).c_str()));
    f.combo->ItemIndex = 6;
    QComboBox* c = f.combo->Combo();
    c->showPopup();
    // The popup may appear with a delay, so the test waits for it before measuring.
    ASSERT_TRUE(QTest::qWaitFor([c] { return c->view()->isVisible(); }));
    const QWidget* popup = c->view()->window();
    EXPECT_GE(popup->mapToGlobal(QPoint(0, 0)).y(), c->mapToGlobal(QPoint(0, c->height() - 1)).y());
    // The height of the visible part divided by that of one row gives the number of whole rows: 8
    // of the 13 entries, which is why the scroll bar is needed.
    EXPECT_EQ(c->view()->viewport()->height() / c->view()->sizeHintForRow(0), 8);
    EXPECT_TRUE(c->view()->verticalScrollBar()->isVisible());
    // The keys pick as before: down one from the chosen entry, Enter.
    QTest::keyClick(c->view(), Qt::Key_Down);
    // Down moves from entry 6 to 7 and Enter takes it, so the handler runs once, with 7.
    QTest::keyClick(c->view(), Qt::Key_Return);
    EXPECT_FALSE(c->view()->isVisible());
    EXPECT_EQ(f.changes, std::vector<int>{7});
}

TEST(Button, EnterAndTheKeypadsEnterClickTheFocusedButton) {
    TForm form(nullptr);
    auto* b = new TButton(&form);
    b->Parent = &form;
    int clicks = 0;
    b->OnClick = [&](TObject*) { ++clicks; };
    form.Show();
    // The keys act on a button that has the focus, and it can take the focus because the form is
    // already shown.
    b->SetFocus();
    QTest::keyClick(b->Widget(), Qt::Key_Return);
    QTest::keyClick(b->Widget(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(b->Widget(), Qt::Key_Space);
    EXPECT_EQ(clicks, 3);
    // With Ctrl held down, Enter is not a click, so the count stays at the three made by Enter,
    // the keypad's Enter and the space bar.
    QTest::keyClick(b->Widget(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(clicks, 3);
}
