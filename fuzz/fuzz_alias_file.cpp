// Fuzzes the alias-file reader through its file contract: the input becomes the contents of
// an in-memory file that read_alias_file opens by path. Every input ends in aliases that
// hold together or in Exception.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/bde/aliases.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

using fuzzsupport::check;

namespace {

// One in-memory file for the whole run, rewritten for each input.
int memory_file() {
  static const int fd = [] {
    const int f = ::memfd_create("aliases.ini", 0);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    for (const bde::Alias& a : bde::read_alias_file(path)) {
      check(!a.name.empty() && !a.path.empty());
      check(a.codepage == 0 || (a.codepage > 0 && a.codepage <= 65535 && rtl::codepage_supported(a.codepage)));
      check(a.defined_in == path);
    }
  } catch (const Exception& e) {
    check(e.Message.rfind(path, 0) == 0);
  }
  return 0;
}
