#pragma once
// The side-bar colour: the one setting the program keeps, as a colour
// identifier in the field SIDE_BAR_COLOR of the first record of CONFIG.db
// under the alias PELMORA.
#include "platform/bde/table.h"
#include "platform/rtl/exception.h"
#include "platform/vcl/panel.h"

// Where the setting lives.
inline constexpr const char* kConfigDatabase = "PELMORA";
inline constexpr const char* kSideBarColorField = "SIDE_BAR_COLOR";

// Colours the panel after an identifier ("clLime"): when the text names a
// colour the panel takes it; a text that names none (empty, misspelt, partly
// typed) leaves the panel's colour as it was. Then keep_sidebar_text_readable.
// Reports nothing.
void apply_sidebar_color(TPanel* panel, const AnsiString& text);

// The side bars' text (labels and group-box captions on the panel) is laid
// out in clWindowText, which the desktop's theme decides and the user's bar
// colour may not suit: the text keeps clWindowText where it contrasts with
// the bar by at least 4.5:1, else takes black or white, whichever contrasts
// more. Call it after the layout and whenever the panel's colour changes.
void keep_sidebar_text_readable(TPanel* panel);

// The colour for text in the layout's colour `layout` on `background`, by the
// rule above.
TColor readable_text_color(TColor background, TColor layout);

// The configuration table cannot be opened: the message says why and that
// `pdx setup` makes the default configuration.
class EConfigUnavailable : public Exception {
public:
    using Exception::Exception;
};

// Opens a dialog's configuration table; throws EConfigUnavailable when it
// cannot be opened.
void open_config_table(TTable& table);
