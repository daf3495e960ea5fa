// A folder of a test's own under the system's temporary folder: its name is
// unique to the process that made it (mkdtemp), and that process removes it,
// with all it holds, when the test ends. A test's child that ends early
// leaves what it made there for the parent to remove.
#ifndef EDGEBOOST_TEMP_FOLDER_H
#define EDGEBOOST_TEMP_FOLDER_H

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class TempFolder {
  public:
    TempFolder() : owner_(getpid()) {
        std::string pattern = testing::TempDir() + "edgeboost-test-XXXXXX";  // mkdtemp fills in the Xs
        if (mkdtemp(&pattern[0]) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        if (getpid() != owner_) return;
        std::vector<std::string> names;
        if (DIR* folder = opendir(path_.c_str())) {
            while (const dirent* entry = readdir(folder))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            closedir(folder);
        }
        for (const std::string& name : names) std::remove((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    pid_t owner_;
};

#endif
