// A scratch directory for one test, removed again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvel::platform::testing {

// Owns one directory made by mkdtemp and removes it recursively in the destructor; copying is
// deleted so that no two objects remove the same tree.
class TempTree {
  public:
    TempTree() {
        // mkdtemp replaces the trailing XXXXXX in place inside the string's buffer, so after the
        // call the same string holds the created directory's name.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvel-platform-test-XXXXXX").string();
        // A failure marks the test failed but does not stop construction.
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
    }
    ~TempTree() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    // Joins with a plain "/", so `rel` is expected to be relative, e.g. "xdg" under the root gives
    // root + "/xdg".
    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

    // Creates the file (and its directories) with `bytes`.
    void Write(const std::string& rel, const std::string& bytes) const {
        std::filesystem::path p = Path(rel);
        // Parents are created first so that a nested name such as "a/b/c" can be opened.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
    std::string Read(const std::string& rel) const {
        std::ifstream in(Path(rel), std::ios::binary);
        // Reads the whole file as raw bytes; a missing file yields an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    std::string root_;
};

}  // namespace korvel::platform::testing
