// SystemEnvironment: facts and checks about the system the product runs on. Here: the integrity list
// (config\CheckFileIntergrity.xml) that vouches for the files the product ships beside its programs.
#pragma once

#include <string>

#include "Quillet_export.h"

class QUILLET_EXPORT SystemEnvironment {
  public:
    // CompareFileIntergrityCp(path, false, false).
    static bool CompareFileIntergrity(const std::string& path);
    // True when the file's SHA-256 equals the digest of an entry of the integrity list that names it.
    // The path is relative to the program's folder unless isAbsolutePath; with listBesideFile the
    // list is looked for in the "config\frame" folder beside the file.
    static bool CompareFileIntergrityCp(const std::string& path, bool isAbsolutePath, bool listBesideFile);
    // Records the current digest of a file under the program's folder in the list's entry for it.
    static bool RefreshFileIntergrity(const std::string& filePath);
    // True when path lies under dir (letter case ignored, at a path-component boundary).
    static bool IsSameDir(const std::string& path, const std::string& dir);
};
