#include "base/state_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace base {
namespace {

namespace fs = std::filesystem;

// A directory of the test's own, removed with it, and an environment that
// holds only the variables a case gives.
struct Scratch {
  std::string root;
  std::map<std::string, std::string> env;

  Scratch() {
    root = testing::TempDir() + "state-XXXXXX";
    EXPECT_NE(::mkdtemp(root.data()), nullptr);
  }
  ~Scratch() { fs::remove_all(root); }

  std::unique_ptr<StateFiles> files() {
    return SystemStateFiles([this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  }
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Restores the umask a case changed.
struct Umask {
  mode_t before;
  explicit Umask(mode_t mask) : before(::umask(mask)) {}
  ~Umask() { ::umask(before); }
};

// Where the files go: XDG_STATE_HOME only when it is an absolute path, else
// below HOME, else nowhere, and then nothing is made.
TEST(StateFiles, TheDirectoryFollowsTheXDGRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // "{root}" stands for the scratch directory
    std::string dir;                         // "" when there is none
  };
  const Case cases[] = {
      {"XDG_STATE_HOME", {{"XDG_STATE_HOME", "{root}/state"}, {"HOME", "{root}/home"}}, "{root}/state/tessapad"},
      {"a trailing slash", {{"XDG_STATE_HOME", "{root}/state/"}}, "{root}/state/tessapad"},
      {"a relative XDG_STATE_HOME is ignored", {{"XDG_STATE_HOME", "state"}, {"HOME", "{root}/home"}},
       "{root}/home/.local/state/tessapad"},
      {"an empty XDG_STATE_HOME", {{"XDG_STATE_HOME", ""}, {"HOME", "{root}/home"}},
       "{root}/home/.local/state/tessapad"},
      {"HOME alone", {{"HOME", "{root}/home"}}, "{root}/home/.local/state/tessapad"},
      {"a relative HOME", {{"HOME", "home"}, {"XDG_STATE_HOME", "x"}}, ""},
      {"neither", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    auto fill = [&](std::string text) {
      if (auto at = text.find("{root}"); at != std::string::npos) text.replace(at, 6, scratch.root);
      return text;
    };
    for (const auto& [name, value] : c.env) scratch.env[name] = fill(value);
    auto files = scratch.files();
    Result<std::string> dir = files->Directory();
    if (c.dir.empty()) {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().Text(),
                "neither XDG_STATE_HOME nor HOME is an absolute path, so there is no directory to save the pad's "
                "layout in");
      EXPECT_FALSE(files->Create("a.txt", "x"));
      EXPECT_TRUE(fs::is_empty(scratch.root));
      continue;
    }
    ASSERT_TRUE(dir) << dir.error().Text();
    EXPECT_EQ(*dir, fill(c.dir));
    // Asking where makes nothing.
    EXPECT_TRUE(fs::is_empty(scratch.root));
  }
}

// The directories it makes and the file are the user's alone, whatever the
// umask says; directories that were there stay as they were.
TEST(StateFiles, CreatesPrivateDirectoriesAndAPrivateFile) {
  for (mode_t mask : {mode_t{022}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    Scratch scratch;
    const std::string home = scratch.root + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    scratch.env["HOME"] = home;
    auto files = scratch.files();
    Result<std::string> made = [&] {
      const Umask umask(mask);
      return files->Create("pad_1-2_20250304T050607Z.txt", "key key1 a --layer 1\n");
    }();
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_EQ(*made, home + "/.local/state/tessapad/pad_1-2_20250304T050607Z.txt");
    EXPECT_EQ(contents(*made), "key key1 a --layer 1\n");
    EXPECT_EQ(modeOf(*made), 0600u);
    for (const char* dir : {"/.local", "/.local/state", "/.local/state/tessapad"}) {
      EXPECT_EQ(modeOf(home + dir), 0700u) << dir;
    }
    EXPECT_EQ(modeOf(home), 0755u);
  }
}

// A name that is there already, as a file or as a link to one, is never
// written through: the create fails with EEXIST and both stay as they were.
TEST(StateFiles, NeverReplacesOrFollowsWhatIsThere) {
  Scratch scratch;
  scratch.env["XDG_STATE_HOME"] = scratch.root;
  auto files = scratch.files();
  ASSERT_TRUE(files->Create("taken.txt", "first"));
  const std::string dir = scratch.root + "/tessapad";
  const std::string target = scratch.root + "/elsewhere.txt";
  std::ofstream(target) << "not the tool's";
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink((scratch.root + "/missing.txt").c_str(), (dir + "/dangling.txt").c_str()), 0);
  for (const char* name : {"taken.txt", "link.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    Result<std::string> again = files->Create(name, "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().SysCode(), EEXIST);
    EXPECT_EQ(again.error().Text(), "create " + dir + "/" + name + ": file exists");
  }
  EXPECT_EQ(contents(dir + "/taken.txt"), "first");
  EXPECT_EQ(contents(target), "not the tool's");
  EXPECT_FALSE(fs::exists(scratch.root + "/missing.txt"));
}

TEST(StateFiles, RefusesNamesThatLeaveTheDirectoryAndSaysWhatFailed) {
  Scratch scratch;
  scratch.env["XDG_STATE_HOME"] = scratch.root;
  auto files = scratch.files();
  for (const char* name : {"", ".", "..", "../x.txt", "a/b.txt"}) {
    SCOPED_TRACE(name);
    Result<std::string> made = files->Create(name, "x");
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().Text().starts_with("invalid state file name")) << made.error().Text();
  }
  EXPECT_TRUE(fs::is_empty(scratch.root));

  // A file where a directory must go: the error names the operation and
  // the path, as every system error does.
  std::ofstream(scratch.root + "/tessapad") << "a file";
  Result<std::string> blocked = files->Create("a.txt", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Text(), "open directory " + scratch.root + "/tessapad: not a directory");
}

}  // namespace
}  // namespace base
