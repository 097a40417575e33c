/*
 * Keeps created files in a map by full path, where a directory failure comes before a create
 * failure or a duplicate.
 */
#include "sim/state_files.h"

#include <cerrno>
#include <utility>

namespace sim {

base::Result<std::string> StateFiles::Directory() const {
  if (directoryError) return *directoryError;
  return directory;
}

base::Result<std::string> StateFiles::Create(std::string_view name, std::string_view text) {
  // Counted before the checks, so failed attempts are included too.
  ++creates;
  base::Result<std::string> dir = Directory();
  if (!dir) return dir.error();
  const std::string path = *dir + "/" + std::string(name);
  if (createError) return std::exchange(createError, std::nullopt).value();
  if (files.contains(path)) return base::Error::FromErrno("create", path, EEXIST);
  files.emplace(path, std::string(text));
  return path;
}

}  // namespace sim
