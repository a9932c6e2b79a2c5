/*
 * Colours the side-bar panel from an identifier, then fits the text of its labels and group boxes
 * to the resulting background; it also turns a failed table opening into EConfigUnavailable.
 */
#include "settings/sidebar_color.h"

#include "platform/rtl/exception.h"
#include "platform/vcl/color.h"
#include "platform/vcl/label.h"

void apply_sidebar_color(TPanel* panel, const AnsiString& text) {
    TColor color;
    // color has no value until IdentToColor succeeds, so it is read only then.
    if (IdentToColor(text, color)) panel->Color = color;
    keep_sidebar_text_readable(panel);
}

TColor readable_text_color(TColor background, TColor layout) {
    constexpr double kReadable = 4.5;
    if (ContrastRatio(layout, background) >= kReadable) return layout;
    // A tie goes to black; on a black bar white wins, 21:1 against 1:1.
    return ContrastRatio(clBlack, background) >= ContrastRatio(clWhite, background) ? clBlack : clWhite;
}

void keep_sidebar_text_readable(TPanel* panel) {
    const TColor text = readable_text_color(panel->Color, clWindowText);
    for (int i = 0; i < panel->ControlCount(); ++i) {
        TControl* c = panel->Controls(i);
        if ((dynamic_cast<TLabel*>(c) || dynamic_cast<TGroupBox*>(c)) && c->Font->Color != text) c->Font->Color = text;
    }
}

void open_config_table(TTable& table) {
    try {
        table.Active = true;
    } catch (const Exception& e) {
        throw EConfigUnavailable("The configuration table cannot be opened: " + e.Message +
                        ".\n\nRun \"pdx setup\" to make the default configuration.");
    }
}
