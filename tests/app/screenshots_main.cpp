// Takes pictures of the program's windows as a person sees them: run it on an
// X server (xvfb-run) with the folder to write the PNG files into.
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QTimer>
#include <cstdio>

#include "app_harness.h"
#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "paradox/create_table.h"
#include "platform/rtl/codepage.h"

namespace {

std::string g_out;
using apptest::pick;

// Events are processed several times before the grab, because showing or changing a form queues
// layout and paint work that would otherwise be missing from the picture. The path is printed and
// flushed at once, so the output names each picture as it is taken.
void shoot(TForm* form, const char* name) {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const std::string path = g_out + "/" + name + ".png";
    form->Widget()->grab().save(QString::fromStdString(path));
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
}


}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    // Set before the fixture and the first run; xcb is Qt's X11 plugin, which is why an X server
    // is needed.
    apptest::platform = "xcb";
    apptest::Fixture fx("clSkyBlue");
    const auto demo = fx.dir / "demo";
    std::filesystem::create_directories(demo);
    if (testsupport::have_corpus())
        for (const char* f : {"custoly.db", "custoly.px", "custoly.x07", "custoly.xg0", "custoly.mb", "country.db", "country.px"})
            testsupport::copy_corpus(std::string("sample-demos/") + f, demo / f);
    fx.add_alias("DEMO", demo);
    // The first function drives the main window and the second gets the dialogs it opens.
    // Triggering a menu command returns only once the dialog is closed, so the three commands run
    // strictly one after another.
    auto run = apptest::run_program(
        [] {
            shoot(Main_Screen, "main-window");
            Main_Screen->CreateStatements1->Action()->trigger();
            Main_Screen->Configuration1->Action()->trigger();
            Main_Screen->Exit1->Action()->trigger();
        },
        [](TForm* form) {
            if (auto* d = dynamic_cast<TCreate_Statements*>(form)) {
                shoot(d, "create-statements-opened");
                pick(d->fld_databases, "DEMO");
                pick(d->fld_tables, "custoly");
                shoot(d, "create-statements-table-chosen");
            } else if (auto* c = dynamic_cast<TConfiguration*>(form)) {
                shoot(c, "configuration-normal");
                // Edit is pressed only for the second picture; Cancel takes it back before the
                // form is closed below.
                c->btn_edit->Click();
                shoot(c, "configuration-edit");
                c->btn_cancel->Click();
            }
            form->Close();
        });
    for (const auto& b : run.boxes) std::printf("box: %s\n", b.text.c_str());
    for (const auto& n : run.notes) std::printf("%s\n", n.c_str());
    // A failed run passes its code on. Without the corpus the program ends here with 0, since the
    // pictures below need its tables.
    if (run.exit_code != 0 || !testsupport::have_corpus()) return run.exit_code;

    // A Cyrillic table in Windows-1251, and the same folder's list in Windows-1252.
    const auto cyrillic = fx.dir / "cyrillic";
    // One table under two names: the Cyrillic one is chosen under 1251, the plain one under 1252,
    // which has no Cyrillic letters.
    testsupport::copy_corpus("rparadox/of_cp866.db", cyrillic / "Клиенты.db");
    testsupport::copy_corpus("rparadox/of_cp866.db", cyrillic / "of_cp866.db");
    fx.add_alias("RU", cyrillic);
    for (const int cp : {1251, 1252}) {
        rtl::set_ansi_codepage(cp);
        auto again = apptest::run_program(
            [] {
                Main_Screen->CreateStatements1->Action()->trigger();
                Main_Screen->Exit1->Action()->trigger();
            },
            [cp](TForm* form) {
                auto* d = static_cast<TCreate_Statements*>(form);
                pick(d->fld_databases, "RU");
                if (cp == 1251) {
                    pick(d->fld_tables, rtl::from_utf8("Клиенты"));
                    shoot(d, "create-statements-cp1251");
                } else {
                    QComboBox* list = d->fld_tables->Combo();
                    // The open list is a window of its own and would not be in a picture of the
                    // form, so the window around its view is grabbed instead.
                    list->showPopup();
                    for (int i = 0; i < 5; ++i) QApplication::processEvents();
                    list->view()->window()->grab().save(QString::fromStdString(g_out + "/table-list-cp1252.png"));
                    list->hidePopup();
                    // The timer must be started before the choice below: the modal box holds up
                    // that call, and only an event fired from the box's own loop can photograph
                    // and close it.
                    QTimer::singleShot(300, [] {
                        if (auto* box = QApplication::activeModalWidget()) {
                            box->grab().save(QString::fromStdString(g_out + "/error-box-cp1252.png"));
                            box->close();
                        }
                    });
                    // With no presenter the error comes up as a real box on the screen, which the
                    // timer finds as the active modal widget.
                    Application->Presenter = nullptr;
                    pick(d->fld_tables, "of_cp866");
                }
                form->Close();
            });
        for (const auto& b : again.boxes) std::printf("box: %s\n", b.text.c_str());
        if (again.exit_code != 0) return again.exit_code;
    }
    return 0;
}
