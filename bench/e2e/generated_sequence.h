// A multi-reply request answered in batches from items made on demand, as a
// server walks its own data: the first reply carries the first item and
// offers batching, each "next" gets up to its `_num` items, and the last
// batch ends the sequence by leaving out `_more`. The canned sequence of the
// test stand-in copies a list of prepared items per request instead, which
// at a million records would make the stand-in the thing measured.
#ifndef BENCH_E2E_GENERATED_SEQUENCE_H_
#define BENCH_E2E_GENERATED_SEQUENCE_H_

#include <cstddef>
#include <functional>

#include "testing/ccserver.h"
#include "vevez/value.h"

namespace e2e {

// Answers `count` items; item `index` is `item(index)`. `count` must be
// above 0.
testutil::CcHandler generated_sequence(std::size_t count,
                                       std::function<vevez::Table(std::size_t index)> item);

}  // namespace e2e

#endif  // BENCH_E2E_GENERATED_SEQUENCE_H_
