#pragma once
// TMemo: a multi-line text pane.
//
// Lines are the text's lines: Lines->Add appends a line and ends it with a
// line break, and a line break at the very end starts no further line. Text is the whole text with CR LF between lines.
// CopyToClipboard puts the selected text on the system clipboard, its lines
// separated by CR LF (after SelectAll: the whole text).
#include "platform/rtl/strings.h"
#include "platform/vcl/control.h"

class QPlainTextEdit;

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;

    TStrings* const Lines;
    TProperty<AnsiString> Text;
    TProperty<bool> ReadOnly;
    TProperty<bool> WordWrap;
    TProperty<TScrollStyle> ScrollBars;

    void Clear();
    void SelectAll();
    // The selected text, lines separated by CR LF.
    AnsiString SelText() const;
    void CopyToClipboard();

    // The editor with its document up to date.
    QPlainTextEdit* Editor() const;

protected:
    void ApplyColor() override;

private:
    class LineStrings;
    // The editor as it stands, for its settings (its document may be behind Lines).
    QPlainTextEdit* Pane() const;
    AnsiString GetText() const;
    void SetText(const AnsiString& v);
    bool GetReadOnly() const;
    void SetReadOnly(bool v);
    bool GetWordWrap() const;
    void SetWordWrap(bool v);
    TScrollStyle GetScrollBars() const { return scroll_bars_; }
    void SetScrollBars(TScrollStyle v);

    TScrollStyle scroll_bars_ = ssNone;
};
