/*
 * Builds each benchmark item from its index alone, so the same index always gives the same item.
 * zone_item makes a listed zone's options. GeneratedZone keeps only a record count and from it
 * derives node and set counts and the record lines of any node. The counts and the lines follow
 * one layout: three apex records, then hosts of two records each.
 */
#include "bench/e2e/dataset.h"

#include <algorithm>
#include <string>

namespace e2e {
namespace {

// Records held by the apex node; the constructor raises smaller counts to this, so `records_ -
// APEX_RECORDS` never wraps below zero.
constexpr std::size_t APEX_RECORDS = 3;
constexpr std::size_t HOST_RECORDS = 2;

std::string host_name(std::size_t index) { return "h" + std::to_string(index); }

// Four bytes of `n` as the last three octets of an address in 10/8.
std::string ipv4(std::size_t n) {
  return "10." + std::to_string((n >> 16) & 0xff) + "." + std::to_string((n >> 8) & 0xff) + "." +
         std::to_string(n & 0xff);
}

}  // namespace

vevez::Table zone_item(std::size_t index) {
  vevez::Table zone{{"name", "z" + std::to_string(index) + ".bench.example"}, {"view", VIEW}};
  // Indexes 9, 19, 29 and so on become slave zones.
  if (index % 10 == 9) {
    zone.set("zone-type", "slave");
    zone.set("masters", vevez::List{vevez::List{"addrport", "192.0.2.1#53"}});
  } else {
    zone.set("zone-type", "master");
    zone.set("allow-transfer", vevez::List{vevez::List{"!addrpat", "10.0.0.0/8"}, "any"});
  }
  zone.set("notify", "yes");
  return zone;
}

GeneratedZone::GeneratedZone(std::size_t records) : records_(std::max(records, APEX_RECORDS)) {}

std::size_t GeneratedZone::nodes() const {
  // The apex plus the host records rounded up to whole hosts: 8 records leave 5 for hosts, (5 + 1)
  // / 2 = 3, so 4 nodes.
  return 1 + (records_ - APEX_RECORDS + HOST_RECORDS - 1) / HOST_RECORDS;
}

std::size_t GeneratedZone::record_sets() const {
  // The apex has SOA and NS sets; each full host two sets, a short one one.
  return 2 + (records_ - APEX_RECORDS);
}

vevez::Table GeneratedZone::node_item(std::size_t index) const {
  const std::string zone(RECORD_ZONE);
  vevez::List lines;
  std::string name;
  if (index == 0) {
    name = "@";
    lines.emplace_back("@ 3600 IN SOA ns1." + zone + " hostmaster." + zone +
                       " 1 3600 600 604800 300");
    lines.emplace_back("@ 3600 IN NS ns1." + zone);
    lines.emplace_back("@ 3600 IN NS ns2." + zone);
  } else {
    name = host_name(index);
    // The zero-based position of this host's first record in the zone's record order.
    const std::size_t first = APEX_RECORDS + (index - 1) * HOST_RECORDS;
    // False only for the last host of an uneven count: with 8 records, host 3 starts at 7, and 8 <
    // 8 fails, so it holds one A record.
    const bool two = first + 1 < records_;
    // Odd hosts carry address records and even hosts carry mail records.
    if (index % 2 == 1) {
      lines.emplace_back(name + " 3600 IN A " + ipv4(index));
      if (two)
        lines.emplace_back(name + " 3600 IN AAAA 2001:db8::" + std::to_string(index % 10000));
    } else {
      lines.emplace_back(name + " 3600 IN MX 10 mail." + zone);
      if (two) lines.emplace_back(name + " 300 IN TXT \"v=spf1 ip4:" + ipv4(index) + " -all\"");
    }
  }
  return vevez::Table{{"name", name}, {"zone", zone}, {"data", std::move(lines)}};
}

}  // namespace e2e
