#ifndef DNSTEXT_INTERNAL_SPECIAL_FIELDS_H_
#define DNSTEXT_INTERNAL_SPECIAL_FIELDS_H_

#include <string>
#include <string_view>

#include "dnstext/internal/cursor.h"
#include "dnstext/name.h"

namespace dnstext {

// Readers and printers of the fields whose shape no simple kind covers, which
// the kind list in fields.h names. Each reader takes text items and appends
// wire form; each printer takes wire form and appends canonical items. All
// have the one shape of the kind table, whether or not they need the origin
// or the items, and all throw ParseError.

// Type bitmaps, the types to the end of the data (bitmap.cc).
void read_bitmap(TextIn& in, const Name& origin, std::string& wire, Items& items);
void print_bitmap(WireIn& in, const Name& origin, Items& items);

// IPSECKEY gateway type, algorithm and gateway (gateway.cc). The reader also
// appends the items, addresses kept as written.
void read_ipseckey_gateway(TextIn& in, const Name& origin, std::string& wire, Items& items);
void print_ipseckey_gateway(WireIn& in, const Name& origin, Items& items);

// AMTRELAY discovery bit, relay type and relay (gateway.cc); as above.
void read_amtrelay(TextIn& in, const Name& origin, std::string& wire, Items& items);
void print_amtrelay(WireIn& in, const Name& origin, Items& items);

// The whole HIP record data (hip.cc).
void read_hip(TextIn& in, const Name& origin, std::string& wire, Items& items);
void print_hip(WireIn& in, const Name& origin, Items& items);

// The whole LOC record data (loc.cc).
void read_loc(TextIn& in, const Name& origin, std::string& wire, Items& items);
void print_loc(WireIn& in, const Name& origin, Items& items);

// APL address prefixes (apl.cc).
void read_apl(TextIn& in, const Name& origin, std::string& wire, Items& items);
void print_apl(WireIn& in, const Name& origin, Items& items);

// WKS protocol and service bitmap (wks.cc).
void read_wks(TextIn& in, const Name& origin, std::string& wire, Items& items);
void print_wks(WireIn& in, const Name& origin, Items& items);

// SVCB and HTTPS service parameters (svcb.cc), and the checks of the whole
// record data that tie them to the priority.
void read_svc_params(TextIn& in, const Name& origin, std::string& wire, Items& items);
void print_svc_params(WireIn& in, const Name& origin, Items& items);
void check_svcb(std::string_view wire);

}  // namespace dnstext

#endif  // DNSTEXT_INTERNAL_SPECIAL_FIELDS_H_
