// relocra_datseal [--machine ROOT] seal PLAIN CONTAINER
// relocra_datseal [--machine ROOT] open CONTAINER PLAIN
// relocra_datseal [--machine ROOT] seal-tree FOLDER
//   seal-tree turns every NAME.dat.xml below FOLDER into NAME.dat beside it and removes the plain
//   file (it works on an installed copy, never on the repository's sources).
// Files are Linux paths. The key is the machine's (its configuration may replace the default); a
// run without a machine uses the default key.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "DDProtocol.h"
#include "platform/machine.h"

namespace {

bool ReadAll(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool WriteAll(const std::filesystem::path& path, const char* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    out.close();
    return static_cast<bool>(out);
}

bool Seal(const std::filesystem::path& plainPath, const std::filesystem::path& containerPath) {
    std::string plain;
    if (!ReadAll(plainPath, plain) || plain.empty()) {
        std::cerr << "relocra_datseal: cannot read " << plainPath << " (or it is empty)\n";
        return false;
    }
    unsigned char* container = nullptr;
    unsigned int length = 0;
    if (DDProtocol::Encode(plain.data(), static_cast<unsigned int>(plain.size()), container, length) != 1) {
        std::cerr << "relocra_datseal: enciphering " << plainPath << " failed\n";
        return false;
    }
    bool ok = WriteAll(containerPath, reinterpret_cast<char*>(container), length);
    delete[] container;
    if (!ok)
        std::cerr << "relocra_datseal: cannot write " << containerPath << "\n";
    return ok;
}

bool Open(const std::filesystem::path& containerPath, const std::filesystem::path& plainPath) {
    std::string container;
    if (!ReadAll(containerPath, container)) {
        std::cerr << "relocra_datseal: cannot read " << containerPath << "\n";
        return false;
    }
    char* plain = nullptr;
    unsigned int length = 0;
    if (DDProtocol::Decode(reinterpret_cast<unsigned char*>(container.data()),
                           static_cast<unsigned int>(container.size()), plain, length) != 1) {
        std::cerr << "relocra_datseal: " << containerPath << " does not decipher under this key\n";
        return false;
    }
    bool ok = WriteAll(plainPath, plain, length);
    delete[] plain;
    return ok;
}

bool SealTree(const std::filesystem::path& folder) {
    const std::string suffix = ".dat.xml";
    bool ok = true;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!it->is_regular_file() || name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        auto target = it->path().parent_path() / name.substr(0, name.size() - 4); // drop ".xml"
        if (Seal(it->path(), target))
            std::filesystem::remove(it->path());
        else
            ok = false;
    }
    return ok && !ec;
}

int Usage() {
    std::cerr << "usage: relocra_datseal [--machine ROOT] seal PLAIN CONTAINER | open CONTAINER PLAIN | "
                 "seal-tree FOLDER\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int i = 1;
    std::filesystem::path temporary;
    if (i + 1 < argc && std::strcmp(argv[i], "--machine") == 0) {
        platform::Machine::Use(argv[i + 1]);
        i += 2;
    } else if (std::getenv("RELOCRA_MACHINE") == nullptr) {
        // No machine: a throw-away one with default facts, so the default key is used and no
        // machine is left behind in the user's home.
        temporary =
            std::filesystem::temp_directory_path() / ("relocra_datseal_" + std::to_string(::getpid()));
        platform::Machine::Use(temporary);
    }
    int result = 2;
    if (i < argc) {
        std::string command = argv[i];
        if (command == "seal" && argc - i == 3)
            result = Seal(argv[i + 1], argv[i + 2]) ? 0 : 1;
        else if (command == "open" && argc - i == 3)
            result = Open(argv[i + 1], argv[i + 2]) ? 0 : 1;
        else if (command == "seal-tree" && argc - i == 2)
            result = SealTree(argv[i + 1]) ? 0 : 1;
        else
            result = Usage();
    } else {
        result = Usage();
    }
    if (!temporary.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temporary, ec);
    }
    return result;
}
