// A fresh temporary directory that is the current directory for the object's lifetime, since the
// record files live in the current one; removed with everything in it afterwards.
#ifndef CENTRALA_TESTS_FAKES_TEMP_DIR_H
#define CENTRALA_TESTS_FAKES_TEMP_DIR_H

#include <filesystem>
#include <string>
#include <string_view>

namespace fakes {

class TempDir {
 public:
  TempDir();
  // The same, made in parent rather than in the system's temporary directory.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Whole contents of a file, or an empty text when it does not exist.
std::string ReadFile(const std::filesystem::path& name);
void WriteFile(const std::filesystem::path& name, std::string_view bytes);
bool FileExists(const std::filesystem::path& name);

}  // namespace fakes

#endif
