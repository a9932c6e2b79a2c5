#include "platform/bde/alias_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/bde/aliases.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace fs = std::filesystem;

namespace bde {
namespace {

// The alias reader takes lines of at most this many bytes.
constexpr size_t kMaxLine = 199;

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Exception(file.string() + ": " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Exception(file.string() + ": read failed");
    return text;
}

// The temporary file beside the alias file, removed unless it was renamed.
class TempFile {
public:
    explicit TempFile(const fs::path& beside) {
        std::string pattern = (beside.parent_path() / ("." + beside.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) throw Exception(beside.string() + ": cannot make a temporary file: " + std::strerror(errno));
        path_ = pattern;
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const fs::path& path() const { return path_; }

    void write_all(const std::string& text, mode_t mode, const fs::path& shown_as) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Exception(shown_as.string() + ": write failed: " + std::strerror(errno));
            done += static_cast<size_t>(n);
        }
        if (::fchmod(fd_, mode) != 0) throw Exception(shown_as.string() + ": " + std::strerror(errno));
        if (::fsync(fd_) != 0) throw Exception(shown_as.string() + ": flushing failed: " + std::strerror(errno));
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw Exception(shown_as.string() + ": " + std::strerror(errno));
    }

    void rename_to(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            throw Exception(target.string() + ": cannot replace the file: " + std::strerror(errno));
        kept_ = true;
        // Make the rename itself durable.
        const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

const Alias* find_alias(const std::vector<Alias>& list, const AnsiString& name) {
    for (const auto& a : list)
        if (AnsiSameText(a.name, name)) return &a;
    return nullptr;
}

}  // namespace

std::vector<NewAlias> add_missing_aliases(const fs::path& file, const std::vector<NewAlias>& wanted) {
    std::error_code ec;
    fs::path target = file;
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        target = fs::weakly_canonical(file, ec);
        if (ec) throw Exception(file.string() + ": cannot follow the link: " + ec.message());
    }
    const bool exists = fs::exists(target, ec);
    std::string text;
    std::vector<Alias> old;
    mode_t mode = 0644;
    if (exists) {
        old = read_alias_file(target);
        text = read_all(target);
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }

    std::vector<NewAlias> added;
    std::string sections;
    for (const NewAlias& a : wanted) {
        if (find_alias(old, a.name)) continue;
        bool again = false;
        for (const auto& b : added) again = again || AnsiSameText(a.name, b.name);
        if (again) continue;
        const std::string where = target.string() + ": alias " + rtl::shown(a.name);
        const std::string name = rtl::to_utf8_replacing(a.name);  // by character, not by byte
        if (name.empty() || name.find_first_of("[]\r\n") != std::string::npos)
            throw Exception(where + ": an alias name cannot be empty or hold '[', ']' or a line end");
        const std::string path = a.path.string();
        if (!a.path.is_absolute()) throw Exception(where + ": the folder " + path + " is not an absolute path");
        if (path.find_first_of("\r\n") != std::string::npos) throw Exception(where + ": the folder's path holds a line end");
        if (std::string("PATH=").size() + path.size() > kMaxLine || name.size() + 2 > kMaxLine)
            throw Exception(where + ": the line would be longer than the " + IntToStr(static_cast<long long>(kMaxLine)) +
                            " bytes an alias file's reader takes");
        sections += "[" + name + "]\nPATH=" + path + "\n";
        added.push_back(a);
    }
    if (added.empty()) return added;

    if (!text.empty() && text.back() != '\n') text += '\n';
    text += sections;

    fs::create_directories(target.parent_path(), ec);
    if (ec) throw Exception(target.parent_path().string() + ": cannot make the folder: " + ec.message());
    TempFile temp(target);
    temp.write_all(text, mode, target);

    // What the reader makes of the new text must be the old aliases and the new ones.
    std::vector<Alias> now;
    try {
        now = read_alias_file(temp.path());
    } catch (const Exception& e) {
        throw Exception(target.string() + ": the new aliases would make the file unreadable: " + e.Message);
    }
    for (const Alias& a : old) {
        const Alias* b = find_alias(now, a.name);
        if (!b || b->path != a.path || b->codepage != a.codepage)
            throw Exception(target.string() + ": adding aliases would change alias " + rtl::shown(a.name) + "; nothing written");
    }
    for (const NewAlias& a : added) {
        const Alias* b = find_alias(now, a.name);
        if (!b || b->path != a.path)
            throw Exception(target.string() + ": alias " + rtl::shown(a.name) + " would not read back as " + a.path.string() +
                            "; nothing written");
    }
    temp.rename_to(target);
    return added;
}

}  // namespace bde
