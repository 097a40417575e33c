// The documents a run writes, kept byte for byte (key order, indentation,
// escapes and replaced bytes included) in tests/cli/golden/json/NAME.json,
// so that a change to how documents are written cannot change one unseen.
// TESSAPAD_WRITE_GOLDEN=1 writes the files anew from the run instead, for a
// document that is meant to change.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace cli {

inline void expectGoldenDocument(const std::string& name, std::string out) {
  // A layout file's path names the test's scratch directory, which differs
  // between machines.
  const std::string scratch = testing::TempDir();
  for (std::size_t at = out.find(scratch); at != std::string::npos; at = out.find(scratch, at)) {
    out.replace(at, scratch.size(), "(scratch)/");
  }
  const std::string path = std::string(TESSAPAD_SOURCE_DIR) + "/tests/cli/golden/json/" + name + ".json";
  if (const char* write = std::getenv("TESSAPAD_WRITE_GOLDEN"); write && std::string(write) == "1") {
    std::ofstream(path, std::ios::binary) << out;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no document kept at " << path;
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out, want) << name;
}

}  // namespace cli
