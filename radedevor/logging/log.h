// The agent's log: records on standard error, each written whole as
// "[<UTC time> <LEVEL> <component> <thread>]: <message>", behind a threshold
// named by the LOGLEVEL table.
#ifndef RADEDEVOR_LOGGING_LOG_H_
#define RADEDEVOR_LOGGING_LOG_H_

#include <memory>
#include <optional>
#include <string_view>

#include <spdlog/logger.h>

namespace radedevor {

inline constexpr std::string_view DEFAULT_LOGLEVEL = "INFO";

// The threshold a LOGLEVEL name stands for, or nullopt for an unknown name
// (names are exact and upper case; the empty text is unknown).
std::optional<spdlog::level::level_enum> parse_log_level(std::string_view name);

// Sends every logger of the agent to standard error in the record layout,
// with `threshold`; the default logger becomes the "app" component. The
// gRPC library's own lines become DEBUG records of the "grpc" component.
void configure_logging(spdlog::level::level_enum threshold);

// The logger of one component, sharing the configured output and threshold.
std::shared_ptr<spdlog::logger> get_logger(std::string_view component);

// Writes `text` to standard error in one piece, never interleaved with a
// record; for output outside the record layout.
void write_stderr_whole(std::string_view text);

}  // namespace radedevor

#endif  // RADEDEVOR_LOGGING_LOG_H_
