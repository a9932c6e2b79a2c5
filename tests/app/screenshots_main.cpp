// Takes pictures of the program's windows as a person sees them: run it on an
// X server (xvfb-run) with the folder to write the PNG files into.
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <cstdio>

#include "app_harness.h"
#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "paradox/create_table.h"

namespace {

std::string g_out;
using apptest::pick;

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
    apptest::platform = "xcb";
    apptest::Fixture fx("clSkyBlue");
    const auto demo = fx.dir / "demo";
    std::filesystem::create_directories(demo);
    if (testsupport::have_corpus())
        for (const char* f : {"custoly.db", "custoly.px", "custoly.x07", "custoly.xg0", "custoly.mb", "country.db", "country.px"})
            testsupport::copy_corpus(std::string("sample-demos/") + f, demo / f);
    fx.add_alias("DEMO", demo);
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
                c->btn_edit->Click();
                shoot(c, "configuration-edit");
                c->btn_cancel->Click();
            }
            form->Close();
        });
    for (const auto& b : run.boxes) std::printf("box: %s\n", b.text.c_str());
    for (const auto& n : run.notes) std::printf("%s\n", n.c_str());
    return run.exit_code;
}
