/*
 * Exercises QuarvelClient against a local QuarvelServer that records every request it receives and
 * answers each path with a canned reply. The tests cover URL building, proxy choice from the
 * environment, the probe's status rule, request bodies and headers, per-call status handling, the
 * reply body bound, time-outs, TLS root selection and routing through a proxy. Most tests loop
 * over a table of cases. ScopedEnv clears the proxy and certificate variables first, so the
 * machine's settings cannot change the outcomes.
 */
#include "enlister/quarvel_client.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "enlister/failure.h"
#include "testing/certs.h"
#include "testing/quarvel_server.h"

namespace enlister {
namespace {

using testutil::CannedReply;
using testutil::QuarvelServer;

// Sets environment variables for one scope (nullopt unsets), then restores them.
class ScopedEnv {
 public:
  // Records each variable's current value (nullopt when unset) before overwriting it; saved_ is
  // keyed by name, so each variable is saved once.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  // Restores every saved variable and unsets those that were absent before. Nested scopes are
  // destroyed in reverse order, so an inner scope falls back to the cleared values and the outer
  // one then to the machine's own.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set(name, value);
  }

 private:
  // setenv is called with overwrite 1, so an existing value is replaced.
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Proxy and CA settings of the machine must not reach the stand-in's tests.
const std::map<std::string, std::optional<std::string>> CLEAN_ENV = {
    {"HTTP_PROXY", std::nullopt},     {"http_proxy", std::nullopt},
    {"HTTPS_PROXY", std::nullopt},    {"https_proxy", std::nullopt},
    {"NO_PROXY", std::nullopt},       {"no_proxy", std::nullopt},
    {"ALL_PROXY", std::nullopt},      {"all_proxy", std::nullopt},
    {"REQUEST_METHOD", std::nullopt}, {"SSL_CERT_FILE", std::nullopt},
    {"SSL_CERT_DIR", std::nullopt},
};

// parse_or_throw makes a malformed literal fail the test at once rather than yield an empty URL.
weburl::Url url(const std::string& text) { return weburl::parse_or_throw(text); }

// Flattens a Failure into its top message followed by its causes in order, so whole chains can be
// compared in one expectation.
std::vector<std::string> chain(const Failure& f) {
  std::vector<std::string> all{f.message()};
  for (const std::string& c : f.causes()) all.push_back(c);
  return all;
}

// The smallest reply that decodes as a BootstrapAgentResponse: both certificate fields are
// present.
const std::string BOOTSTRAP_OK =
    R"({"result":{"serverCertificate":"SERVER\n","clientRootCertificate":"ROOT\n"}})";

TEST(QuarvelClientUrl, ResolvesEachCallAgainstTheEndpoint) {
  ScopedEnv env(CLEAN_ENV);
  struct Case {
    std::string endpoint;
    std::optional<std::string> kelmhold;
    std::string login;
  };
  // A trailing slash decides whether the last path segment survives; an endpoint's own query and
  // fragment are dropped; the server host is form-encoded into the query.
  const Case cases[] = {
      {"http://host.example/tvws/", std::nullopt, "http://host.example/tvws/api/command/Login"},
      {"https://host.example:8080/", std::nullopt, "https://host.example:8080/api/command/Login"},
      {"https://host.example:8080/tvws/", std::nullopt,
       "https://host.example:8080/tvws/api/command/Login"},
      {"https://host.example:8080/tvws", std::nullopt,
       "https://host.example:8080/api/command/Login"},
      {"http://host.example:8080/a/b/?x=1#f", std::nullopt,
       "http://host.example:8080/a/b/api/command/Login"},
      {"http://host.example/tvws/", "kelm.example",
       "http://host.example/tvws/api/command/Login?server=kelm.example"},
      {"http://host.example/tvws/?x=1", "[::1]",
       "http://host.example/tvws/api/command/Login?server=%5B%3A%3A1%5D"},
  };
  // A new client per case, because the endpoint and the server host are fixed at construction.
  for (const Case& c : cases) {
    QuarvelClient client(url(c.endpoint), c.kelmhold);
    EXPECT_EQ(client.call_url("api/command/Login"), c.login) << c.endpoint;
  }
}

TEST(ProxyFromEnvironment, FollowsTheVariablesOfEachScheme) {
  struct Case {
    std::map<std::string, std::optional<std::string>> vars;
    std::string http, https;
  };
  // For http the upper-case variable wins over the lower-case one, but REQUEST_METHOD being set at
  // all, even to "", disables the upper-case one and leaves the lower-case one. For https the
  // upper-case variable wins even while REQUEST_METHOD is set.
  const Case cases[] = {
      {{}, "", ""},
      {{{"HTTP_PROXY", "http://U:1"}, {"http_proxy", "http://l:1"}}, "http://U:1", ""},
      {{{"http_proxy", "http://l:1"}}, "http://l:1", ""},
      {{{"HTTP_PROXY", "http://U:1"}, {"REQUEST_METHOD", "GET"}}, "", ""},
      {{{"HTTP_PROXY", "http://U:1"}, {"REQUEST_METHOD", ""}}, "", ""},
      {{{"HTTP_PROXY", "http://U:1"}, {"http_proxy", "http://l:1"}, {"REQUEST_METHOD", "GET"}},
       "http://l:1",
       ""},
      {{{"HTTPS_PROXY", "http://S:1"}, {"https_proxy", "http://s:1"}, {"REQUEST_METHOD", "GET"}},
       "",
       "http://S:1"},
      {{{"https_proxy", "http://s:1"}}, "", "http://s:1"},
  };
  for (const Case& c : cases) {
    // Clearing inside the loop makes every case start with none of the variables set.
    ScopedEnv clean(CLEAN_ENV);
    ScopedEnv env(c.vars);
    EXPECT_EQ(proxy_from_environment("http"), c.http);
    EXPECT_EQ(proxy_from_environment("https"), c.https);
  }
}

class QuarvelClientTest : public ::testing::Test {
 protected:
  // The endpoint is the server origin plus "/", so calls land on "/api/command/...".
  QuarvelClient client(const std::optional<std::string>& kelmhold = std::nullopt) {
    return QuarvelClient(url(server_.origin() + "/"), kelmhold);
  }
  // Declared before server_, so the environment is cleared before the server starts and restored
  // only after it stops.
  ScopedEnv env_{CLEAN_ENV};
  QuarvelServer server_;
};

TEST_F(QuarvelClientTest, ProbeSucceedsOnlyOn401AndNeverSendsCredentials) {
  server_.set_reply("/api/command/Login", {401, "<html>whatever</html>", "text/html"});
  // The origin without its scheme, used to build an endpoint that carries user info.
  const std::string host_port = server_.origin().substr(std::string("http://").size());
  // Credentials in the endpoint URL are not sent either.
  for (const std::string& endpoint :
       {server_.origin() + "/", "http://user:pw@" + host_port + "/"}) {
    QuarvelClient c(url(endpoint), std::nullopt);
    c.set_basic_auth("admin", "secret");
    c.verify_api_endpoint();

    // The newest request the server recorded, which is the one this probe just sent.
    const auto r = server_.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/command/Login");
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(r.body, "");
    // Neither set_basic_auth nor user info in the endpoint adds an Authorization header to the
    // probe.
    EXPECT_FALSE(r.header("authorization")) << endpoint;
    EXPECT_FALSE(r.header("content-type"));
    EXPECT_FALSE(r.header("user-agent"));
    EXPECT_EQ(r.header("accept"), "*/*");
  }
  // One request per endpoint and no retries.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(QuarvelClientTest, ProbeRefusesOtherStatusesWithTheBody) {
  struct Case {
    int status;
    std::string body, shown;  // the body as sent, and as the message shows it
  };
  // Every status but 401 is refused, 200 included, and the body is quoted in the message.
  const Case cases[] = {
      {200, "line one\nline two", "line one\nline two"},
      {404, "line one\nline two", "line one\nline two"},
      {500, "line one\nline two", "line one\nline two"},
      // The body is read as text: bytes that are not UTF-8 become U+FFFD.
      {200, "caf\xc3\xa9 \xe9t\xff", "caf\xc3\xa9 \xef\xbf\xbdt\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    server_.set_reply("/api/command/Login", {c.status, c.body, "text/plain"});
    try {
      client().verify_api_endpoint();
      ADD_FAILURE() << c.status;
    } catch (const Failure& e) {
      // The chain has a single message: the endpoint as displayed, a colon, a newline and the
      // body.
      EXPECT_EQ(chain(e), std::vector<std::string>{"Received unexpected response attempting to "
                                                   "connect to " +
                                                   server_.origin() + "/:\n" + c.shown});
    }
  }
}

TEST_F(QuarvelClientTest, UnreachableServerFailsEachCallWithItsText) {
  // A port that was free a moment ago: nothing listens there.
  std::string origin;
  {
    // The server is destroyed at the end of this block, so its port no longer has a listener.
    QuarvelServer gone;
    origin = gone.origin();
  }
  QuarvelClient c(url(origin + "/"), std::nullopt);
  try {
    c.verify_api_endpoint();
    ADD_FAILURE();
  } catch (const Failure& e) {
    // The probe wraps the send fault under its own text and keeps it as a cause.
    EXPECT_EQ(e.message(), "Error occurred while sending request");
    EXPECT_FALSE(e.causes().empty());
  }
  try {
    c.verify_agent({"agent"});
    ADD_FAILURE();
  } catch (const Failure& e) {
    // verify_agent wraps the send fault under its invalid-response text.
    EXPECT_EQ(e.message(), "Invalid response while attempting verify agent host");
  }
  try {
    c.bootstrap_agent({"agent", std::nullopt, "CSR"});
    ADD_FAILURE();
  } catch (const Failure& e) {
    // bootstrap_agent passes the send fault through unwrapped, so its message names the URL it
    // tried.
    EXPECT_NE(e.message().find("error sending request for url (" + origin), std::string::npos)
        << e.message();
  }
  // A password typed into the endpoint is never repeated by a message.
  const std::string with_password =
      "http://user:s3cret@" + origin.substr(std::string("http://").size());
  QuarvelClient secret(url(with_password + "/"), std::nullopt);
  try {
    secret.bootstrap_agent({"agent", std::nullopt, "CSR"});
    ADD_FAILURE();
  } catch (const Failure& e) {
    // The endpoint's password is masked as "***" wherever the URL appears in a message.
    EXPECT_EQ(e.message().find("s3cret"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("http://user:***@"), std::string::npos) << e.message();
  }
}

TEST_F(QuarvelClientTest, BootstrapSendsTheBodyAndCredentials) {
  server_.set_reply("/api/command/BootstrapAgent", {200, BOOTSTRAP_OK});
  struct Case {
    BootstrapAgentRequest request;
    std::string body;
  };
  const Case cases[] = {
      {{"agent.example", std::nullopt, "-----BEGIN CERTIFICATE REQUEST-----\nAB\"\\\n"},
       R"({"agentHostname":"agent.example","certificateSigningRequest":"-----BEGIN CERTIFICATE REQUEST-----\nAB\"\\\n"})"},
      {{"[::1]", "Caf\xc3\xa9 \x01", "C"},
       "{\"agentHostname\":\"[::1]\",\"agentDisplayName\":\"Caf\xc3\xa9 \\u0001\","
       "\"certificateSigningRequest\":\"C\"}"},
      {{"a", "", "C"},
       R"({"agentHostname":"a","agentDisplayName":"","certificateSigningRequest":"C"})"},
  };
  QuarvelClient c = client();
  c.set_basic_auth("first", "x");
  // The second pair replaces the first; the header below encodes "admin:pa:ss", with the colon
  // inside the password kept.
  c.set_basic_auth("admin", "pa:ss");  // replaces the earlier pair
  for (const Case& k : cases) {
    auto reply = c.bootstrap_agent(k.request);
    ASSERT_TRUE(std::holds_alternative<BootstrapAgentResponse>(reply));
    EXPECT_EQ(std::get<0>(reply).server_certificate, "SERVER\n");
    EXPECT_EQ(std::get<0>(reply).client_root_certificate, "ROOT\n");
    const auto r = server_.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/command/BootstrapAgent");
    EXPECT_EQ(r.body, k.body);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("authorization"), "Basic YWRtaW46cGE6c3M=");
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_FALSE(r.header("user-agent"));
  }
}

// bootstrap_agent ignores the status and goes by the body alone.
TEST_F(QuarvelClientTest, BootstrapDecodesWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> refusal;  // nullopt: the result variant
  };
  // A 500 with an error object and a 200 with an empty error both give QuarvelError; a 404
  // carrying a result gives the result.
  const Case cases[] = {
      {500, R"({"error":{"code":12,"message":"Agent exists"}})", "Agent exists"},
      {200, R"({"error":{"code":0,"message":""}})", ""},
      {404, BOOTSTRAP_OK, std::nullopt},
  };
  for (const Case& k : cases) {
    server_.set_reply("/api/command/BootstrapAgent", {k.status, k.body});
    auto reply = client().bootstrap_agent({"a", std::nullopt, "C"});
    if (k.refusal) {
      ASSERT_TRUE(std::holds_alternative<QuarvelError>(reply)) << k.body;
      EXPECT_EQ(std::get<QuarvelError>(reply).message, *k.refusal);
    } else {
      EXPECT_TRUE(std::holds_alternative<BootstrapAgentResponse>(reply)) << k.body;
    }
  }
}

TEST_F(QuarvelClientTest, BootstrapInvalidReplyCarriesTheReaderError) {
  // The reply lacks clientRootCertificate, so decoding the result fails.
  server_.set_reply("/api/command/BootstrapAgent",
                    {200, R"({"result":{"serverCertificate":"S"}})"});
  try {
    client().bootstrap_agent({"a", std::nullopt, "C"});
    ADD_FAILURE();
  } catch (const Failure& e) {
    std::vector<std::string> all = chain(e);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "Invalid response while attempting to bootstrap agent");
    EXPECT_EQ(all[1], "error decoding response body");
    // The reader's error names the struct it could not fill; only that part of its text is
    // checked.
    EXPECT_NE(all[2].find("struct BootstrapAgentResponse"), std::string::npos) << all[2];
  }
}

// Past MAX_REPLY_BODY_BYTES the reading stops and the call fails; the server
// sees the client hang up long before its body (64 MiB) is out.
TEST_F(QuarvelClientTest, ReplyBodyIsReadUpToItsBound) {
  // Each endless body is this 64 KiB chunk repeated `chunks` times.
  const std::string chunk(64 * 1024, ' ');
  const std::uint64_t chunks = 1024;
  const std::string too_long = "the reply body is longer than 1048576 bytes";
  struct Case {
    const char* label;
    const char* path;
    CannedReply reply;
    std::function<void(QuarvelClient&)> call;
    std::vector<std::string> failure;
  };
  // The probe has no wrapping layer, so its chain holds two messages; bootstrap and verify add
  // their own text on top. The verify case uses status 400 because a 2xx reply would never be
  // read.
  const Case cases[] = {
      {"probe, endless body",
       "/api/command/Login",
       {200, chunk, "text/html", {}, {}, chunks},
       [](QuarvelClient& c) { c.verify_api_endpoint(); },
       {"error reading response body", too_long}},
      {"bootstrap, endless body",
       "/api/command/BootstrapAgent",
       {200, chunk, "application/json", {}, {}, chunks},
       [](QuarvelClient& c) {
         c.bootstrap_agent({"a", std::nullopt, "C"});
       },
       {"Invalid response while attempting to bootstrap agent", "error reading response body",
        too_long}},
      {"verify, declared length past the bound",
       "/api/command/VerifyAgentHost",
       {400, std::string(MAX_REPLY_BODY_BYTES + 1, ' ')},
       [](QuarvelClient& c) { c.verify_agent({"a"}); },
       {"Invalid response while attempting verify agent host", "error reading response body",
        too_long}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.set_reply(c.path, c.reply);
    QuarvelClient quarvel = client();
    try {
      c.call(quarvel);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
      EXPECT_EQ(chain(e), c.failure);
    }
  }
  EXPECT_GT(server_.repeated_bytes_sent(), 0u);
  // Less than the two endless bodies would total, which shows the client stopped reading early.
  EXPECT_LT(server_.repeated_bytes_sent(), 2 * chunks * chunk.size());

  // A reply of exactly the bound is read whole.
  std::string padded = BOOTSTRAP_OK;
  // The padding is spaces after the JSON, so the body is exactly the bound long and still decodes.
  padded.resize(MAX_REPLY_BODY_BYTES, ' ');
  server_.set_reply("/api/command/BootstrapAgent", {200, padded});
  EXPECT_TRUE(std::holds_alternative<BootstrapAgentResponse>(
      client().bootstrap_agent({"a", std::nullopt, "C"})));
}

TEST_F(QuarvelClientTest, VerifyAgentOutcomes) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;  // "result", "error:<message>" or "fail"
  };
  // Any 2xx status is a result, whatever the body. Otherwise the body decides: an error object
  // gives its message, a result object gives a result, and anything else, including an empty body,
  // fails.
  const Case cases[] = {
      {204, "", "result"},
      {200, "not json at all", "result"},
      {299, R"({"error":{"code":1,"message":"m"}})", "result"},
      {400, R"({"error":{"code":7,"message":"cannot reach"}})", "error:cannot reach"},
      {500, R"({"result":{"ignored":1}})", "result"},
      {400, "<html><body>Bad Request</body></html>", "fail"},
      {400, "", "fail"},
  };
  for (const Case& k : cases) {
    server_.set_reply("/api/command/VerifyAgentHost", {k.status, k.body});
    QuarvelClient c = client();
    c.set_basic_auth("u", "p");
    std::string outcome;
    try {
      auto reply = c.verify_agent({"Agent.Example"});
      outcome = std::holds_alternative<VerifyAgentHostResponse>(reply)
                    ? "result"
                    : "error:" + std::get<QuarvelError>(reply).message;
    } catch (const Failure& e) {
      EXPECT_EQ(e.message(), "Invalid response while attempting verify agent host");
      outcome = "fail";
    }
    EXPECT_EQ(outcome, k.outcome) << k.status << " " << k.body;
    const auto r = server_.requests().back();
    EXPECT_EQ(r.path, "/api/command/VerifyAgentHost");
    // The host is sent exactly as typed, with its capitals kept.
    EXPECT_EQ(r.body, R"({"host":"Agent.Example"})");
    // The Base64 form of "u:p".
    EXPECT_EQ(r.header("authorization"), "Basic dTpw");
  }
}

TEST_F(QuarvelClientTest, EveryCallCarriesTheServerQuery) {
  server_.set_reply("/api/command/Login", {401, ""});
  server_.set_reply("/api/command/VerifyAgentHost", {200, ""});
  server_.set_reply("/api/command/BootstrapAgent", {200, BOOTSTRAP_OK});
  // The encoded host must reach all three calls, the credential-free probe included.
  QuarvelClient c = client("[::1]");
  c.verify_api_endpoint();
  c.verify_agent({"h"});
  c.bootstrap_agent({"h", std::nullopt, "C"});
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.query, "server=%5B%3A%3A1%5D") << r.path;
}

TEST_F(QuarvelClientTest, VerifyAgentTimesOutAfterTenSeconds) {
  // The reply head comes after 15 s, later than the client's time-out.
  server_.set_reply("/api/command/VerifyAgentHost",
                    {200, "", "text/plain", std::chrono::seconds(15)});
  auto start = std::chrono::steady_clock::now();
  try {
    client().verify_agent({"h"});
    ADD_FAILURE();
  } catch (const Failure& e) {
    EXPECT_EQ(e.message(), "Invalid response while attempting verify agent host");
  }
  auto waited = std::chrono::steady_clock::now() - start;
  // Between 9.5 s and 14 s, which shows the call ended by the time-out and not by the late reply.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::seconds(14));
}

TEST_F(QuarvelClientTest, BodyThatStallsTimesOut) {
  server_.set_reply("/api/command/BootstrapAgent",
                    {200, BOOTSTRAP_OK, "application/json", {}, std::chrono::seconds(20)});
  auto start = std::chrono::steady_clock::now();
  try {
    client().bootstrap_agent({"h", std::nullopt, "C"});
    ADD_FAILURE();
  } catch (const Failure& e) {
    std::vector<std::string> all = chain(e);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "Invalid response while attempting to bootstrap agent");
    EXPECT_EQ(all[1], "error reading response body");
  }
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::seconds(16));
}

// The 6 s head delay and the 6 s body delay add up to 12 s, more than the 10 s time-out, so the
// time-out has to cover the whole exchange rather than each wait.
TEST_F(QuarvelClientTest, TimeOutBoundsTheWholeExchange) {
  // Six seconds to the head and six more inside the body: no wait reaches
  // the time-out, their sum does.
  server_.set_reply(
      "/api/command/BootstrapAgent",
      {200, BOOTSTRAP_OK, "application/json", std::chrono::seconds(6), std::chrono::seconds(6)});
  auto start = std::chrono::steady_clock::now();
  try {
    client().bootstrap_agent({"h", std::nullopt, "C"});
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_EQ(
        chain(e),
        (std::vector<std::string>{
            "Invalid response while attempting to bootstrap agent", "error reading response body",
            "operation timed out: the whole reply did not arrive within 10000 milliseconds"}));
  }
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::seconds(12));
}

// The subject-name hash under which OpenSSL looks a certificate up in a folder.
std::string subject_hash(const std::string& cert_pem) {
  // The PEM text is read from a memory BIO, and the BIO is freed once the certificate has been
  // parsed.
  BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  char hex[16];
  // Eight lowercase hex digits, as in OpenSSL's "<hash>.0" file names.
  std::snprintf(hex, sizeof hex, "%08lx", X509_subject_name_hash(cert));
  X509_free(cert);
  return hex;
}

class TlsFiles {
 public:
  // The folder name carries the process id, so test processes running side by side use separate
  // folders.
  TlsFiles()
      : dir_(std::filesystem::temp_directory_path() /
             ("enlister-tls-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  // Removes the folder together with every file written into it.
  ~TlsFiles() { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }

 private:
  std::filesystem::path dir_;
};

TEST(QuarvelClientTls, VerifiesTheServerAgainstTheConfiguredRoots) {
  ScopedEnv clean(CLEAN_ENV);
  testutil::Pem ca = testutil::make_ca("Stand-in CA");
  testutil::Pem other_ca = testutil::make_ca("Other CA");
  TlsFiles files;
  std::string ca_file = files.write("ca.pem", ca.cert);
  std::string other_file = files.write("other.pem", other_ca.cert);
  // A root folder as OpenSSL reads it: each certificate under its subject hash.
  std::string hashed_dir = files.write(subject_hash(ca.cert) + ".0", ca.cert);
  // The hashed file sits in the folder itself, so its parent is the folder to configure.
  hashed_dir = std::filesystem::path(hashed_dir).parent_path().string();
  // This path is never written, so it names a file that does not exist.
  const std::string missing = hashed_dir + "/missing.pem";
  struct Case {
    std::vector<std::string> sans;
    std::optional<std::string> cert_file, cert_dir;
    bool ok;
  };
  // A match needs the IP in the SANs and the issuing CA among the configured roots. A missing
  // SSL_CERT_FILE does not stop a valid SSL_CERT_DIR from being used.
  const Case cases[] = {
      {{"127.0.0.1"}, ca_file, std::nullopt, true},
      {{"localhost"}, ca_file, std::nullopt, false},  // the name does not match 127.0.0.1
      {{"127.0.0.1"}, other_file, std::nullopt, false},
      {{"127.0.0.1"}, std::nullopt, std::nullopt, false},  // system roots only
      {{"127.0.0.1"}, std::nullopt, hashed_dir, true},
      {{"127.0.0.1"}, missing, hashed_dir, true},
      // A list of folders, as OpenSSL reads SSL_CERT_DIR; a missing one is skipped.
      {{"127.0.0.1"}, std::nullopt, hashed_dir + "/missing:" + hashed_dir, true},
  };
  for (const Case& c : cases) {
    // Each case gets a server whose certificate is issued by `ca` for that case's SANs.
    QuarvelServer server(testutil::issue_cert(ca, "stand-in", c.sans));
    server.set_reply("/tvws/api/command/Login", {401, ""});
    // Set before the client is built, and restored at the end of each case.
    ScopedEnv env({{"SSL_CERT_FILE", c.cert_file}, {"SSL_CERT_DIR", c.cert_dir}});
    // Without a port the endpoint would get /tvws/; with one it keeps the path typed.
    QuarvelClient client(url(server.origin() + "/tvws/"), std::nullopt);
    bool ok = true;
    try {
      client.verify_api_endpoint();
    } catch (const Failure& e) {
      EXPECT_EQ(e.message(), "Error occurred while sending request");
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << c.sans[0] << " " << c.cert_file.value_or("(system)") << " "
                        << c.cert_dir.value_or("(system)");
    // A failed handshake means the server never records the request.
    EXPECT_EQ(server.requests().size(), c.ok ? 1u : 0u);
  }
}

TEST(QuarvelClientProxy, TakesTheProxyFromTheEnvironment) {
  QuarvelServer proxy;
  struct Case {
    std::map<std::string, std::optional<std::string>> vars;
    bool via_proxy;
  };
  // HTTP_PROXY and http_proxy both route through the proxy. REQUEST_METHOD disables HTTP_PROXY,
  // NO_PROXY naming the host bypasses the proxy, and HTTPS_PROXY and ALL_PROXY are not used for an
  // http endpoint.
  const Case cases[] = {
      {{{"HTTP_PROXY", proxy.origin()}}, true},
      {{{"http_proxy", proxy.origin()}}, true},
      {{{"HTTP_PROXY", proxy.origin()}, {"REQUEST_METHOD", "POST"}}, false},
      {{{"HTTP_PROXY", proxy.origin()}, {"NO_PROXY", "registry.invalid"}}, false},
      {{{"HTTPS_PROXY", proxy.origin()}}, false},  // an http endpoint ignores it
      {{{"ALL_PROXY", proxy.origin()}}, false},
  };
  for (const Case& c : cases) {
    ScopedEnv clean(CLEAN_ENV);
    ScopedEnv env(c.vars);
    // The proxy server is shared by all cases, so only the requests added by this case are
    // counted.
    std::size_t before = proxy.requests().size();
    // Names under .invalid never resolve, so the only request that can reach a server is the one
    // sent through the proxy.
    QuarvelClient client(url("http://registry.invalid:8080/"), std::nullopt);
    // The stand-in answers 404 for a proxied target, so the probe fails either way;
    // what counts is where the request went.
    EXPECT_THROW(client.verify_api_endpoint(), Failure);
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size() - before, c.via_proxy ? 1u : 0u) << c.vars.begin()->first;
    if (c.via_proxy) {
      // A proxied request carries the absolute URL as its target.
      EXPECT_EQ(requests.back().path, "http://registry.invalid:8080/api/command/Login");
    }
  }
}

}  // namespace
}  // namespace enlister
