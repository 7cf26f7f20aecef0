#include "HostMain.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <ostream>
#include <system_error>
#include <unistd.h>

#include "CrashHandler.h"
#include "DataBaseManager.h"
#include "History.h"
#include "HostOptions.h"
#include "Interrupt.h"
#include "Migration.h"
#include "Prompts.h"
#include "RelocraDataReport.h"
#include "SampleMachines.h"
#include "Selection.h"
#include "platform/air.h"
#include "platform/machine.h"
#include "platform/machine_builder.h"
#include "platform/text.h"

namespace relocra_host {

namespace {

std::string FromEnvironment(const std::string& given, const char* name) {
    if (!given.empty())
        return given;
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The machine the command runs on: it must have been built (machine create), so that a mistyped
// folder is reported instead of silently becoming a new default machine. Its result is an exit code:
// none named is wrong use.
int UseMachine(const Invocation& inv, std::ostream& err) {
    std::string dir = FromEnvironment(inv.machine, "RELOCRA_MACHINE");
    if (dir.empty()) {
        err << "relocra: no machine: set RELOCRA_MACHINE or pass --machine DIR (relocra machine create DIR "
               "builds one)\n";
        return kUsageExitCode;
    }
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(dir, ec);
    if (ec || !std::filesystem::is_regular_file(root / "machine.json", ec)) {
        err << "relocra: " << dir << " is not a machine (no machine.json there)\n";
        return kFailureExitCode;
    }
    setenv("RELOCRA_MACHINE", root.c_str(), 1);
    platform::Machine::Use(root);
    return 0;
}

// The air both PCs share, as an exit code like UseMachine's.
int UseAir(const Invocation& inv, std::ostream& err) {
    std::string dir = FromEnvironment(inv.air, "RELOCRA_AIR");
    if (dir.empty()) {
        err << "relocra: no air: set RELOCRA_AIR or pass --air DIR, the same folder for both PCs\n";
        return kUsageExitCode;
    }
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(dir, ec);
    std::filesystem::create_directories(root, ec);
    if (ec) {
        err << "relocra: cannot use the air folder " << dir << ": " << ec.message() << "\n";
        return kFailureExitCode;
    }
    setenv("RELOCRA_AIR", root.c_str(), 1);
    platform::air::Use(root);
    return 0;
}

// The product files the machines install, from the folder --sample-files names or from sample-files
// beside this program, whose tool also enciphers them under a machine's own key; false, said on err,
// when they are not there.
bool FindSampleFiles(const Invocation& inv, std::ostream& err) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path beside = self.parent_path();
    std::filesystem::path folder =
        inv.sampleFiles.empty() ? beside / "sample-files" : std::filesystem::absolute(inv.sampleFiles, ec);
    auto files = platform::machines::ProductFiles::In(folder, beside);
    for (const auto& part : {files.config, files.made, files.sealed})
        if (!std::filesystem::is_directory(part, ec)) {
            err << "relocra: the sample files are missing: " << part.string() << " is not a folder ("
                << (inv.sampleFiles.empty()
                        ? "copy sample-files beside the relocra program or pass --sample-files DIR"
                        : "--sample-files names the folder that holds config, config-made and "
                          "config-sealed")
                << "); nothing was changed\n";
            return false;
        }
    platform::machines::InstallInEveryMachine(files);
    return true;
}

// Takes back what a failed or interrupted build wrote: the folder it made, or the contents of the
// empty folder it was given (which stays).
void RemoveBuilt(const std::filesystem::path& root, bool existed) {
    std::error_code ec;
    if (!existed) {
        std::filesystem::remove_all(root, ec);
        return;
    }
    for (auto it = std::filesystem::directory_iterator(root, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        std::filesystem::remove_all(it->path(), ec);
}

int MachineCreate(const Invocation& inv, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(inv.target, ec);
    if (ec) {
        err << "relocra: bad folder " << inv.target << "\n";
        return kFailureExitCode;
    }
    const bool existed = std::filesystem::exists(root, ec);
    if (existed && (!std::filesystem::is_directory(root, ec) || !std::filesystem::is_empty(root, ec))) {
        err << "relocra: " << inv.target
            << " already exists and is not an empty folder; nothing was changed\n";
        return kFailureExitCode;
    }
    if (!FindSampleFiles(inv, err))
        return kFailureExitCode;
    SampleKind kind = inv.sample == "old"   ? SampleKind::OldPc
                      : inv.sample == "new" ? SampleKind::NewPc
                                            : SampleKind::Plain;
    uint64_t megabytes = inv.sampleMegabytes ? inv.sampleMegabytes : kDefaultSampleMegabytes;
    SampleAppServer appServer;
    if (inv.appServerPort != 0) {
        std::ifstream in(inv.appServerCa, std::ios::binary);
        std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.is_open() || pem.empty()) {
            err << "relocra: cannot read the app server's CA certificate " << inv.appServerCa
                << "; nothing was changed\n";
            return kFailureExitCode;
        }
        appServer = {inv.appServerPort, pem};
    }
    SampleSummary summary;
    bool complete = false;
    try {
        std::filesystem::create_directories(root);
        complete = BuildMachine(
            root, kind, megabytes * 1024 * 1024, [] { return !Interrupted(); }, summary, appServer);
    } catch (const std::exception& e) {
        RemoveBuilt(root, existed);
        err << "relocra: the machine could not be built: " << e.what() << "\n";
        return kFailureExitCode;
    }
    if (!complete) {
        RemoveBuilt(root, existed);
        err << "relocra: interrupted; what was built of the machine was removed\n";
        return kInterruptedExitCode;
    }
    out << "Built "
        << (kind == SampleKind::OldPc   ? "the sample old PC"
            : kind == SampleKind::NewPc ? "the sample new PC"
                                        : "a machine")
        << " in " << root.string() << "\n";
    if (summary.files)
        out << "  user files: " << summary.files << " (" << FormatBytes(summary.bytes) << ")\n";
    if (!summary.settings.empty()) {
        out << "  settings:";
        for (const auto& s : summary.settings)
            out << " " << platform::WideToUtf8(s);
        out << "\n";
    }
    if (!summary.applications.empty()) {
        out << "  applications:";
        for (size_t i = 0; i < summary.applications.size(); ++i)
            out << (i ? ", " : " ") << platform::WideToUtf8(summary.applications[i]);
        out << "\n";
    }
    out << "Use it with: export RELOCRA_MACHINE=" << root.string() << "\n";
    return 0;
}

int History(const Invocation& inv, std::ostream& out, std::ostream& err) {
    if (int code = UseMachine(inv, err); code != 0)
        return code;
    std::vector<HistoryTask> tasks = ReadHistory();
    // A database that could not be opened is not a PC that kept no task.
    if (!DataBaseManager::GetInstance()->IsInit()) {
        err << "relocra: the task database of this PC could not be read\n";
        return kFailureExitCode;
    }
    out << FormatHistory(tasks, HoldsReceivedMigration());
    return 0;
}

// A migration writes into the machine's folder (its registry, its log, the files it receives): one
// that cannot be written is said before anything starts, not found out half-way.
bool MachineWritable(std::ostream& err) {
    const platform::Machine& machine = platform::Machine::Current();
    for (const std::filesystem::path& folder :
         {machine.Root(), machine.LogsDir(), machine.DrivesRoot() / "C"}) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::filesystem::path probe = folder / (".relocra-write-check-" + std::to_string(getpid()));
        int fd = ec ? -1 : open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string reason = ec ? ec.message() : std::generic_category().message(errno);
            err << "relocra: this PC's machine folder cannot be written (" << folder.string() << ": "
                << reason << "); nothing was started\n";
            return false;
        }
        close(fd);
        unlink(probe.c_str());
    }
    return true;
}

int Migration(const Invocation& inv, std::ostream& out, std::ostream& err) {
    std::optional<Selection> given;
    if (inv.select) {
        SelectionResult selection = ParseSelection(*inv.select);
        if (!selection.selection) {
            err << "relocra: --select: " << selection.error << "\n";
            return kUsageExitCode;
        }
        given = selection.selection;
    }
    if (int code = UseMachine(inv, err); code != 0)
        return code;
    if (int code = UseAir(inv, err); code != 0)
        return code;
    if (!MachineWritable(err))
        return kFailureExitCode;
    // From here on a crash starts the maker's crash-report program on this PC and waits for it, as the
    // product's host has it: the migration's record is left as the crash found it, to resume.
    RegisterCrashHandlerWithVersion(false, false, 0,
                                    RelocraBasicInfo::GetInstance().GetRelocarVersion().c_str(), "Relocra");
    // The prompts read the user's input so that a Ctrl-C wakes them.
    PromptInput terminal(STDIN_FILENO);
    std::istream in(&terminal);
    if (inv.command == Command::NewPc)
        return RunNewPc(in, isatty(STDIN_FILENO) == 1, out, err);
    return RunOldPc(inv.network, given, inv.resume, in, out, err);
}

} // namespace

int RunHost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ParseResult parsed = ParseCommandLine(args);
    if (!parsed.invocation) {
        err << "relocra: " << parsed.error << "\n" << UsageText();
        return kUsageExitCode;
    }
    const Invocation& inv = *parsed.invocation;
    switch (inv.command) {
    case Command::Help:
        out << UsageText();
        return 0;
    case Command::Missing:
        err << "relocra: no command given\n" << UsageText();
        return kUsageExitCode;
    case Command::MachineCreate:
        return MachineCreate(inv, out, err);
    case Command::History:
        return History(inv, out, err);
    case Command::NewPc:
    case Command::OldPc:
        return Migration(inv, out, err);
    }
    return kFailureExitCode;
}

} // namespace relocra_host
