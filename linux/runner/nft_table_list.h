#pragma once

// The nftables tables of this network namespace, read straight from the
// kernel over netlink (one dump request), in the text form of
// `nft list tables`: one "table <family> <name>" line per table. Reading
// them this way costs a system call instead of starting the nft program,
// which matters on the start path where the kill switch clean-up asks for
// them before the window's first frame.

#include <optional>
#include <string>

namespace tarlix::linuxhost {

struct NftTableListing {
  std::optional<std::string> text;  // the listing; empty when the read failed
  std::string error;                // why it failed
};

NftTableListing listNftTablesOverNetlink();

}  // namespace tarlix::linuxhost
