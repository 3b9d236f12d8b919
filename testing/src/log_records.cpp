/*
 * Gathers the records that the process-wide logger emits while a capture object lives. The
 * constructor configures the logger with a single sink that appends to a store shared with the
 * capture. The readers copy out of that store under its mutex, and the destructor configures the
 * logger again.
 */
#include "tyx/testing/log_records.h"

namespace tyx::testing {

namespace logging = foundation::logging;

namespace {

class StoreSink final : public logging::LogSink {
public:
    // Shared ownership keeps the store valid for as long as the logger holds the sink, even past
    // the capture's end.
    explicit StoreSink(std::shared_ptr<LogRecordCapture::Store> store) : store_(std::move(store)) {}
    void write(const logging::LogRecord& record) override {
        std::lock_guard lock(store_->mutex);
        store_->records.push_back(record);
    }

private:
    std::shared_ptr<LogRecordCapture::Store> store_;
};

}  // namespace

LogRecordCapture::LogRecordCapture(int level) : store_(std::make_shared<Store>()) {
    std::vector<std::unique_ptr<logging::LogSink>> sinks;
    sinks.push_back(std::make_unique<StoreSink>(store_));
    logging::Logger::instance().configure(level, std::move(sinks));
}

LogRecordCapture::~LogRecordCapture() {
    // This sets a fixed Warn configuration; whatever was configured before the capture does not
    // come back.
    logging::Logger::instance().configure({logging::to_int(logging::LogLevel::Warn), true, {}});
}

std::vector<logging::LogRecord> LogRecordCapture::records() const {
    std::lock_guard lock(store_->mutex);
    return store_->records;
}

std::vector<logging::LogRecord> LogRecordCapture::records_of(std::string_view category) const {
    // Filters a copy, so the store keeps its records and the lock is not held while comparing.
    std::vector<logging::LogRecord> out = records();
    std::erase_if(out, [&](const logging::LogRecord& record) { return record.category != category; });
    return out;
}

std::vector<std::string> LogRecordCapture::lines_of(std::string_view category) const {
    std::vector<std::string> out;
    for (const logging::LogRecord& record : records_of(category)) {
        out.push_back(std::string(logging::level_name(record.level)) + " " + record.message);
    }
    return out;
}

void LogRecordCapture::clear() {
    std::lock_guard lock(store_->mutex);
    store_->records.clear();
}

}  // namespace tyx::testing
