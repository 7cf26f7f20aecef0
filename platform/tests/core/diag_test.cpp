#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "QrLogger.h"
#include "machine_builder.h"
#include "platform/machine.h"
#include "platform/testing.h"
#include "windows.h"

namespace {

std::vector<std::string> FileLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Diagnostics, LoggerLineReadBackFromSinkAndFile) {
    platform::testing::ScopedMachine machine;
    platform::testing::ClearCaptured("logger");
    QrLogger* logger = QrLogger::GetInstance();
    ASSERT_TRUE(logger->InitProcessLogger(L"RelocraTest"));
    std::wstringstream message;
    message << L"[SERVICES] listen on port " << 10689 << L" \u00e9t\u00e9 (ControlChannelServer::Start)";
    logger->Log(LOG_LEVEL_PROGRESS, message);

    auto lines = platform::testing::Captured("logger");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].text, L"[SERVICES] listen on port 10689 \u00e9t\u00e9 (ControlChannelServer::Start)");

    auto file = FileLines(machine.Root() / "logs" / "RelocraTest.log");
    ASSERT_EQ(file.size(), 1u);
    const std::string tail =
        "[SERVICES] listen on port 10689 \xc3\xa9t\xc3\xa9 (ControlChannelServer::Start)";
    ASSERT_GE(file[0].size(), tail.size());
    EXPECT_EQ(file[0].substr(file[0].size() - tail.size()), tail);
    EXPECT_NE(file[0].find("[3]"), std::string::npos);
}

TEST(Diagnostics, DebuggerOutput) {
    platform::testing::ScopedMachine machine;
    platform::testing::ClearCaptured("debug");
    OutputDebugStringW(L"open file fail (DE::File::Open)\n");
    OutputDebugStringA("narrow text\n");
    EXPECT_EQ(platform::testing::CapturedTexts("debug"),
              (std::vector<std::wstring>{L"open file fail (DE::File::Open)\n", L"narrow text\n"}));
    EXPECT_EQ(FileLines(machine.Root() / "logs" / "debug.log"),
              (std::vector<std::string>{"open file fail (DE::File::Open)", "narrow text"}));
    platform::testing::ClearCaptured("debug");
    EXPECT_TRUE(platform::testing::Captured("debug").empty());
}

TEST(Machine, FactsAndADamagedFile) {
    platform::testing::ScopedMachine machine(platform::testing::MachineBuilder()
                                                 .ComputerName(L"OLD-PC")
                                                 .User(L"\u00c9lise", L"S-1-5-21-1-2-3-1001")
                                                 .Fact("/os/build", 22631));
    auto& m = platform::Machine::Current();
    EXPECT_EQ(m.ComputerName(), L"OLD-PC");
    EXPECT_EQ(m.UserName(), L"\u00c9lise");
    EXPECT_EQ(m.UserSid(), L"S-1-5-21-1-2-3-1001");
    EXPECT_EQ(m.Fact<int>("/os/build", 0), 22631);
    EXPECT_EQ(m.Fact<int>("/no/such/fact", 7), 7);
    EXPECT_EQ(m.Fact<int>("/computerName", 7), 7); // wrong type: the fallback
    EXPECT_EQ(m.InstallDir(), L"C:\\Program Files\\Quarion\\Relocra");
    EXPECT_TRUE(std::filesystem::is_directory(machine.Map(L"C:\\Users\\\u00c9lise\\AppData\\Roaming")));

    std::ofstream(machine.Root() / "machine.json") << "{ not json";
    m.Reload();
    EXPECT_EQ(m.ComputerName(), platform::Machine::Current().WideFact("/computerName"));
    EXPECT_FALSE(m.ComputerName().empty()); // defaults stand in
}

} // namespace

namespace {

TEST(Machine, DefaultRootWithoutRelocraMachine)
{
    std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    auto home = platform::testing::MakeTempDir("relocra-home");
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(platform::Machine::DefaultRoot(), home / ".relocra" / "machine");
    unsetenv("HOME"); // no usable home: a per-user folder under the temporary folder
    EXPECT_EQ(platform::Machine::DefaultRoot().parent_path(), std::filesystem::temp_directory_path());
    if (!saved.empty())
        setenv("HOME", saved.c_str(), 1);
    std::filesystem::remove_all(home);
}

} // namespace
