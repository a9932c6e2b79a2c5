#pragma once
// The main window: the banner and the menu of three commands.
#include "platform/vcl/all.h"

class TMain_Screen : public TForm {
public:
    explicit TMain_Screen(TComponent* Owner);

    // Components, in declaration order.
    TMainMenu* MainMenu1;
    TMenuItem* Exit1;
    TMenuItem* CreateStatements1;
    TMenuItem* Configuration1;
    TImage* Image1;

    // Event handlers.
    void CreateStatements1Click(TObject* Sender);
    void Configuration1Click(TObject* Sender);
    void Exit1Click(TObject* Sender);
};

extern TMain_Screen* Main_Screen;
