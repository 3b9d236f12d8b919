#include "tyx/testing/log_capture.h"

#include <fstream>
#include <sstream>

namespace tyx::testing {

namespace logging = foundation::logging;

namespace {

std::vector<std::string> keep_containing(std::vector<std::string> lines, std::string_view needle) {
    std::erase_if(lines, [&](const std::string& line) { return line.find(needle) == std::string::npos; });
    return lines;
}

}  // namespace

LogCapture::LogCapture(int level) : dir_("log"), file_(dir_.path() / "log.txt") {
    logging::Logger::instance().configure({level, false, file_.string()});
}

LogCapture::~LogCapture() {
    logging::Logger::instance().configure({logging::to_int(logging::LogLevel::Warn), true, {}});
}

std::string LogCapture::text() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> LogCapture::lines_containing(std::string_view needle) const {
    return keep_containing(lines(), needle);
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (std::string line : lines()) {
        // The time stamp is 23 characters and a blank; the source, when written, is " (file:line)".
        line.erase(0, std::min<std::size_t>(24, line.size()));
        if (const auto source = line.rfind(" ("); source != std::string::npos) {
            line.resize(source);
        }
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<std::string> LogCapture::messages_containing(std::string_view needle) const {
    return keep_containing(messages(), needle);
}

}  // namespace tyx::testing
