#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "DDProtocol.h"
#include "child_process.h"
#include "machine_builder.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

std::string Tool() {
    return (platform::testing::BinDir() / "relocra_datseal").string();
}

int RunTool(const std::vector<std::string>& arguments, const platform::testing::Environment& env = {}) {
    std::string output; // a refusal's message is not this test's output
    return platform::testing::Run(Tool(), arguments, env, &output);
}

TEST(DatSealTool, SealsATreeUnderTheMachinesKey) {
    ScopedMachine m(MachineBuilder().Fact("/bedrock/containerKey", "0F1E2D3C4B5A69788796A5B4C3D2E1F0"));
    auto config = m.Map(L"C:\\cfg");
    std::filesystem::create_directories(config / "product_adapter");
    std::ofstream(config / "product_adapter" / "List.dat.xml") << "<List><Item/></List>";
    std::ofstream(config / "keep.xml") << "<plain/>";

    ASSERT_EQ(RunTool({"--machine", m.Root().string(), "seal-tree", config.string()}), 0);
    EXPECT_FALSE(std::filesystem::exists(config / "product_adapter" / "List.dat.xml"));
    EXPECT_TRUE(std::filesystem::exists(config / "keep.xml"));
    EXPECT_EQ(DDProtocol::DecryXmlFile(L"C:\\cfg\\product_adapter\\List.dat"), "<List><Item/></List>");
}

TEST(DatSealTool, DefaultKeyWithoutAMachineAndRefusalUnderAnother) {
    ScopedMachine m;
    auto dir = m.Map(L"C:\\cfg");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.xml") << "<a/>";
    ASSERT_EQ(RunTool({"seal", (dir / "a.xml").string(), (dir / "a.dat").string()},
                      {{"RELOCRA_MACHINE", std::nullopt}}),
              0);
    EXPECT_EQ(DDProtocol::DecryXmlFile(L"C:\\cfg\\a.dat"), "<a/>");
    ASSERT_EQ(RunTool({"open", (dir / "a.dat").string(), (dir / "back.xml").string()}), 0);
    std::ifstream back(dir / "back.xml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "<a/>");

    // Under another key the container opens only as scrambled bytes, if at all: its padding check
    // passes about once in 256 random IVs, so the tool may write them but never what was sealed.
    ScopedMachine other(MachineBuilder().Fact("/bedrock/containerKey", "00000000000000000000000000000001"));
    if (RunTool({"--machine", other.Root().string(), "open", (dir / "a.dat").string(),
                 (dir / "x.xml").string()}) == 0) {
        std::ifstream scrambled(dir / "x.xml");
        EXPECT_NE(std::string(std::istreambuf_iterator<char>(scrambled), {}), "<a/>");
    }
    // A container that cannot decipher is refused every time: here one cut short of its one block.
    std::filesystem::resize_file(dir / "a.dat", 256 + 15);
    EXPECT_NE(RunTool({"--machine", other.Root().string(), "open", (dir / "a.dat").string(),
                       (dir / "y.xml").string()}),
              0);
    EXPECT_FALSE(std::filesystem::exists(dir / "y.xml"));
    EXPECT_NE(RunTool({"bogus"}), 0);
}

} // namespace
