#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "common/iconv_text.h"
#include "support/test_env.h"

namespace quendal_test {

void set_env(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) { unsetenv(name.c_str()); }

std::string make_temp_file() {
  char path[] = "/tmp/quendal_test_XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

std::string gbk_to_utf8_strict(const std::string& gbk) {
  std::string out;
  if (!quendal::iconv_text("UTF-8", "GBK", gbk.data(), gbk.size(), &out, true)) {
    throw std::runtime_error("not GBK: " + gbk);
  }
  return out;
}

}  // namespace quendal_test
