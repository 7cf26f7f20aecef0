#include "HostOptions.h"

#include <charconv>

namespace relocra_host {

namespace {

// Options that take a value, in both the "--name value" and the "--name=value" form.
const char* const kValueOptions[] = {"--machine",         "--air",           "--sample",
                                     "--size-mb",         "--select",        "--network",
                                     "--app-server-port", "--app-server-ca", "--resume",
                                     "--sample-files"};

bool IsValueOption(const std::string& name) {
    for (const char* option : kValueOptions)
        if (name == option)
            return true;
    return false;
}

std::optional<uint64_t> ParseMegabytes(const std::string& text) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A few terabytes is far more than a sample needs; the bound keeps the byte count from wrapping.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > (1u << 22))
        return std::nullopt;
    return value;
}

std::optional<uint16_t> ParsePort(const std::string& text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

} // namespace

std::string UsageText() {
    return "usage: relocra [--machine DIR] [--air DIR] COMMAND\n"
           "\n"
           "commands:\n"
           "  machine create DIR [--sample old|new] [--size-mb N]\n"
           "                   build a machine in DIR; --sample builds the demo's old or new PC\n"
           "                   (N MB of user files on the old PC, 300 by default)\n"
           "                   [--app-server-port P --app-server-ca FILE]\n"
           "                   the new PC's application downloads go to the app-server stand-in on\n"
           "                   loopback port P, whose CA certificate (FILE) the new PC trusts\n"
           "                   [--sample-files DIR]\n"
           "                   the product files a machine installs (config and what the build made\n"
           "                   of it); by default the folder sample-files beside the relocra program\n"
           "  new-pc           host the pairing network, show its name and PIN, receive the migration\n"
           "  old-pc [--network NAME] [--select LIST] [--resume yes|no]\n"
           "                   join the new PC's network, type its PIN, choose and send; LIST is\n"
           "                   comma-separated (user-folders, a path, settings, apps, app:NAME, all),\n"
           "                   a path that holds a comma in double quotes: --select '\"C:\\A, "
           "B\",settings';\n"
           "                   --resume answers the offer to resume an interrupted migration (for a\n"
           "                   script, whose input may end before the offer comes)\n"
           "  history          list the kept transfer tasks of this machine\n"
           "\n"
           "The machine and the air come from RELOCRA_MACHINE and RELOCRA_AIR unless --machine and\n"
           "--air name them.\n";
}

namespace {

// The options that belong to machine create only, as given.
struct SampleOptions {
    bool sample = false;
    bool size = false;
};

// Takes an option's value into the invocation; the error when the value does not fit the option.
std::optional<std::string> TakeOption(Invocation& inv, SampleOptions& given, const std::string& name,
                                      const std::string& value) {
    if (name == "--machine")
        inv.machine = value;
    else if (name == "--air")
        inv.air = value;
    else if (name == "--sample") {
        if (value != "old" && value != "new")
            return "--sample takes old or new, not " + value;
        inv.sample = value;
        given.sample = true;
    } else if (name == "--size-mb") {
        auto mb = ParseMegabytes(value);
        if (!mb)
            return "--size-mb takes a whole number of megabytes from 1 to 4194304";
        inv.sampleMegabytes = *mb;
        given.size = true;
    } else if (name == "--app-server-port") {
        auto port = ParsePort(value);
        if (!port)
            return "--app-server-port takes a port number from 1 to 65535";
        inv.appServerPort = *port;
    } else if (name == "--app-server-ca") {
        inv.appServerCa = value;
    } else if (name == "--sample-files") {
        inv.sampleFiles = value;
    } else if (name == "--select")
        inv.select = value;
    else if (name == "--network")
        inv.network = value;
    else if (name == "--resume") {
        if (value != "yes" && value != "no")
            return "--resume takes yes or no, not " + value;
        inv.resume = value == "yes";
    }
    return std::nullopt;
}

// The command the words name, and whether the options given belong to it.
ParseResult TakeCommand(Invocation inv, const std::vector<std::string>& words, const SampleOptions& given) {
    if (words.empty()) {
        inv.command = Command::Missing;
        return {inv, ""};
    }
    if (words[0] == "help")
        return {inv, ""};
    const std::string& command = words[0];
    size_t expected = 1;
    if (command == "machine") {
        if (words.size() < 2 || words[1] != "create")
            return {std::nullopt, "machine takes the word create: relocra machine create DIR"};
        if (words.size() < 3)
            return {std::nullopt, "machine create needs the folder to build"};
        inv.command = Command::MachineCreate;
        inv.target = words[2];
        expected = 3;
    } else if (command == "new-pc") {
        inv.command = Command::NewPc;
    } else if (command == "old-pc") {
        inv.command = Command::OldPc;
    } else if (command == "history") {
        inv.command = Command::History;
    } else {
        return {std::nullopt, "unknown command " + command};
    }
    if (words.size() > expected)
        return {std::nullopt, "unexpected word " + words[expected] + " after " + command};
    if (inv.command != Command::MachineCreate && (given.sample || given.size))
        return {std::nullopt, "--sample and --size-mb belong to machine create"};
    if (given.size && inv.sample != "old")
        return {std::nullopt, "--size-mb sizes the old PC's sample: give --sample old"};
    if ((inv.appServerPort != 0 || !inv.appServerCa.empty()) &&
        (inv.command != Command::MachineCreate || inv.sample != "new"))
        return {std::nullopt, "--app-server-port and --app-server-ca belong to machine create --sample new"};
    if ((inv.appServerPort != 0) != !inv.appServerCa.empty())
        return {std::nullopt, "--app-server-port and --app-server-ca go together"};
    if (inv.command != Command::MachineCreate && !inv.sampleFiles.empty())
        return {std::nullopt, "--sample-files belongs to machine create"};
    if (inv.command != Command::OldPc && (inv.select || inv.network || inv.resume))
        return {std::nullopt, "--select, --network and --resume belong to old-pc"};
    return {inv, ""};
}

} // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    Invocation inv;
    std::vector<std::string> words;
    SampleOptions given;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "-h" || arg == "--help")
            return {Invocation{}, ""};
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            words.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (!IsValueOption(name))
            return {std::nullopt, "unknown option " + name};
        if (!hasValue) {
            if (i + 1 >= args.size())
                return {std::nullopt, name + " needs a value"};
            value = args[++i];
        }
        if (value.empty())
            return {std::nullopt, name + " needs a value"};
        if (std::optional<std::string> error = TakeOption(inv, given, name, value))
            return {std::nullopt, *error};
    }
    return TakeCommand(inv, words, given);
}

} // namespace relocra_host
