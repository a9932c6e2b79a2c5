#include "platform/vcl/memo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "platform/vcl/qt_color.h"
#include "platform/vcl/qt_text.h"

namespace {

// CR LF and lone CR become LF, Qt's line break.
QString ToQtLines(const AnsiString& text) {
    QString t = qtbridge::ToQt(text);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QChar('\r'), QChar('\n'));
    return t;
}

// Qt's paragraph and line separators become CR LF.
AnsiString FromQtLines(QString t) {
    t.replace(QChar(0x2029), QStringLiteral("\r\n"));
    t.replace(QChar(0x2028), QStringLiteral("\r\n"));
    return qtbridge::FromQt(t);
}

}  // namespace

// The memo's lines. Appended lines wait here and go into the document together, so that the
// document is laid out once for them instead of once a line: when anything reads the text,
// and at the next turn of the event loop, before the pane is painted.
class TMemo::LineStrings : public TStrings {
public:
    explicit LineStrings(TMemo* owner) : owner_(owner) {}
    QPlainTextEdit* Edit() const { return static_cast<QPlainTextEdit*>(owner_->Widget()); }
    QTextDocument* Doc() const {
        Flush();
        return Edit()->document();
    }

    int Count() const override {
        QTextDocument* d = Doc();
        if (d->isEmpty()) return 0;
        const int blocks = d->blockCount();
        return d->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
    }
    AnsiString Get(int index) const override {
        CheckIndex(index, Count());
        return FromQtLines(Doc()->findBlockByNumber(index).text());
    }
    int Add(const AnsiString& s) override {
        if (pending_.isEmpty()) {
            // The document as it stands decides whether a line break comes first.
            QTextDocument* d = Edit()->document();
            flushed_count_ = Count();
            pending_text_ = !d->isEmpty() && !d->lastBlock().text().isEmpty() ? QStringLiteral("\n") : QString();
            pending_added_ = 0;
            QTimer::singleShot(0, Edit(), [this] { Flush(); });
        }
        const QString text = ToQtLines(s);
        pending_.append(text);
        pending_text_ += text;
        pending_text_ += QChar('\n');
        pending_added_ += 1 + static_cast<int>(text.count(QChar('\n')));
        return flushed_count_ + pending_added_ - 1;
    }
    void Clear() override {
        Drop();
        Edit()->clear();
    }
    void Assign(const TStrings& source) override {
        if (&source == this) return;
        Drop();
        Edit()->setPlainText(ToQtLines(source.Text()));
    }

    // Puts the waiting lines into the document, in one edit.
    void Flush() const {
        if (pending_.isEmpty()) return;
        QTextCursor c(Edit()->document());
        c.movePosition(QTextCursor::End);
        const QString text = std::move(pending_text_);
        pending_.clear();
        pending_text_.clear();
        c.insertText(text);
    }
    // Forgets the waiting lines (the text is about to be replaced).
    void Drop() {
        pending_.clear();
        pending_text_.clear();
    }

private:
    TMemo* owner_;
    mutable QStringList pending_;
    mutable QString pending_text_;
    int flushed_count_ = 0;
    int pending_added_ = 0;
};

TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner, new QPlainTextEdit),
      Lines(new LineStrings(this)),
      Text(this, &TMemo::GetText, &TMemo::SetText),
      ReadOnly(this, &TMemo::GetReadOnly, &TMemo::SetReadOnly),
      WordWrap(this, &TMemo::GetWordWrap, &TMemo::SetWordWrap),
      ScrollBars(this, &TMemo::GetScrollBars, &TMemo::SetScrollBars) {
    Editor()->setUndoRedoEnabled(false);
    SetScrollBars(ssNone);
    SetWordWrap(true);
    SetBounds(0, 0, 185, 89);
    SetColor(clWindow);
}

TMemo::~TMemo() { delete Lines; }

QPlainTextEdit* TMemo::Editor() const {
    static_cast<LineStrings*>(Lines)->Flush();
    return static_cast<QPlainTextEdit*>(Widget());
}

void TMemo::ApplyColor() {
    QPalette p = Editor()->palette();
    p.setColor(QPalette::Base, qtbridge::ToQColor(GetColor()));
    Editor()->setPalette(p);
}

AnsiString TMemo::GetText() const { return FromQtLines(Editor()->document()->toRawText()); }

void TMemo::SetText(const AnsiString& v) {
    static_cast<LineStrings*>(Lines)->Drop();
    Editor()->setPlainText(ToQtLines(v));
}

void TMemo::Clear() { Lines->Clear(); }

bool TMemo::GetReadOnly() const { return Editor()->isReadOnly(); }

void TMemo::SetReadOnly(bool v) {
    Editor()->setReadOnly(v);
    // Still selectable and copyable by the keyboard.
    if (v) Editor()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

bool TMemo::GetWordWrap() const { return Editor()->lineWrapMode() != QPlainTextEdit::NoWrap; }

void TMemo::SetWordWrap(bool v) {
    Editor()->setLineWrapMode(v ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle v) {
    scroll_bars_ = v;
    const bool h = v == ssHorizontal || v == ssBoth;
    const bool vert = v == ssVertical || v == ssBoth;
    Editor()->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    Editor()->setVerticalScrollBarPolicy(vert ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SelectAll() { Editor()->selectAll(); }

AnsiString TMemo::SelText() const { return FromQtLines(Editor()->textCursor().selectedText()); }

void TMemo::CopyToClipboard() {
    const AnsiString text = SelText();
    if (text.empty()) return;
    QGuiApplication::clipboard()->setText(qtbridge::ToQt(text));
}
