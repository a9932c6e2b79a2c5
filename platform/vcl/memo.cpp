#include "platform/vcl/memo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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

class TMemo::LineStrings : public TStrings {
public:
    explicit LineStrings(TMemo* owner) : owner_(owner) {}
    QTextDocument* Doc() const { return owner_->Editor()->document(); }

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
        QTextDocument* d = Doc();
        QTextCursor c(d);
        c.movePosition(QTextCursor::End);
        if (!d->isEmpty() && !d->lastBlock().text().isEmpty()) c.insertBlock();
        c.insertText(ToQtLines(s));
        c.insertBlock();
        return Count() - 1;
    }
    void Clear() override { owner_->Editor()->clear(); }
    void Assign(const TStrings& source) override {
        if (&source == this) return;
        owner_->Editor()->setPlainText(ToQtLines(source.Text()));
    }

private:
    TMemo* owner_;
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

QPlainTextEdit* TMemo::Editor() const { return static_cast<QPlainTextEdit*>(Widget()); }

void TMemo::ApplyColor() {
    QPalette p = Editor()->palette();
    p.setColor(QPalette::Base, qtbridge::ToQColor(GetColor()));
    Editor()->setPalette(p);
}

AnsiString TMemo::GetText() const { return FromQtLines(Editor()->document()->toRawText()); }

void TMemo::SetText(const AnsiString& v) { Editor()->setPlainText(ToQtLines(v)); }

void TMemo::Clear() { Editor()->clear(); }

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
