#pragma once
// A private folder for the files a harness hands to a reader that takes a path,
// made once per fuzzing process and removed at its exit.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline const std::string& fuzzFolder() {
  struct Folder {
    std::string path;
    Folder() : path((std::filesystem::temp_directory_path() / "orvath-fuzz-XXXXXX").string()) {
      if (!::mkdtemp(path.data())) std::abort();
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

/// Writes the input to `name` in the folder and gives its path.
inline std::string inputFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzFolder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
  return path;
}

}  // namespace fuzzsupport
