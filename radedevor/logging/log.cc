#include "radedevor/logging/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include <grpc/support/log.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace radedevor {
namespace {

// Records and failure traces share this lock so that neither splits the
// other on standard error.
std::mutex& stderr_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_all_locked(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // A closed standard error cannot be reported anywhere.
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    default:
      return "CRITICAL";
  }
}

// Formats each record itself: the layout is fixed and needs level names
// that spdlog's patterns do not offer.
class RecordSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::time_t seconds = std::chrono::system_clock::to_time_t(msg.time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::size_t stamp_len = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string record;
    record.reserve(64 + msg.payload.size());
    record += '[';
    record.append(stamp, stamp_len);
    record += ' ';
    record += level_name(msg.level);
    record += ' ';
    record.append(msg.logger_name.data(), msg.logger_name.size());
    record += ' ';
    record += std::to_string(msg.thread_id);
    record += "]: ";
    record.append(msg.payload.data(), msg.payload.size());
    record += '\n';
    std::lock_guard lock(stderr_mutex());
    write_all_locked(record);
  }
  void flush_() override {}
};

std::mutex& loggers_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The library's lines concern single connections or its own internals, and
// a peer can cause them at will (a failed handshake, say), so they are
// DEBUG records that never crowd out the agent's own. A failure that ends
// start-up the agent reports itself.
void log_grpc_line(gpr_log_func_args* line) {
  std::string_view file = line->file;
  file.remove_prefix(file.rfind('/') + 1);  // npos + 1 keeps it whole
  get_logger("grpc")->debug("{}:{}: {}", file, line->line, line->message);
}

}  // namespace

std::optional<spdlog::level::level_enum> parse_log_level(std::string_view name) {
  using spdlog::level::level_enum;
  struct Entry {
    std::string_view name;
    level_enum level;
  };
  static constexpr Entry kLevels[] = {
      {"NOTSET", level_enum::trace},      {"DEBUG", level_enum::debug},
      {"INFO", level_enum::info},         {"WARNING", level_enum::warn},
      {"WARN", level_enum::warn},         {"ERROR", level_enum::err},
      {"CRITICAL", level_enum::critical}, {"FATAL", level_enum::critical},
  };
  for (const Entry& entry : kLevels) {
    if (entry.name == name) return entry.level;
  }
  return std::nullopt;
}

void configure_logging(spdlog::level::level_enum threshold) {
  std::lock_guard lock(loggers_mutex());
  spdlog::drop_all();
  auto app = std::make_shared<spdlog::logger>("app", std::make_shared<RecordSink>());
  app->set_level(threshold);
  spdlog::set_default_logger(app);
  gpr_set_log_function(&log_grpc_line);
}

std::shared_ptr<spdlog::logger> get_logger(std::string_view component) {
  std::lock_guard lock(loggers_mutex());
  std::string name(component);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = spdlog::default_logger()->clone(name);
  spdlog::register_logger(logger);
  return logger;
}

void write_stderr_whole(std::string_view text) {
  std::lock_guard lock(stderr_mutex());
  write_all_locked(text);
}

}  // namespace radedevor
