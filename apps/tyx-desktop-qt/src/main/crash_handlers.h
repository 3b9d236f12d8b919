#pragma once

#include <QtGlobal>
#include <functional>
#include <string>

namespace tyx::desktop {

// Set once at start-up, before any other thread exists; until then crash records are dropped.
void set_crash_log_path(std::string utf8_path);
const std::string& crash_log_path();

// One record at a time across all threads: a record that arrives while another is being
// written is dropped, which also stops recursion from inside the writer.
void write_crash_record(std::string reason, std::string detail, std::string source, std::string file, int line);

std::string describe_current_exception();
std::string readable_type_name(const std::type_info& type);

void install_terminate_handler();
[[noreturn]] void terminate_handler();
void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Runs the body and turns an exception that escapes it into a crash record and exit code 1.
int run_guarded(const std::function<int()>& body);

}  // namespace tyx::desktop
