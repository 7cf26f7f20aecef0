// The demo's application server: the stand-in of the maker's application store, on loopback only. It
// answers every application query with one offer, the stand-in installer (its size and SHA-256, which
// the new PC checks while downloading, and where to fetch it), and serves that installer. HTTPS with a
// certificate from a CA made for this run: the CA's certificate goes to a file, for the new PC's
// trusted roots (its private key never leaves this process). The port goes to a file once it listens.
//
//   AppServerStandIn --installer FILE --ca-out FILE --port-out FILE
//
// It serves until SIGINT or SIGTERM, then prints how many queries and downloads it answered.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <openssl/evp.h>

#include "https_test_server.h"
#include "test_tls.h"

namespace {

using platform::testing::ScriptedReply;
using platform::testing::TestCa;
using platform::testing::TestHttpServer;

// The paths of the sample machines' allow list (its query address) and of the installer offered.
constexpr const char* kQueryPath = "/api/pc/app/download";
constexpr const char* kInstallerPath = "/installers/setup.exe";
// The host names the sample machines' allow list names, rewritten to loopback.
const std::vector<std::string> kHostNames = {"appstore.localhost", "consumer.localhost", "localhost"};

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

bool ReadFile(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Written beside and renamed into place, so a reader never sees half a file.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    return !ec;
}

int Usage(const std::string& why) {
    std::cerr << "AppServerStandIn: " << why << "\n"
              << "usage: AppServerStandIn --installer FILE --ca-out FILE --port-out FILE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if ((name != "--installer" && name != "--ca-out" && name != "--port-out") || i + 1 >= argc)
            return Usage("unknown option or missing value: " + name);
        options[name] = argv[++i];
    }
    if (options.size() != 3)
        return Usage("all three options are needed");

    std::string installer;
    if (!ReadFile(options["--installer"], installer) || installer.empty())
        return Usage("cannot read the installer " + options["--installer"]);

    // The signals are taken by sigwait below; blocked before the server's threads start, so they
    // inherit the mask and none of them is interrupted.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const TestCa& ca = TestCa::Shared();
    TestHttpServer server(ca.Issue(kHostNames));
    const std::string origin = server.Origin("appstore.localhost");
    // One offer for every application: the installer names the application after the file it is
    // saved as, so the same bytes install whichever application was asked for.
    server.Script(kQueryPath, ScriptedReply::Ok("{\"list\":[{\"sha256\":\"" + Sha256Hex(installer) +
                                                "\",\"size\":" + std::to_string(installer.size()) +
                                                ",\"downurl\":\"" + origin + kInstallerPath + "\"}]}"));
    server.Script(kInstallerPath, ScriptedReply::Ok(installer));

    if (!WriteFile(options["--ca-out"], ca.CertPem()) ||
        !WriteFile(options["--port-out"], std::to_string(server.Port()) + "\n")) {
        std::cerr << "AppServerStandIn: cannot write the CA certificate or the port\n";
        return 1;
    }
    std::cout << "Application server stand-in at " << origin << kQueryPath << "\n" << std::flush;

    int signal = 0;
    sigwait(&signals, &signal);
    size_t queries = 0, downloads = 0;
    for (const auto& request : server.Requests()) {
        queries += request.path == kQueryPath ? 1 : 0;
        downloads += request.path == kInstallerPath ? 1 : 0;
    }
    std::cout << "Application server stand-in: " << queries << " queries, " << downloads
              << " installer downloads\n";
    return 0;
}
