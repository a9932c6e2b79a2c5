/*
 * Runs the program's main function in a forked child and collects what it did through a pipe. In
 * the child, message boxes, notes and the exit code become escaped text lines; the parent reads
 * until the pipe closes, reaps the child and parses the lines into a Run. The callbacks execute in
 * the child, so variables they change stay unchanged in the test, and note is their way to report
 * back. The fixture prepares the alias file and CONFIG table that such a run finds.
 */
#include "app_harness.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <sstream>

#include "paradox/create_table.h"

namespace apptest {
namespace {

// The pipe's write end, set only in the child; while it is -1, send writes nothing.
int g_out = -1;

// Lines travel as: kind TAB field TAB field ..., with \n, \t and \\ escaped.
std::string escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '\n') o += "\\n";
        else if (c == '\t') o += "\\t";
        else if (c == '\\') o += "\\\\";
        else o += c;
    }
    return o;
}

std::string unescape(const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            // Any escaped character but n and t stands for itself, which turns a doubled backslash
            // into one.
            o += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else {
            o += s[i];
        }
    }
    return o;
}

void send(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + escape(fields[i]);
    line += "\n";
    if (g_out >= 0) (void)!::write(g_out, line.data(), line.size());
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            f.push_back(unescape(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // No tab follows the last field, so it is added here; even an empty line yields one field,
    // which lets run_program read f[0] unchecked.
    f.push_back(unescape(cur));
    return f;
}

}  // namespace

const char* platform = "offscreen";

void note(const std::string& line) { send({"note", line}); }

void pick(TCustomComboBox* box, const AnsiString& entry) {
    const int i = box->Items->IndexOf(entry);
    box->ItemIndex = i;
    // Qt emits activated only for a user's choice, not for an index set in code, so it is emitted
    // by hand. An entry not found passes on the index IndexOf gave.
    emit box->Combo()->activated(i);
}

Run run_program(const std::function<void()>& on_start, const std::function<void(TForm*)>& on_modal, int seconds) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        g_out = fds[1];
        ::alarm(static_cast<unsigned>(seconds));
        ::setenv("QT_QPA_PLATFORM", platform, 1);
        static int argc = 1;
        static char name[] = "pdxscribe";
        static char* argv[] = {name, nullptr};
        QApplication qt(argc, argv);
        Application->Presenter = [](const TMessageRequest& r) {
            send({"box", r.Text, r.Caption, std::to_string(r.Flags), r.Kind == TMessageKind::Error ? "error" : "message"});
            return IDOK;
        };
        // Let the window system's activation of the dialog arrive first, as it
        // does before a person can act on a dialog.
        if (on_modal)
            Application->OnModalShow = [on_modal](TForm* form) {
                for (int i = 0; i < 3; ++i) QApplication::processEvents();
                on_modal(form);
            };
        // The timer fires only once an event loop runs, so on_start executes inside
        // pdxscribe_main.
        QTimer::singleShot(0, [&] { Application->Dispatch(on_start); });
        const int rc = pdxscribe_main(argc, argv);
        // A child ended early by the alarm or a crash never sends this line, and exit_code then
        // keeps its initial value.
        send({"exit", std::to_string(rc)});
        ::_exit(0);
    }
    ::close(fds[1]);
    Run run;
    std::string buffer;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) buffer.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::istringstream in(buffer);
    std::string line;
    while (std::getline(in, line)) {
        auto f = split(line);
        if (f[0] == "box" && f.size() == 5) run.boxes.push_back({f[1], f[2], std::stoi(f[3]), f[4] == "error"});
        else if (f[0] == "note" && f.size() == 2) run.notes.push_back(f[1]);
        else if (f[0] == "exit" && f.size() == 2) run.exit_code = std::stoi(f[1]);
    }
    return run;
}

void make_config(const std::filesystem::path& dir, const std::string& value, const std::string& field) {
    std::filesystem::create_directories(dir);
    paradox::NewTable t;
    t.fields.push_back({field, 0x01, 32, false});
    t.records.push_back({value});
    paradox::create_table(dir, "CONFIG", t);
}

// dir must be constructed before env, which takes its path. With a null color the alias still
// points at an existing folder, but one without a CONFIG table.
Fixture::Fixture(const char* color) : env("PDXSCRIBE_ALIASES", (dir / "aliases.ini").string()) {
    std::filesystem::create_directories(pelmora());
    if (color) make_config(pelmora(), color);
    aliases = "[PELMORA]\nPATH=" + pelmora().string() + "\n";
    write_aliases();
}

void Fixture::add_alias(const std::string& name, const std::filesystem::path& path) {
    aliases += "[" + name + "]\nPATH=" + path.string() + "\n";
    write_aliases();
}

void Fixture::write_aliases() { dir.write("aliases.ini", aliases); }

}  // namespace apptest
