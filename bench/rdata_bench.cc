// Reading record data into fields: a realistic mix of the types a zone holds
// most, through the agent's conversion.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "dnstext/name.h"
#include "dnstext/rdata.h"
#include "dnstext/types.h"
#include "radedevor/utils/utils.h"

namespace {

const std::vector<std::pair<std::string, std::string>>& mix() {
  // Built once on first call and shared by both benchmarks, so both read exactly the same 17
  // records: three A, two each of AAAA, NS, MX, TXT and CNAME, and one each of SOA, DS, DNSKEY and
  // RRSIG.
  static const std::vector<std::pair<std::string, std::string>> records = {
      {"A", "192.0.2.1"},
      {"A", "198.51.100.17"},
      {"A", "203.0.113.254"},
      {"AAAA", "2001:db8::1"},
      {"AAAA", "2001:db8:85a3::8a2e:370:7334"},
      {"NS", "ns1.zone.example."},
      {"NS", "ns2.provider.example."},
      {"MX", "10 mail.zone.example."},
      {"MX", "20 mx.backup.example."},
      {"TXT", "\"v=spf1 ip4:192.0.2.0/24 include:_spf.provider.example -all\""},
      {"TXT", "\"google-site-verification=abcdefghijklmnopqrstuvwxyz0123456789\" ; verified"},
      {"CNAME", "www.zone.example."},
      {"CNAME", "cdn.provider.example."},
      {"SOA", "ns1.zone.example. hostmaster.zone.example. 2024061501 3600 900 604800 300"},
      {"DS", "60485 8 2 D4B7D520E7BB5F0F67674A0CCEB1E3E0614B93C4F9E99B8383F6A1E4469DA50A"},
      {"DNSKEY",
       "257 3 8 AwEAAagAIKlVZrpC6Ia7gEzahOR+9W29euxhJhVVLOyQbSEW0O8gcCjFFVQUTf6v58fLjwBd0YI0EzrAcQqBGCzh/RStIoO8g0Nf"
       "nfL2MTJRkxoXbfDaUeVPQuYEhg37NZWAJQ9VnMVDxP/VHL496M/QZxkjf5/Efucp2gaDX6RS6CXpoY68LsvPVjR0ZSwzz1apAzvN9dlzE"
       "heX7ICJBBtuA6G3LQpzW5hOA2hzCTMjJPJ8LbqF6dsV6DoBQzgul0sGIcGOYl7OyQdXfZ57relSQageu+ipAdTTJ25AsRTAoub8ONGcLm"
       "qrAmRLKBP1dfwhYB4N7knNnulqQxA+Uk1ihz0="},
      {"RRSIG",
       "A 8 3 300 20240715000000 20240615000000 12345 zone.example. "
       "oJB1W6WNGv+ldvQ3WDG0MQkg5IEhjRip8WTrPYGv07h108dUKGMeDPKijVCHX3DDKdfb+v6oB9wfuh3DTJXUAfI/M0zmO/zz8bW0Rznl"
       "8O3tGNazPwQKkRN20XPXV6nwwfoXmJQbsLNrLfkGJ5D6fwFm8nN+6pBzeDQfsS3Ap3o="},
  };
  return records;
}

// The agent's reading: type text, data text and zone to RecordData fields.
void BM_ReadRecordData(benchmark::State& state) {
  const auto& records = mix();
  for (auto _ : state) {
    for (const auto& [type, data] : records) {
      // Each call resolves the class, type and origin from their text too, which the benchmark
      // below leaves out.
      benchmark::DoNotOptimize(radedevor::read_record_data("IN", type, data, "zone.example"));
    }
  }
  // Counts records rather than iterations: one iteration over the 17 records adds 17 items. This
  // keeps per-item rates comparable between the two benchmarks.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_ReadRecordData);

// The presentation layer alone, with the type and origin resolved once.
void BM_ReadRdata(benchmark::State& state) {
  // The origin is parsed once, outside the timed loop.
  const dnstext::Name origin = dnstext::parse_origin("zone.example");
  std::vector<std::pair<std::uint16_t, std::string>> records;
  // resolve_type's result is dereferenced unchecked, so each type in mix() has to be one it knows.
  for (const auto& [type, data] : mix()) records.emplace_back(*dnstext::resolve_type(type), data);
  for (auto _ : state) {
    for (const auto& [type, data] : records)
      benchmark::DoNotOptimize(dnstext::read_rdata(type, data, origin));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_ReadRdata);

}  // namespace
