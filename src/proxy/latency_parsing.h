#pragma once
// Reading the outputs of curl, ping and `ip addr show`, and the server address of a
// stored configuration; kept apart from running the commands.
#include "common/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::proxy {

// "<status> <seconds>" of curl's "%{http_code} %{time_starttransfer}": milliseconds
// until the first byte when the status is 204 or 200.
Result<std::int64_t> parseCurlTiming(std::string_view output);

// The interface of `ip addr show` output that carries exactly `address` ("name@peer"
// headers give the name).
std::optional<std::string> interfaceCarryingAddress(std::string_view ipOutput, std::string_view address);

// Whole milliseconds, the mean of every "time=" value in ping's output.
Result<std::int64_t> averagePingTime(std::string_view output);

// The first server of a configuration document: vnext (VLESS, VMess) or servers
// (Shadowsocks, Trojan and the like) of the first outbound that names one.
Result<std::string> firstServerAddress(const nlohmann::json& document);

// A plain decimal: digits with at most one ".", nothing else.
std::optional<double> parsePlainDecimal(std::string_view text);

}  // namespace zv::proxy
