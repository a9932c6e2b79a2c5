#include "platform/vcl/memo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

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

// The memo's lines, kept here as well as in the document. Reads are served from this list, and
// changes go into the document together: when something asks for the editor (to read its
// document or cursor, or to change it), and at the next turn of the event loop, before the pane
// is painted. So the document is laid out once for a whole listing, not once a line, and
// SelectAll and CopyToClipboard need no document at all.
class TMemo::LineStrings : public TStrings {
public:
    explicit LineStrings(TMemo* owner) : owner_(owner) {
        // Typing into the pane makes the document the one that holds the text.
        QObject::connect(Edit(), &QPlainTextEdit::textChanged, &guard_, [this] {
            if (!building_) from_document_ = true;
        });
    }
    QPlainTextEdit* Edit() const { return static_cast<QPlainTextEdit*>(owner_->Widget()); }

    int Count() const override {
        Sync();
        return static_cast<int>(lines_.size());
    }
    AnsiString Get(int index) const override {
        CheckIndex(index, Count());
        return FromQtLines(lines_[index]);
    }
    int Add(const AnsiString& s) override {
        Sync();
        lines_.append(ToQtLines(s).split(QChar('\n')));
        open_end_ = false;
        Changed();
        return static_cast<int>(lines_.size()) - 1;
    }
    void Clear() override { Replace(QString()); }
    void Assign(const TStrings& source) override {
        if (&source == this) return;
        Replace(ToQtLines(source.Text()));
    }

    // The whole text, one line break between lines, and one at the end unless the text
    // ends in the middle of a line.
    QString Whole(const QString& line_break) const {
        Sync();
        QString t = lines_.join(line_break);
        if (!lines_.isEmpty() && !open_end_) t += line_break;
        return t;
    }
    // Text in Qt's form replaces the memo's text.
    void Replace(const QString& text) {
        from_document_ = false;
        lines_ = text.split(QChar('\n'));
        open_end_ = !lines_.last().isEmpty();
        if (!open_end_) lines_.removeLast();
        replace_ = true;
        select_all_ = false;
        Changed();
    }
    void SelectAll() {
        if (stale_) {
            select_all_ = true;
        } else {
            Edit()->selectAll();
        }
    }
    // The selection when the document is still to be made: all of it, or nothing.
    bool PendingSelection(QString* text) const {
        if (!stale_ || from_document_) return false;
        *text = select_all_ ? Whole(QStringLiteral("\r\n")) : QString();
        return true;
    }

    // Brings the document up to the list: the new lines at its end, or the whole text when it
    // was replaced; then the selection asked for in the meantime.
    void Build() const {
        if (!stale_) return;
        stale_ = false;
        QPlainTextEdit* e = Edit();
        building_ = true;
        if (replace_) {
            e->setPlainText(Whole(QStringLiteral("\n")));
        } else if (in_document_ < lines_.size()) {
            QString tail = doc_open_end_ ? QStringLiteral("\n") : QString();
            for (qsizetype i = in_document_; i < lines_.size(); ++i) {
                tail += lines_[i];
                tail += QChar('\n');
            }
            QTextCursor c(e->document());
            c.movePosition(QTextCursor::End);
            c.insertText(tail);
        }
        building_ = false;
        replace_ = false;
        in_document_ = lines_.size();
        doc_open_end_ = open_end_;
        if (select_all_) {
            select_all_ = false;
            e->selectAll();
        }
    }

private:
    void Changed() {
        if (stale_) return;
        stale_ = true;
        QTimer::singleShot(0, &guard_, [this] { Build(); });
    }
    // After typing, the document's blocks are the lines.
    void Sync() const {
        if (!from_document_) return;
        from_document_ = false;
        lines_.clear();
        const QTextDocument* d = Edit()->document();
        for (QTextBlock b = d->begin(); b.isValid(); b = b.next()) lines_.append(b.text());
        open_end_ = !lines_.last().isEmpty();
        if (!open_end_) lines_.removeLast();
        in_document_ = lines_.size();
        doc_open_end_ = open_end_;
    }

    TMemo* owner_;
    QObject guard_;  // ends the connections above with the list
    mutable QStringList lines_;
    mutable bool open_end_ = false;         // the text ends without a line break
    mutable bool from_document_ = false;    // typed into: the document holds the text
    mutable bool stale_ = false;            // the document is behind the list
    mutable bool replace_ = false;          // ... and its text is to be replaced, not added to
    mutable bool select_all_ = false;       // select everything once the document is made
    mutable bool building_ = false;
    mutable qsizetype in_document_ = 0;     // lines the document holds already
    mutable bool doc_open_end_ = false;
};

TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner, new QPlainTextEdit),
      Lines(new LineStrings(this)),
      Text(this, &TMemo::GetText, &TMemo::SetText),
      ReadOnly(this, &TMemo::GetReadOnly, &TMemo::SetReadOnly),
      WordWrap(this, &TMemo::GetWordWrap, &TMemo::SetWordWrap),
      ScrollBars(this, &TMemo::GetScrollBars, &TMemo::SetScrollBars) {
    Pane()->setUndoRedoEnabled(false);
    SetScrollBars(ssNone);
    SetWordWrap(true);
    SetBounds(0, 0, 185, 89);
    SetColor(clWindow);
}

TMemo::~TMemo() { delete Lines; }

QPlainTextEdit* TMemo::Editor() const {
    static_cast<LineStrings*>(Lines)->Build();
    return static_cast<QPlainTextEdit*>(Widget());
}

QPlainTextEdit* TMemo::Pane() const { return static_cast<QPlainTextEdit*>(Widget()); }

void TMemo::ApplyColor() {
    QPalette p = Pane()->palette();
    p.setColor(QPalette::Base, qtbridge::ToQColor(GetColor()));
    Pane()->setPalette(p);
}

AnsiString TMemo::GetText() const {
    return FromQtLines(static_cast<LineStrings*>(Lines)->Whole(QStringLiteral("\r\n")));
}

void TMemo::SetText(const AnsiString& v) { static_cast<LineStrings*>(Lines)->Replace(ToQtLines(v)); }

void TMemo::Clear() { Lines->Clear(); }

bool TMemo::GetReadOnly() const { return Pane()->isReadOnly(); }

void TMemo::SetReadOnly(bool v) {
    Pane()->setReadOnly(v);
    // Still selectable and copyable by the keyboard.
    if (v) Pane()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

bool TMemo::GetWordWrap() const { return Pane()->lineWrapMode() != QPlainTextEdit::NoWrap; }

void TMemo::SetWordWrap(bool v) {
    Pane()->setLineWrapMode(v ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle v) {
    scroll_bars_ = v;
    const bool h = v == ssHorizontal || v == ssBoth;
    const bool vert = v == ssVertical || v == ssBoth;
    Pane()->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    Pane()->setVerticalScrollBarPolicy(vert ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SelectAll() { static_cast<LineStrings*>(Lines)->SelectAll(); }

AnsiString TMemo::SelText() const {
    QString pending;
    if (static_cast<LineStrings*>(Lines)->PendingSelection(&pending)) return FromQtLines(pending);
    return FromQtLines(Editor()->textCursor().selectedText());
}

void TMemo::CopyToClipboard() {
    QString pending;
    if (static_cast<LineStrings*>(Lines)->PendingSelection(&pending)) {
        // ASCII goes as it is; anything else by way of the code page, as the pane's text does.
        const bool ascii = std::all_of(pending.cbegin(), pending.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii) pending = qtbridge::ToQt(FromQtLines(pending));
        if (!pending.isEmpty()) QGuiApplication::clipboard()->setText(pending);
        return;
    }
    const AnsiString text = SelText();
    if (text.empty()) return;
    QGuiApplication::clipboard()->setText(qtbridge::ToQt(text));
}
