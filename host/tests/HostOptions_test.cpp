// The host's command line: what each accepted form means, and the plain message of each refused one.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostMain.h"
#include "HostOptions.h"

namespace {

using relocra_host::Command;
using relocra_host::ParseCommandLine;

struct Accepted {
    std::vector<std::string> args;
    Command command;
    std::string machine, air, target, sample;
    uint64_t megabytes;
};

TEST(HostOptions, AcceptedFormsAndWhatTheyMean) {
    const Accepted cases[] = {
        {{}, Command::Missing, "", "", "", "", 0},
        {{"--machine", "/m"}, Command::Missing, "/m", "", "", "", 0},
        {{"help"}, Command::Help, "", "", "", "", 0},
        {{"history", "--help"}, Command::Help, "", "", "", "", 0},
        {{"history"}, Command::History, "", "", "", "", 0},
        {{"--machine", "/m", "history"}, Command::History, "/m", "", "", "", 0},
        {{"history", "--machine=/m"}, Command::History, "/m", "", "", "", 0},
        {{"new-pc", "--air", "/a", "--machine", "/n"}, Command::NewPc, "/n", "/a", "", "", 0},
        {{"machine", "create", "/x"}, Command::MachineCreate, "", "", "/x", "", 0},
        {{"machine", "create", "/x", "--sample", "new"}, Command::MachineCreate, "", "", "/x", "new", 0},
        {{"machine", "create", "--sample=old", "/x", "--size-mb", "24"},
         Command::MachineCreate,
         "",
         "",
         "/x",
         "old",
         24},
    };
    for (const Accepted& c : cases) {
        auto parsed = ParseCommandLine(c.args);
        ASSERT_TRUE(parsed.invocation) << parsed.error;
        EXPECT_EQ(parsed.invocation->command, c.command);
        EXPECT_EQ(parsed.invocation->machine, c.machine);
        EXPECT_EQ(parsed.invocation->air, c.air);
        EXPECT_EQ(parsed.invocation->target, c.target);
        EXPECT_EQ(parsed.invocation->sample, c.sample);
        EXPECT_EQ(parsed.invocation->sampleMegabytes, c.megabytes);
    }
}

TEST(HostOptions, OldPcTakesItsSelectionAndNetworkAsGiven) {
    auto parsed =
        ParseCommandLine({"old-pc", "--select", "folders,settings", "--network=Relocra-Vela 14-1234"});
    ASSERT_TRUE(parsed.invocation);
    EXPECT_EQ(parsed.invocation->command, Command::OldPc);
    EXPECT_EQ(parsed.invocation->select.value_or(""), "folders,settings");
    EXPECT_EQ(parsed.invocation->network.value_or(""), "Relocra-Vela 14-1234");
    EXPECT_FALSE(parsed.invocation->resume);

    // A script answers the offer to resume up front, with yes or no only, and only to old-pc.
    for (const auto& [word, answer] : {std::pair{"yes", true}, std::pair{"no", false}}) {
        auto resume = ParseCommandLine({"old-pc", "--resume", word});
        ASSERT_TRUE(resume.invocation) << word;
        EXPECT_EQ(resume.invocation->resume, std::optional<bool>(answer)) << word;
    }
    EXPECT_FALSE(ParseCommandLine({"old-pc", "--resume", "y"}).invocation);
    EXPECT_FALSE(ParseCommandLine({"new-pc", "--resume=yes"}).invocation);
}

TEST(HostOptions, NoCommandIsWrongUseWithTheUsageOnTheErrorStream) {
    std::ostringstream out, err;
    EXPECT_EQ(relocra_host::RunHost({}, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("relocra: no command"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("usage: relocra"), std::string::npos) << err.str();

    // Asked for, the usage is the answer: standard output and success.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"help"}, {"--help"}, {"-h"}}) {
        std::ostringstream helpOut, helpErr;
        EXPECT_EQ(relocra_host::RunHost(args, helpOut, helpErr), 0) << args[0];
        EXPECT_NE(helpOut.str().find("usage: relocra"), std::string::npos) << args[0];
        EXPECT_EQ(helpErr.str(), "") << args[0];
    }
}

TEST(HostOptions, TheNewSamplePCTakesTheAppServerStandIn) {
    auto parsed = ParseCommandLine({"machine", "create", "/x", "--sample", "new", "--app-server-port=65535",
                                    "--app-server-ca", "/s/ca.pem"});
    ASSERT_TRUE(parsed.invocation) << parsed.error;
    EXPECT_EQ(parsed.invocation->appServerPort, 65535);
    EXPECT_EQ(parsed.invocation->appServerCa, "/s/ca.pem");
}

TEST(HostOptions, RefusedFormsSayWhatIsWrong) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"migrate"}, "unknown command migrate"},
        {{"history", "--verbose"}, "unknown option --verbose"},
        {{"history", "--machine"}, "--machine needs a value"},
        {{"history", "--machine="}, "--machine needs a value"},
        {{"history", "extra"}, "unexpected word extra"},
        {{"machine"}, "machine takes the word create"},
        {{"machine", "delete", "/x"}, "machine takes the word create"},
        {{"machine", "create"}, "needs the folder"},
        {{"machine", "create", "/x", "/y"}, "unexpected word /y"},
        {{"machine", "create", "/x", "--sample", "mid"}, "--sample takes old or new"},
        {{"machine", "create", "/x", "--sample", "old", "--size-mb", "0"}, "--size-mb takes"},
        {{"machine", "create", "/x", "--sample", "old", "--size-mb", "12MB"}, "--size-mb takes"},
        {{"machine", "create", "/x", "--sample", "old", "--size-mb", "99999999999999999999"},
         "--size-mb takes"},
        {{"machine", "create", "/x", "--size-mb", "5"}, "give --sample old"},
        {{"machine", "create", "/x", "--sample", "new", "--size-mb", "5"}, "give --sample old"},
        {{"history", "--sample", "old"}, "belong to machine create"},
        {{"old-pc", "--sample-files", "/x"}, "--sample-files belongs to machine create"},
        {{"new-pc", "--select", "all"}, "belong to old-pc"},
        {{"machine", "create", "/x", "--sample", "new", "--app-server-port", "0", "--app-server-ca", "c"},
         "--app-server-port takes"},
        {{"machine", "create", "/x", "--sample", "new", "--app-server-port", "65536", "--app-server-ca", "c"},
         "--app-server-port takes"},
        {{"machine", "create", "/x", "--sample", "new", "--app-server-port", "443"}, "go together"},
        {{"machine", "create", "/x", "--sample", "new", "--app-server-ca", "c"}, "go together"},
        {{"machine", "create", "/x", "--sample", "old", "--app-server-port", "443", "--app-server-ca", "c"},
         "belong to machine create --sample new"},
        {{"new-pc", "--app-server-port", "443", "--app-server-ca", "c"},
         "belong to machine create --sample new"},
    };
    for (const auto& [args, message] : cases) {
        auto parsed = ParseCommandLine(args);
        EXPECT_FALSE(parsed.invocation) << message;
        EXPECT_NE(parsed.error.find(message), std::string::npos) << parsed.error;
    }
}

} // namespace
