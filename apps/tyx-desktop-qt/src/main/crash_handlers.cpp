/*
 * Turns an escaped exception, a std::terminate call or a fatal Qt message into a crash record. The
 * three entry points, run_guarded, terminate_handler and qt_message_handler, build a reason and a
 * detail and meet in write_crash_record, which falls back to standard error when the crash log
 * cannot be written. They share the log path, which must be set first, and a flag that lets one
 * writer through at a time. Ordinary Qt messages only reach the logger.
 */
#include "crash_handlers.h"

#include <QString>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TYX_HAVE_CXXABI 1
#endif

#include "tyx/foundation/logging/crash_report.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace logging = foundation::logging;

namespace {

// A function-local static is built on first use, so the path can be read whatever the order of
// static initialisation.
std::string& crash_log_path_storage() {
    static std::string path;
    return path;
}

std::atomic<bool> crash_record_in_progress{false};
std::terminate_handler previous_terminate_handler = nullptr;

}  // namespace

void set_crash_log_path(std::string utf8_path) { crash_log_path_storage() = std::move(utf8_path); }

const std::string& crash_log_path() { return crash_log_path_storage(); }

void write_crash_record(std::string reason, std::string detail, std::string source, std::string file, int line) {
    const std::string& path = crash_log_path();
    if (path.empty()) {
        return;
    }
    bool expected = false;
    // Test and set are one atomic step, so of two threads arriving together just one goes on. The
    // other returns without waiting; a lock here could deadlock when the writer itself ends in
    // terminate.
    if (!crash_record_in_progress.compare_exchange_strong(expected, true)) {
        return;
    }
    const logging::CrashReport report{std::move(reason), std::move(detail), std::move(source), std::move(file), line};
    if (!logging::write_crash_report(path, report)) {
        // The crash log cannot take it (its folder is unusable, the disk is full): the record
        // goes to the standard error stream rather than nowhere.
        logging::LogRecord record;
        record.level = logging::to_int(logging::LogLevel::Error);
        record.category = "crash";
        record.message = logging::format_crash_message(report);
        record.source_file = logging::source_path_in_tree(report.file);
        record.line = report.line;
        record.timestamp = logging::current_log_ticks();
        std::cerr << logging::format_log_line(record) << '\n';
        std::cerr.flush();
    }
    crash_record_in_progress.exchange(false);
}

std::string readable_type_name(const std::type_info& type) {
#if defined(TYX_HAVE_CXXABI)
    int status = 0;
    // With a null buffer the function allocates the result with malloc, so it is copied and then
    // released with std::free. If it fails, the raw type name is returned below.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        std::string name(demangled);
        std::free(demangled);
        return name;
    }
#endif
    return type.name();
}

std::string describe_current_exception() {
    // Null when terminate was called with no exception in flight, for example by destroying a
    // joinable std::thread.
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return "no active exception";
    }
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it is what gives access to the
        // type and the text.
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        // typeid on the reference gives the dynamic type, so a std::runtime_error("x") reads
        // "std::runtime_error: x".
        return readable_type_name(typeid(error)) + ": " + error.what();
    } catch (...) {
        return "non-std exception";
    }
}

void terminate_handler() {
    // The record comes first, because the previous handler normally ends the process and does not
    // return.
    write_crash_record("std::terminate", describe_current_exception(), "terminate-handler", "", 0);
    if (previous_terminate_handler != nullptr) {
        previous_terminate_handler();
    }
    std::abort();
}

void install_terminate_handler() {
    // A second installation would otherwise save this handler as its own predecessor.
    const std::terminate_handler previous = std::set_terminate(&terminate_handler);
    // With itself as predecessor, terminate_handler would call itself without end.
    if (previous != &terminate_handler) {
        previous_terminate_handler = previous;
    }
}

void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    int level = logging::to_int(logging::LogLevel::Info);
    switch (type) {
    case QtDebugMsg: level = logging::to_int(logging::LogLevel::Debug); break;
    case QtWarningMsg: level = logging::to_int(logging::LogLevel::Warn); break;
    case QtCriticalMsg:
    case QtFatalMsg: level = logging::to_int(logging::LogLevel::Error); break;
    default: break;
    }
    // Qt 6 names an uncategorised message "default"; this log calls that category "qt".
    std::string category = context.category != nullptr ? context.category : "";
    if (category.empty() || category == "default") {
        category = "qt";
    }
    // Qt leaves the file and category null when a message carries no context, and a std::string
    // must not be built from null.
    const std::string file = context.file != nullptr ? context.file : "";
    const std::string text = message.toStdString();
    logging::Logger::instance().log(level, category, text, file, context.line);
    // Qt aborts the process once the handler returns from a fatal message, and abort does not pass
    // through terminate_handler, so the record is written here.
    if (type == QtFatalMsg) {
        write_crash_record("qt-fatal", text, "qt-message-handler", file, context.line);
    }
}

int run_guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        write_crash_record("unhandled-std-exception", readable_type_name(typeid(error)) + ": " + error.what(),
                           "main-catch", "", 0);
        return 1;
    } catch (...) {
        write_crash_record("unhandled-non-std-exception", "non-std exception escaped main", "main-catch", "", 0);
        return 1;
    }
}

}  // namespace tyx::desktop
