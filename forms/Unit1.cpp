/*
 * Builds the main window in code and opens the two other dialogs from its menu. The constructor
 * creates the menu items and the banner and ties the items to their click methods by name, through
 * kHandlers. A dialog exists just for the length of its click handler: it is created there, run
 * modally and destroyed, so no control state carries over to the next opening.
 */
#include "forms/Unit1.h"

#include <memory>

#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "forms/handlers.h"

TMain_Screen* Main_Screen = nullptr;

namespace {
// The strings must match those the constructor gives to BindByName. A name not found here throws
// Exception while the window is being built, not later at the click.
const HandlerEntry<TMain_Screen> kHandlers[] = {
    {"CreateStatements1Click", &TMain_Screen::CreateStatements1Click},
    {"Configuration1Click", &TMain_Screen::Configuration1Click},
    {"Exit1Click", &TMain_Screen::Exit1Click},
};
}  // namespace

// ---- layout ----------------------------------------------------------------

TMain_Screen::TMain_Screen(TComponent* Owner) : TForm(Owner) {
    BeginLoading();
    Name = "Main_Screen";
    Caption = "Main_Screen";
    SetBounds(224, 250, 546, 295);
    // The banner stays whole: the window can grow (the banner keeps its
    // place at the top left) but not shrink below its laid-out size.
    Constraints.MinWidth = 546;
    Constraints.MinHeight = 295;
    Position = poDesktopCenter;
    BorderStyle = bsSizeable;
    BorderIcons = TBorderIcons() << biSystemMenu << biMinimize << biMaximize;
    Color = clBtnFace;
    Font->Name = "MS Sans Serif";
    Font->Height = -11;
    Font->Color = clWindowText;

    // The form is the Owner of the menu, its items and the image, so it frees them with itself and
    // the class needs no destructor.
    MainMenu1 = new TMainMenu(this);
    MainMenu1->Name = "MainMenu1";

    Exit1 = new TMenuItem(this);
    Exit1->Name = "Exit1";
    Exit1->Caption = "Exit";
    Exit1->OnClick = BindByName(this, kHandlers, "Exit1Click");
    // The order of the Add calls is the order in the menu bar: Exit, Create Statements,
    // Configuration.
    MainMenu1->Items->Add(Exit1);

    CreateStatements1 = new TMenuItem(this);
    CreateStatements1->Name = "CreateStatements1";
    CreateStatements1->Caption = "Create Statements";
    CreateStatements1->OnClick = BindByName(this, kHandlers, "CreateStatements1Click");
    MainMenu1->Items->Add(CreateStatements1);

    Configuration1 = new TMenuItem(this);
    Configuration1->Name = "Configuration1";
    Configuration1->Caption = "Configuration";
    Configuration1->OnClick = BindByName(this, kHandlers, "Configuration1Click");
    MainMenu1->Items->Add(Configuration1);

    Menu = MainMenu1;

    Image1 = new TImage(this);
    Image1->Name = "Image1";
    Image1->Parent = this;
    Image1->SetBounds(0, 0, 537, 241);
    Image1->Stretch = false;
    Image1->Picture->LoadFromResource("banner.bmp");
    EndLoading();
}

// ---- handlers ----------------------------------------------------------------

void TMain_Screen::CreateStatements1Click(TObject*) {
    // The unique_ptr destroys the dialog when the handler ends, also when ShowModal throws.
    // Without it the dialog would live on until its Owner, this window, is destroyed.
    std::unique_ptr<TCreate_Statements> dialog(new TCreate_Statements(this));
    dialog->ShowModal();
}

void TMain_Screen::Configuration1Click(TObject*) {
    std::unique_ptr<TConfiguration> dialog(new TConfiguration(this));
    dialog->ShowModal();
}

// Terminate asks the message loop to end and then returns; the program does not stop inside this
// call.
void TMain_Screen::Exit1Click(TObject*) { Application->Terminate(); }
