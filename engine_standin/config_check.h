// Checks of the engine configuration the client writes, and the settings the
// stand-in takes from it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarlix::standin {

using Json = nlohmann::ordered_json;

struct Outbound {
  std::string type, tag, server;
  std::int64_t port = 0;
};

struct RunPlan {
  std::string tunAddress;      // first TUN address, e.g. "172.19.0.1/30"
  std::vector<Outbound> outbounds;
  std::vector<std::string> dnsServers;
  std::size_t routeRules = 0;
  std::optional<std::int64_t> exitAfterMs;  // experimental.tarlix_standin
  std::int64_t exitCode = 1;
  std::int64_t trafficIntervalMs = 5000;
  std::int64_t logLinesPerSecond = 0;  // 0: no extra log lines
};

// Returns the plan, or throws std::runtime_error naming the first problem.
RunPlan checkConfig(const Json& config);

// "a.b.c.d/n" with 0 <= n <= 32.
bool isIpv4Cidr(const std::string& text);

}  // namespace tarlix::standin
