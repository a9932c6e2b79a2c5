// pdxscribe: the entry point.
#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "platform/rtl/codepage.h"

int main(int, char**) {
    try {
        Application->Initialize();
        rtl::check_ansi_codepage();
        Application->CreateForm(Main_Screen);
        Application->CreateForm(Configuration);
        Application->CreateForm(Create_Statements);
        Application->Run();
    } catch (Exception& exception) {
        Application->ShowException(exception);
    } catch (...) {
        try {
            throw Exception("");
        } catch (Exception& exception) {
            Application->ShowException(exception);
        }
    }
    return 0;
}
