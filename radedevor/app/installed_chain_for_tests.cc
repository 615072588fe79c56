// Test support, linked only into test binaries: the agent's call chain,
// installed before any test runs, for the tests below app whose calls must
// end as the agent's do (statuses, failure traces, credentials) without
// their product code reaching up to app.
#include "radedevor/app/interceptors.h"

namespace radedevor {
namespace {

[[maybe_unused]] const bool kChainInstalled = (install_interceptors(), true);

}  // namespace
}  // namespace radedevor
