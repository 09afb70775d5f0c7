// The TUN device of the stand-in (Linux).
#pragma once

#include <string>

namespace tarlix::standin {

struct TunResult {
  int fd = -1;            // open device, or -1
  bool permissionDenied = false;
  std::string message;    // log text: what was done, or why not
};

// Creates the non-persistent TUN interface `name` with the IPv4 address
// `cidr` and brings it up. The interface lives until `fd` is closed.
TunResult createTun(const std::string& name, const std::string& cidr);

}  // namespace tarlix::standin
