// The names created in a folder while the object lives, told by inotify: for the tests
// that must show that nothing was ever created there, not only that nothing is left.
#pragma once

#include <cstdint>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace gf::test {

class TCreationWatch {
public:
  explicit TCreationWatch(const std::string& Folder) {
    FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd >= 0 && ::inotify_add_watch(FFd, Folder.c_str(), IN_CREATE) < 0) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TCreationWatch() {
    if (FFd >= 0)
      ::close(FFd);
  }
  TCreationWatch(const TCreationWatch&) = delete;
  TCreationWatch& operator=(const TCreationWatch&) = delete;

  bool Ok() const { return FFd >= 0; }
  // Every name created since the watch began, in order.
  const std::vector<std::string>& Created() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; FFd >= 0 && (n = ::read(FFd, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0)
          FCreated.emplace_back(e->name);
        p += sizeof(inotify_event) + e->len;
      }
    return FCreated;
  }

private:
  int FFd = -1;
  std::vector<std::string> FCreated;
};

} // namespace gf::test
