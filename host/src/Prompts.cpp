#include "Prompts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include <poll.h>
#include <unistd.h>

#include "Interrupt.h"
#include "platform/clock.h"

namespace relocra_host {

namespace {

std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

} // namespace

PromptInput::int_type PromptInput::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    for (;;) {
        if (Interrupted() || (moot_ && moot_())) {
            woken_ = true;
            return traits_type::eof();
        }
        pollfd ready{fd_, POLLIN, 0};
        int polled = poll(&ready, 1, 100);
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        ssize_t n = polled < 0 ? -1 : read(fd_, buffer_, sizeof(buffer_));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }
}

std::optional<std::string> ReadAnswer(std::istream& in, const std::function<bool()>& moot) {
    if (Interrupted() || (moot && moot()))
        return std::nullopt;
    auto* input = dynamic_cast<PromptInput*>(in.rdbuf());
    if (input) {
        input->moot_ = moot;
        input->woken_ = false;
    }
    std::string line;
    bool read = static_cast<bool>(std::getline(in, line));
    if (input) {
        input->moot_ = nullptr;
        // Woken, not ended: a later prompt may still read.
        if (input->woken_) {
            in.clear();
            return std::nullopt;
        }
    }
    if (!read || Interrupted())
        return std::nullopt;
    return line;
}

std::vector<std::string> NamesFromScanBuffer(const char* buffer, int count, size_t slotSize) {
    std::vector<std::string> names;
    for (int i = 0; buffer && i < count; ++i) {
        const char* slot = buffer + static_cast<size_t>(i) * slotSize;
        const void* end = std::memchr(slot, '\0', slotSize);
        if (!end)
            break;
        names.emplace_back(slot, static_cast<const char*>(end) - slot);
    }
    return names;
}

std::string NotInRange(const std::string& wanted, const std::vector<std::string>& names) {
    std::string text = "the network \"" + wanted + "\" is not in range";
    if (names.empty())
        return text + ", nor is any other new PC's network";
    text += "; in range: ";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + names[i];
    return text;
}

std::optional<std::string> ChooseNetwork(const std::vector<std::string>& names,
                                         const std::optional<std::string>& given, std::istream& in,
                                         std::ostream& out) {
    if (given) {
        for (const auto& name : names)
            if (name == *given)
                return name;
        out << NotInRange(*given, names) << ".\n";
        return std::nullopt;
    }
    if (names.empty())
        return std::nullopt;
    out << "Networks of new PCs in range:\n";
    for (size_t i = 0; i < names.size(); ++i)
        out << "  " << i + 1 << ") " << names[i] << "\n";
    for (;;) {
        out << "Network number: " << std::flush;
        std::optional<std::string> answer = ReadAnswer(in);
        if (!answer)
            return std::nullopt;
        std::string line = Trim(*answer);
        size_t number = 0;
        bool digits = !line.empty() && line.size() <= 4;
        for (char c : line)
            digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (digits)
            number = std::stoul(line);
        if (number >= 1 && number <= names.size())
            return names[number - 1];
        out << "Type a number from 1 to " << names.size() << ".\n";
    }
}

std::optional<std::string> ReadPin(std::istream& in, std::ostream& out, const std::function<bool()>& moot) {
    for (;;) {
        out << "PIN: " << std::flush;
        std::optional<std::string> answer = ReadAnswer(in, moot);
        if (!answer)
            return std::nullopt;
        std::string line = Trim(*answer);
        bool six = line.size() == 6;
        for (char c : line)
            six = six && std::isdigit(static_cast<unsigned char>(c));
        if (six)
            return line;
        out << "The PIN is the six digits the new PC shows.\n";
    }
}

std::vector<std::string> ScanForNetworks(const std::function<std::vector<std::string>()>& scan,
                                         const std::optional<std::string>& wanted, int tries,
                                         std::chrono::milliseconds pause, const std::function<bool()>& stop,
                                         std::ostream& out) {
    std::vector<std::string> names;
    bool dots = false;
    for (int i = 0; i < tries && !stop(); ++i) {
        if (i > 0) {
            out << '.' << std::flush;
            dots = true;
            platform::clock::SleepMs(static_cast<uint64_t>(pause.count()));
        }
        names = scan();
        if (wanted ? std::find(names.begin(), names.end(), *wanted) != names.end() : !names.empty())
            break;
    }
    // A scan that saw its network at once showed nothing to end.
    if (dots)
        out << "\n" << std::flush;
    return names;
}

bool AskRetryOrFinish(std::istream& in, std::ostream& out) {
    for (;;) {
        out << "Type r to try them again, or f to finish without them: " << std::flush;
        std::optional<std::string> line = ReadAnswer(in);
        if (!line)
            return false;
        std::string answer = Trim(*line);
        if (answer == "r" || answer == "R")
            return true;
        if (answer == "f" || answer == "F")
            return false;
    }
}

std::optional<bool> AskResume(std::istream& in, std::ostream& out, const std::string& date,
                              const std::function<bool()>& moot) {
    return AskYesOrNo(in, out, "Resume the interrupted migration of " + date + "?", moot);
}

std::optional<bool> YesOrNo(const std::string& text) {
    std::string answer = Trim(text);
    for (char& ch : answer)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (answer == "y" || answer == "yes")
        return true;
    if (answer == "n" || answer == "no")
        return false;
    return std::nullopt;
}

std::optional<bool> AskYesOrNo(std::istream& in, std::ostream& out, const std::string& question,
                               const std::function<bool()>& moot) {
    for (;;) {
        out << question << " [y/n] " << std::flush;
        std::optional<std::string> line = ReadAnswer(in, moot);
        if (!line)
            return std::nullopt;
        if (std::optional<bool> answer = YesOrNo(*line))
            return answer;
    }
}

bool AskYesNo(std::istream& in, std::ostream& out, const std::string& question,
              const std::function<bool()>& moot) {
    return AskYesOrNo(in, out, question, moot).value_or(false);
}

} // namespace relocra_host
