// A layout in a file of its own for a command test, removed with it.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace cli {

struct LayoutFile {
  std::string path;
  explicit LayoutFile(const std::string& text = "") {
    path = testing::TempDir() + "layout-XXXXXX";
    const int fd = ::mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  // Replaces the file's text, as an editor saving it would.
  void write(const std::string& text) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  ~LayoutFile() { ::unlink(path.c_str()); }
};

}  // namespace cli
