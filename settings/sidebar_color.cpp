#include "settings/sidebar_color.h"

#include "platform/rtl/exception.h"
#include "platform/vcl/color.h"

void apply_sidebar_color(TPanel* panel, const AnsiString& text) {
    TColor color;
    if (IdentToColor(text, color)) panel->Color = color;
}

void open_config_table(TTable& table) {
    try {
        table.Active = true;
    } catch (const Exception& e) {
        throw EConfigUnavailable("The configuration table cannot be opened: " + e.Message +
                        ".\n\nRun \"pdx setup\" to make the default configuration.");
    }
}
