// The endpoint rule: the text a user gives for the management server's API
// becomes the URL its calls resolve against.
#ifndef ENLISTER_ENDPOINT_H_
#define ENLISTER_ENDPOINT_H_

#include <string>
#include <string_view>

#include "weburl/url.h"

namespace enlister {

// "http://" is put in front unless the text begins with "http://" or
// "https://" (case-sensitive). A URL with a port is kept as typed; one
// without gets the path /tvws/. Throws Failure "Failed to parse API endpoint"
// over the URL parser's message when the text is not a URL.
weburl::Url parse_endpoint(std::string_view text);

// A URL as messages show it: a password in its user info reads "***", so a
// failure report never repeats a secret typed into the endpoint.
std::string url_for_display(const weburl::Url& url);

}  // namespace enlister

#endif  // ENLISTER_ENDPOINT_H_
