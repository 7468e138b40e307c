// What the library's own files say about themselves, the same on every platform.
#include "platform/private_file.h"

#include <mutex>
#include <set>
#include <string>

namespace quendal {

void notice_open_to_others(const char* what, const std::string& path, const std::string& how) {
  // Once per path: a till makes hundreds of calls a day, and one line says all there is to say.
  static std::mutex guard;
  static std::set<std::string> said;
  try {
    std::lock_guard<std::mutex> lock(guard);
    if (!said.insert(path).second) return;
    const std::string line = "quendal: " + std::string(what) + " " + path +
                             " can be read or written by other users (" + how +
                             "); it may hold what the till showed: make it its owner's alone";
    diagnostic_line(line.c_str());
  } catch (...) {
    // Nothing of a notice may reach the call, not even an allocation failure.
  }
}

}  // namespace quendal
