// The table listing read over netlink against the nft program's own, in a
// network namespace of the test's own: the same tables, whatever their
// families, none at all, and more than one reply datagram's worth.

#include "netns_support.h"
#include "nft_table_list.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace tarlix {
namespace {

using linuxhost::listNftTablesOverNetlink;
using test::EnterNamespace;
using test::namespaceUnavailableReason;
using test::NetNamespace;

// Loads tables with the nft program, reads them back through listNftTablesOverNetlink and compares
// the result with nft's own listing. Both texts pass through lines, which makes sets of them, so
// order and blank lines do not count. Each case runs in a fresh namespace, where no other tables
// can interfere.
std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

// Returns an empty string on success, so that a failed ASSERT_EQ prints what nft said.
std::string nft(const std::string& ruleset) {
  const auto run = linuxhost::runProgram(test::nftProgram(), {"-f", "-"}, ruleset);
  return run.started && run.exitCode == 0 ? std::string() : "nft failed: " + run.output;
}

std::string nftListing() {
  const auto run = linuxhost::runProgram(test::nftProgram(), {"list", "tables"});
  return run.output;
}

struct TableCase {
  const char* name;
  std::string ruleset;  // empty: no tables at all
};

class NftTableListTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(NftTableListTest, ListsWhatTheNftProgramLists) {
  const std::string reason = namespaceUnavailableReason();
  if (!reason.empty()) GTEST_SKIP() << "network namespaces cannot be used here: " << reason;
  const NetNamespace ns("tlxlist" + std::to_string(::getpid()));
  ASSERT_TRUE(ns.ok()) << ns.error();
  // Declared after ns and so destroyed before it: the thread is out of the namespace when that is
  // deleted.
  const EnterNamespace inside(ns.name());
  ASSERT_TRUE(inside.ok());

  if (!GetParam().ruleset.empty()) ASSERT_EQ(nft(GetParam().ruleset), "");
  const auto listing = listNftTablesOverNetlink();
  ASSERT_TRUE(listing.text.has_value()) << listing.error;
  EXPECT_EQ(lines(*listing.text), lines(nftListing()));
  // The set comparison ignores blank lines, so the exact empty text needs its own check.
  if (GetParam().ruleset.empty()) EXPECT_EQ(*listing.text, "");
}

// Long names and a high count make the listing outgrow a single netlink reply.
std::string manyTables(int count) {
  std::string ruleset;
  for (int i = 0; i < count; ++i) ruleset += "add table inet many_tables_with_a_longer_name_" + std::to_string(i) + "\n";
  return ruleset;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, NftTableListTest,
    ::testing::Values(TableCase{"none", ""},
                      TableCase{"ours", "add table inet tarlix_killswitch\n"},
                      TableCase{"every_family",
                                "add table inet tarlix_killswitch\nadd table ip filter\nadd table ip6 filter6\n"
                                "add table arp a\nadd table bridge b\nadd table netdev n\n"},
                      TableCase{"several_datagrams", manyTables(600)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarlix
