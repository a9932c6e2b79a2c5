// A form with one of each control, for looking at: shows it, saves a picture
// of the screen into the file named by the first argument, and ends.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "platform/vcl/all.h"

namespace {

// Builds a window of sample controls in code, puts it on the screen, captures the screen to a file
// and quits. The constructor creates, places and fills the controls; the form owns them, while
// Parent decides where a control sits and what its coordinates are relative to. The main function
// starts the application object before it creates the form, then queues the capture on a timer,
// because Run keeps control until the timer's callback calls Terminate.
class TDemo : public TForm {
public:
    explicit TDemo(TComponent* owner) : TForm(owner) {
        // Single-byte Windows-1252 text: \x96 is an en dash and \xE9 is an accented e, so the
        // caption also shows whether such bytes are converted.
        Caption = "Demo \x96 caf\xE9";
        Position = poDesktopCenter;
        SetBounds(0, 0, 760, 420);
        Color = clBtnFace;
        Font->Name = "MS Sans Serif";
        // A negative Height gives the character height in pixels, without the internal leading; a
        // positive one would include it.
        Font->Height = -11;

        auto* menu = new TMainMenu(this);
        for (const char* c : {"Exit", "Create Statements", "Configuration"}) {
            auto* item = new TMenuItem(this);
            item->Caption = c;
            menu->Items->Add(item);
        }
        Menu = menu;

        auto* side = new TPanel(this);
        side->Parent = this;
        side->SetBounds(0, 0, 176, 360);
        side->BevelInner = bvRaised;
        side->BevelOuter = bvRaised;
        side->Color = clLime;
        auto* image = new TImage(this);
        image->Parent = side;
        image->SetBounds(8, 8, 161, 113);
        image->Stretch = true;
        image->Picture->LoadFromResource("banner.bmp");
        auto* fields = new TLabel(this);
        fields->Parent = side;
        fields->SetBounds(8, 128, 159, 16);
        fields->Caption = "FIELDS IN THE TABLE";
        fields->Font->Height = -13;
        fields->Font->Style = TFontStyles() << fsBold << fsUnderline;
        auto* list = new TListBox(this);
        list->Parent = this;
        // The list is a child of the form, not of the panel it lies over. The panel starts at 0,
        // 0, so the numbers mean the same place in both.
        list->SetBounds(8, 152, 161, 120);
        list->ItemHeight = 13;
        for (const char* n : {"ID", "NAME", "SIDE_BAR_COLOR", "PRICE \x80"}) list->Items->Add(n);
        auto* group = new TGroupBox(this);
        group->Parent = side;
        group->SetBounds(8, 280, 161, 72);
        group->Caption = "> EDITING RECORDS <";
        auto* edit = new TButton(this);
        edit->Parent = this;
        // Also a child of the form. The two buttons span 296 to 346 vertically, inside the group
        // box's 280 to 352.
        edit->SetBounds(16, 296, 147, 25);
        edit->Caption = "Edit";
        auto* save = new TButton(this);
        save->Parent = this;
        save->SetBounds(16, 321, 147, 25);
        save->Caption = "Save";
        save->Enabled = false;

        auto* title = new TLabel(this);
        title->Parent = this;
        title->SetBounds(184, 8, 292, 16);
        title->Caption = "DATABASES (DSN) ON THIS COMPUTER";
        title->Font->Height = -13;
        title->Font->Style = TFontStyles() << fsBold;
        auto* combo = new TComboBox(this);
        combo->Parent = this;
        combo->Style = csDropDownList;
        combo->SetBounds(184, 24, 260, 21);
        combo->Items->Add("PELMORA");
        // Set after the item is added, since an index needs an existing entry to select.
        combo->ItemIndex = 0;
        auto* colors = new TColorBox(this);
        colors->Parent = this;
        colors->SetBounds(460, 24, 153, 22);
        colors->ItemIndex = colors->Items->IndexOf("clLime");
        auto* hint = new TLabel(this);
        hint->Parent = this;
        hint->SetBounds(620, 26, 170, 20);
        hint->Caption = "Default is: clLime";
        hint->Font->Height = -17;
        hint->Font->Style = TFontStyles() << fsBold;
        hint->Font->Color = clRed;
        auto* memo = new TMemo(this);
        memo->Parent = this;
        memo->SetBounds(184, 56, 560, 300);
        memo->Font->Name = "Courier New";
        memo->Font->Height = -11;
        memo->ReadOnly = true;
        memo->ScrollBars = ssBoth;
        memo->WordWrap = false;
        for (const char* line : {"void TForm1::CreateTable()", "{", "  Table1->Active = false;",
                                 "  Table1->FieldDefs->Clear();",
                                 "  Table1->FieldDefs->Add(\"NAME\", ftString, 20, false); // caf\xE9",
                                 "  Table1->CreateTable();", "}"})
            memo->Lines->Add(line);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vcl_demo <picture.png>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    Application->Initialize();
    TDemo* demo = nullptr;
    Application->CreateForm(demo);
    // The delay gives the form time to be drawn once Run processes events. The path is captured by
    // value.
    QTimer::singleShot(700, [out] {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Window 0 stands for the whole screen, and save takes the picture format from the file
        // name's suffix.
        if (!screen->grabWindow(0).save(out)) std::fprintf(stderr, "vcl_demo: cannot save the picture\n");
        Application->Terminate();
    });
    Application->Run();
    return 0;
}
