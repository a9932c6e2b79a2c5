// pdx -o FILE onto what may be there: a named pipe, a device, a link, a name as long as the
// file system takes, and the temporary files of a run that was killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "child_process.h"
#include "scene.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `write` while this test holds the pipe open at both ends, so that nothing waits: the
// writer fills the pipe's buffer, and once the test lets go of its own writing end the reader
// meets the end of it. Gives what was read.
std::string read_through_pipe(const std::string& pipe, const std::function<void()>& write) {
    const int keeper = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(keeper, 0);
    EXPECT_GE(reader, 0);
    if (keeper < 0 || reader < 0) return "(the pipe cannot be opened)";
    write();
    ::close(keeper);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(reader);
    return got;
}

struct OutputScene : Scene {
    OutputScene() {
        table("db", config_table());
        const ChildResult r = listing("");
        EXPECT_EQ(r.status, 0) << r.err;
        expected = r.out;
    }
    ChildResult listing(const std::string& out_rel) const {
        std::vector<std::string> args = {PDX_BINARY, "listing", at("db/CONFIG.DB")};
        if (!out_rel.empty()) args.insert(args.end(), {"-o", at(out_rel)});
        ChildLimits limits;
        limits.env = env;
        return run_program(args, limits);
    }
    std::string expected;  // the listing as standard output gives it
};

TEST(OutputFile, APipeIsWrittenIntoAndStaysAPipe) {
    OutputScene s;
    ASSERT_EQ(::mkfifo(s.at("pipe").c_str(), 0644), 0);
    const std::string got = read_through_pipe(s.at("pipe"), [&] {
        const ChildResult r = s.listing("pipe");
        EXPECT_EQ(r.status, 0) << r.err;
    });
    EXPECT_EQ(got, s.expected);
    EXPECT_TRUE(fs::is_fifo(s.dir / "pipe"));
}

TEST(OutputFile, AReaderOfThePipeGetsItsEndWhenTheCommandFailsBeforeWriting) {
    OutputScene s;
    const std::string pipe = s.at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The reader waits as `cat PIPE` would: a blocking open, then reads until the end.
    std::atomic<bool> ended{false};
    std::string got;
    std::thread reader([&] {
        const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[256];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
        ended = true;
    });
    ChildLimits limits;
    limits.env = s.env;
    // A failing run before the reader has reached its open has nobody to release; the next
    // one has.
    int runs = 0;
    for (; runs < 50 && !ended; ++runs) {
        const ChildResult r = run_program({PDX_BINARY, "listing", s.at("db/NOSUCH.DB"), "-o", pipe}, limits);
        EXPECT_EQ(r.status, 1) << r.err;
        for (int i = 0; i < 20 && !ended; ++i) ::usleep(5000);
    }
    EXPECT_TRUE(ended) << "the reader was left waiting after " << runs << " failed runs";
    if (!ended) ::close(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));  // let the reader go
    reader.join();
    EXPECT_EQ(got, "");
    EXPECT_TRUE(fs::is_fifo(s.dir / "pipe"));
}

TEST(OutputFile, ACopyOfTheNullDeviceIsWrittenIntoAndStaysADevice) {
    OutputScene s;
    if (::mknod(s.at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "this user may not make a device node (mknod: " << std::strerror(errno) << ")";
    const ChildResult r = s.listing("null");
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(s.at("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OutputFile, ALinkIsFollowedToItsFileWhichKeepsItsModeAndALinkToNothingIsRefused) {
    OutputScene s;
    s.dir.write("real.txt", "old");
    ::chmod(s.at("real.txt").c_str(), 0600);
    fs::create_symlink("real.txt", s.dir / "link.txt");
    const ChildResult r = s.listing("link.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(s.dir / "link.txt"));
    EXPECT_EQ(read_text(s.dir / "real.txt"), s.expected);
    EXPECT_EQ(fs::status(s.dir / "real.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    fs::create_symlink("nothing.txt", s.dir / "dangling.txt");
    const ChildResult d = s.listing("dangling.txt");
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("dangling.txt: is a symbolic link to a file that does not exist"), std::string::npos) << d.err;
    EXPECT_FALSE(fs::exists(s.dir / "nothing.txt"));
}

// pdx export's own output file follows the same rules: a pipe is written into (not taken for
// a file that exists), a link leads to its file, which keeps its mode, and a link stays a link.
TEST(OutputFile, ExportWritesIntoAPipeAndThroughALinkAsTheOtherOutputsDo) {
    OutputScene s;
    const auto run_export = [&](const std::string& out_rel, const std::vector<std::string>& more) {
        std::vector<std::string> args = {PDX_BINARY, "export", s.at("db/CONFIG.DB"), "--postgres", "-o", s.at(out_rel)};
        args.insert(args.end(), more.begin(), more.end());
        ChildLimits limits;
        limits.env = s.env;
        return run_program(args, limits);
    };
    ASSERT_EQ(::mkfifo(s.at("pipe").c_str(), 0644), 0);
    const std::string got = read_through_pipe(s.at("pipe"), [&] {
        const ChildResult r = run_export("pipe", {});
        EXPECT_EQ(r.status, 0) << r.err;
    });
    EXPECT_NE(got.find("COPY "), std::string::npos) << got;
    EXPECT_TRUE(fs::is_fifo(s.dir / "pipe"));

    s.dir.write("real.sql", "old");
    ::chmod(s.at("real.sql").c_str(), 0600);
    fs::create_symlink("real.sql", s.dir / "link.sql");
    EXPECT_EQ(run_export("link.sql", {}).status, 1);  // an existing file still needs --force
    const ChildResult l = run_export("link.sql", {"--force"});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_TRUE(fs::is_symlink(s.dir / "link.sql"));
    EXPECT_NE(read_text(s.dir / "real.sql").find("COPY "), std::string::npos);
    EXPECT_EQ(fs::status(s.dir / "real.sql").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    fs::create_symlink("nothing.sql", s.dir / "dangling.sql");
    const ChildResult d = run_export("dangling.sql", {"--force"});
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("dangling.sql: is a symbolic link to a file that does not exist"), std::string::npos) << d.err;
    EXPECT_FALSE(fs::exists(s.dir / "nothing.sql"));
}

TEST(OutputFile, ANameAsLongAsTheFileSystemTakesIsWritten) {
    OutputScene s;
    const std::string name(255, 'n');
    const ChildResult r = s.listing(name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(s.dir / name), s.expected);
}

TEST(OutputFile, TemporaryFilesOfAKilledRunGoAndThoseOfARunStillGoingStay) {
    OutputScene s;
    s.dir.write(".pdxtmp-Abc123-out.txt", "left by a killed run");
    s.dir.write(".pdxtmp-Def456-out.txt", "being written");
    const int held = ::open(s.at(".pdxtmp-Def456-out.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const ChildResult r = s.listing("out.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(s.dir / ".pdxtmp-Abc123-out.txt"));
    EXPECT_TRUE(fs::exists(s.dir / ".pdxtmp-Def456-out.txt"));
    EXPECT_EQ(read_text(s.dir / "out.txt"), s.expected);
    ::close(held);
}

}  // namespace
}  // namespace reliability
