// Test fixture for calls of card_trans: virtual time, a status log file, and a result buffer with
// guard bytes behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "quendal/card_trans.h"
#include "support/guarded_result.h"
#include "support/test_env.h"
#include "support/virtual_clock.h"

namespace quendal_test {

class CardTransTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = make_temp_file();
    ASSERT_FALSE(log_path_.empty());
    set_env("QUENDAL_STATUS_LOG", log_path_);
  }

  void TearDown() override {
    unset_env("QUENDAL_STATUS_LOG");
    remove_file(log_path_);
  }

  // Runs one call with the result area pre-set to `fill`.
  int Call(const std::string& request, char fill = '\0') {
    buffer_.Reset(fill);
    return card_trans(request.c_str(), buffer_.data());
  }

  std::string Result() const { return buffer_.Text(); }

  // The failure result for a text: the text, then spaces to the result's size.
  static std::string Padded(const std::string& text) { return padded_result(text); }

  bool GuardIntact() const { return buffer_.GuardIntact(); }

  std::string StatusLog() const {
    std::ifstream in(log_path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  quendal::VirtualClock clock_;
  quendal::ScopedClock use_clock_{clock_};
  GuardedResult buffer_;
  std::string log_path_;
};

}  // namespace quendal_test
