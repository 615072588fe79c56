// End-to-end runs of the built enlister program against the management-server
// stand-in, with standard error a pipe (so no prompt can run).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "enlister/http_client.h"
#include "testing/certs.h"
#include "testing/quarvel_server.h"
#include "testing/raw_reply_server.h"

namespace {

namespace fs = std::filesystem;
using enlister::MAX_REPLY_HEAD_BYTES;
using enlister::REQUEST_TIMEOUT_MS;
using testutil::CannedReply;
using testutil::QuarvelServer;

constexpr char SUCCESS[] = "Successfully added agent to Quarvel\n";
constexpr char RESTART_HINT[] =
    "Please restart the RadeDevor Agent:\n\tsudo ./svc.sh stop && sudo ./svc.sh start\n"
    "The agent will be accessible through Quarvel Harrowdeck\n";
constexpr char INSTALL_HINT[] =
    "Please ensure that the RadeDevor Agent has been installed and is running\n\tsudo ./install\n"
    "The agent will be accessible through Quarvel Harrowdeck\n";
const std::string BOOTSTRAP_PATH = "/api/command/BootstrapAgent";

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// How long one run may last: far above the slowest run on a loaded machine
// (one that waits out the 10 s request time-out), far below the test's own
// time-out, so a run that would never end fails its test by name.
constexpr std::chrono::seconds RUN_BOUND(60);

// Runs enlister with `args` in `cwd`, with the machine's proxy and CA
// variables removed from its environment and `env` added. A run still going
// after RUN_BOUND is killed and fails the test.
ProgramRun run_enlister(const std::vector<std::string>& args, const fs::path& cwd,
                        const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> extra;
  for (const auto& [name, value] : env) extra.push_back(name + "=" + value);
  std::vector<std::string> envs = testutil::stand_in_client_environment(extra);
  std::vector<std::string> argv_s{testutil::built_program("enlister/enlister")};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe(out_pipe), 0);
  EXPECT_EQ(::pipe(err_pipe), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::dprintf(2, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProgramRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  const auto until = std::chrono::steady_clock::now() + RUN_BOUND;
  bool killed = false;
  while (open_count > 0) {
    int wait_ms = -1;
    if (!killed) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "enlister " << absl::StrJoin(args, " ") << " still runs after "
                      << RUN_BOUND.count() << " s; killed";
        // Its pipes close as it dies, which ends this loop.
        ::kill(pid, SIGKILL);
        killed = true;
      } else {
        wait_ms = static_cast<int>(left.count());
      }
    }
    ::poll(fds, 2, wait_ms);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The subjectAltName of a PEM request, as (GEN_* type, value bytes); also
// checks the request's signature and that its key is the one in `key_pem`.
std::pair<int, std::string> check_request(const std::string& csr_pem, const std::string& key_pem) {
  BIO* bio = BIO_new_mem_buf(csr_pem.data(), static_cast<int>(csr_pem.size()));
  X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EXPECT_NE(req, nullptr);
  EXPECT_NE(key, nullptr);
  if (req == nullptr || key == nullptr) return {};
  EXPECT_EQ(X509_REQ_verify(req, key), 1);
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(req), key), 1);
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
  auto* names =
      static_cast<GENERAL_NAMES*>(X509V3_get_d2i(exts, NID_subject_alt_name, nullptr, nullptr));
  std::pair<int, std::string> result;
  if (names != nullptr && sk_GENERAL_NAME_num(names) == 1) {
    auto* value = static_cast<ASN1_STRING*>(
        GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names, 0), &result.first));
    result.second.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                         ASN1_STRING_length(value));
  }
  GENERAL_NAMES_free(names);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  EVP_PKEY_free(key);
  X509_REQ_free(req);
  return result;
}

// Whether `cert_pem` is one certificate, signed by `ca` for the key of `key_pem`.
bool certifies(const std::string& cert_pem, const std::string& key_pem, const testutil::Pem& ca) {
  auto read = [](const std::string& pem, auto reader) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    auto* object = reader(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return object;
  };
  X509* cert = read(cert_pem, PEM_read_bio_X509);
  X509* ca_cert = read(ca.cert, PEM_read_bio_X509);
  EVP_PKEY* key = read(key_pem, PEM_read_bio_PrivateKey);
  bool ok = cert != nullptr && ca_cert != nullptr && key != nullptr &&
            EVP_PKEY_eq(X509_get0_pubkey(cert), key) == 1 &&
            X509_verify(cert, X509_get0_pubkey(ca_cert)) == 1 &&
            cert_pem.find("-----BEGIN", 1) == std::string::npos;
  EVP_PKEY_free(key);
  X509_free(ca_cert);
  X509_free(cert);
  return ok;
}

class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("enlister-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every option, so that nothing is asked.
  std::vector<std::string> all_options(const QuarvelServer& server, const std::string& host) {
    return all_options(server.origin().substr(server.origin().find("//") + 2), host);
  }
  std::vector<std::string> all_options(const std::string& endpoint, const std::string& host) {
    return {"register",
            "-a",
            endpoint,
            "-u",
            "admin",
            "-p",
            "s3cr\"et",
            "--agent-host",
            host,
            "--out",
            (dir_ / "out").string()};
  }

  fs::path dir_;
  testutil::Pem ca_ = testutil::make_ca("Stand-in Quarvel CA");
};

TEST_F(RegisterTest, EveryOptionGivenSendsOnlyTheRegistration) {
  struct Case {
    std::string host;
    int san_type;
    std::string san;
    std::string display_name;  // sent as given, even when it equals the host
    std::string kelmhold, server_query;
  };
  const Case cases[] = {
      {"Agent.Example.COM", GEN_DNS, "agent.example.com", "Display", "Kelm.Example",
       "server=kelm.example"},
      {"[::1]", GEN_IPADD, std::string(15, '\0') + "\x01", "[::1]", "[0:0::1]",
       "server=%5B%3A%3A1%5D"},
      {"127.1", GEN_IPADD, std::string("\x7f\0\0\x01", 4), "", "0177.0x1", "server=127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    QuarvelServer server;
    // Line ends the PEM reader accepts but a rewriting would lose.
    const std::string root = absl::StrReplaceAll(ca_.cert, {{"\n", "\r\n"}});
    server.set_reply(BOOTSTRAP_PATH,
                     testutil::issue_for_request(ca_, [root](testutil::IssuedCertificates c) {
                       c.client_root_certificate = root;
                       return c;
                     }));
    std::vector<std::string> args = all_options(server, c.host);
    args.insert(args.end(), {"-c", c.kelmhold, "--agent-display-name", c.display_name});
    ProgramRun run = run_enlister(args, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == std::string(SUCCESS) + RESTART_HINT ||
                run.out == std::string(SUCCESS) + INSTALL_HINT)
        << run.out;

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, BOOTSTRAP_PATH);
    EXPECT_EQ(r.query, c.server_query);
    EXPECT_EQ(r.header("authorization"), "Basic YWRtaW46czNjciJldA==");
    auto body = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"agentHostname", "agentDisplayName",
                                              "certificateSigningRequest"}));
    EXPECT_EQ(body["agentHostname"], c.host);
    EXPECT_EQ(body["agentDisplayName"], c.display_name);
    std::string key = slurp(dir_ / "out/agent.key");
    EXPECT_EQ(check_request(body["certificateSigningRequest"], key),
              std::make_pair(c.san_type, c.san));
    EXPECT_EQ(slurp(dir_ / "out/ca.pem"), root);
    EXPECT_TRUE(certifies(slurp(dir_ / "out/agent.crt"), key, ca_));
    EXPECT_EQ(mode_of(dir_ / "out/agent.key"), 0600u);
    EXPECT_EQ(key.find("s3cr"), std::string::npos);
  }
}

TEST_F(RegisterTest, RegistersOverHttpsWithTheConfiguredRoot) {
  testutil::Pem ca = testutil::make_ca("Stand-in root");
  std::ofstream(dir_ / "root.pem") << ca.cert;
  QuarvelServer server(testutil::issue_cert(ca, "stand-in", {"localhost", "127.0.0.1"}));
  server.set_reply(BOOTSTRAP_PATH, testutil::issue_for_request(ca));
  std::vector<std::string> args = all_options(server, "agent.example");
  args[2] = server.origin() + "/";
  ProgramRun run = run_enlister(args, dir_, {{"SSL_CERT_FILE", (dir_ / "root.pem").string()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "out/agent.crt"));

  // The same server is refused without its root.
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  run = run_enlister(args, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: error sending request for url (" + server.origin(), 0), 0u)
      << run.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(RegisterTest, RefusalIsPrintedAndWritesNothing) {
  QuarvelServer server;
  server.set_reply(BOOTSTRAP_PATH,
                   {500, R"({"error":{"code":12,"message":"Agent \"x\" already exists"}})"});
  ProgramRun run = run_enlister(all_options(server, "agent.example"), dir_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "Error occurred:\n\tCode: 12\n\tMessage: Agent \"x\" already exists\n"
            "Please try again and make sure Quarvel Kelmhold is able to connect to this agent.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// What the server issued is checked before anything is printed or written: a
// reply the agent could not use leaves the output folder as it was.
TEST_F(RegisterTest, UnusableCertificatesAreRefusedBeforeAnyFile) {
  const std::string other_key = testutil::issue_cert(ca_, "another key", {}).cert;
  const std::string unreadable =
      "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  const std::string not_for_key =
      "serverCertificate (for agent.crt) does not begin with a certificate for the generated key\n";
  struct Case {
    const char* label;
    std::function<void(testutil::IssuedCertificates&)> change;
    std::string causes;  // the report after "Caused by:\n"
  };
  const Case cases[] = {
      {"empty certificate", [](auto& c) { c.server_certificate = ""; },
       "    serverCertificate (for agent.crt) is empty\n"},
      {"empty root", [](auto& c) { c.client_root_certificate = ""; },
       "    clientRootCertificate (for ca.pem) is empty\n"},
      {"certificate not PEM", [](auto& c) { c.server_certificate = "MIIB not a certificate\n"; },
       "    serverCertificate (for agent.crt) holds no PEM certificate\n"},
      {"certificate for another key", [&](auto& c) { c.server_certificate = other_key; },
       "    " + not_for_key},
      {"ours after another key's",
       [&](auto& c) { c.server_certificate = other_key + c.server_certificate; },
       "    " + not_for_key},
      {"garbage root",
       [](auto& c) {
         constexpr char garbage[] = "\x01 garbage \0 \xe2\x98\x83";
         c.client_root_certificate.assign(garbage, sizeof garbage - 1);
       },
       "    clientRootCertificate (for ca.pem) holds no PEM certificate\n"},
      {"unreadable root after a good one",
       [&](auto& c) { c.client_root_certificate += unreadable; },
       "    0: clientRootCertificate (for ca.pem) holds a PEM certificate that cannot be read\n"
       "    1: "},
  };
  const std::map<std::string, std::string> before = {
      {"agent.key", "old key\n"}, {"agent.crt", "old certificate\n"}, {"ca.pem", "old root\n"}};
  QuarvelServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server.set_reply(BOOTSTRAP_PATH,
                     testutil::issue_for_request(ca_, [&](testutil::IssuedCertificates issued) {
                       c.change(issued);
                       return issued;
                     }));
    // Into an empty folder, then over a registration's earlier files.
    for (bool earlier_files : {false, true}) {
      fs::remove_all(dir_ / "out");
      fs::create_directories(dir_ / "out");
      if (earlier_files) {
        for (const auto& [name, text] : before) std::ofstream(dir_ / "out" / name) << text;
        ::chmod((dir_ / "out/agent.key").c_str(), 0644);
      }
      ProgramRun run = run_enlister(all_options(server, "agent.example"), dir_);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("Error: The agent cannot use the certificates that Quarvel issued; "
                              "no file was written\n\nCaused by:\n" +
                                  c.causes,
                              0),
                0u)
          << run.err;
      std::map<std::string, std::string> after;
      for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        after[entry.path().filename()] = slurp(entry.path());
      }
      const std::map<std::string, std::string> none;
      EXPECT_EQ(after, earlier_files ? before : none);
      if (earlier_files) {
        EXPECT_EQ(mode_of(dir_ / "out/agent.key"), 0644u);
      }
    }
  }
  EXPECT_EQ(server.requests().size(), 2 * std::size(cases));
}

TEST_F(RegisterTest, FailuresAreReportedWithTheirCauses) {
  struct Case {
    CannedReply reply;
    std::string host;
    std::string report_prefix;
    std::size_t requests;
  };
  const Case cases[] = {
      {{200, "<html>Welcome</html>", "text/html"},
       "agent.example",
       "Error: Invalid response while attempting to bootstrap agent\n\nCaused by:\n"
       "    0: error decoding response body\n    1: ",
       1},
      {{200, R"({"result":{"serverCertificate":"S"}})"},
       "agent.example",
       "Error: Invalid response while attempting to bootstrap agent\n\nCaused by:\n"
       "    0: error decoding response body\n    1: missing field `clientRootCertificate`",
       1},
      // The registration is never sent.
      {{},
       "::1",
       "Error: Agent host should be a valid hostname or an IP address\n\nCaused by:\n    ",
       0},
      {{},
       "",
       "Error: Agent host should be a valid hostname or an IP address\n\nCaused by:\n"
       "    empty host\n",
       0},
  };
  for (const Case& c : cases) {
    QuarvelServer server;
    server.set_reply(BOOTSTRAP_PATH, c.reply);
    ProgramRun run = run_enlister(all_options(server, c.host), dir_);
    EXPECT_EQ(run.status, 1) << c.host;
    EXPECT_EQ(run.err.rfind(c.report_prefix, 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n") && !run.err.ends_with("\n\n")) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

TEST_F(RegisterTest, ServerThatNeverAnswersTimesOut) {
  QuarvelServer server;
  server.set_reply(BOOTSTRAP_PATH, {200, "{}", "application/json", std::chrono::seconds(20)});
  auto start = std::chrono::steady_clock::now();
  ProgramRun run = run_enlister(all_options(server, "agent.example"), dir_);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: error sending request for url (", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("timed out"), std::string::npos) << run.err;
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::seconds(18));
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// However steadily a server trickles its reply, head or body, the request
// ends at its time-out, with nothing written.
TEST_F(RegisterTest, TrickledReplyEndsAtTheTimeOut) {
  const std::string timed_out =
      "operation timed out: the whole reply did not arrive within 10000 milliseconds\n";
  struct Case {
    const char* label;
    testutil::RawReply reply;
    std::string first_line, causes;
  };
  const Case cases[] = {
      {"body",
       {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n",
        std::string(40, ' '), std::chrono::seconds(1)},
       "Error: Invalid response while attempting to bootstrap agent\n",
       "    0: error reading response body\n    1: " + timed_out},
      {"head",
       {"HTTP/1.1 200 OK\r\n", absl::StrJoin(std::vector<std::string>(10, "X-Slow: 1\r\n"), ""),
        std::chrono::milliseconds(500)},
       "Error: error sending request for url (http://",
       "    " + timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::RawReplyServer server(c.reply);
    auto start = std::chrono::steady_clock::now();
    ProgramRun run = run_enlister(all_options(server.host_port(), "agent.example"), dir_);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.first_line, 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n\nCaused by:\n" + c.causes)) << run.err;
    EXPECT_LT(took, 2 * std::chrono::milliseconds(REQUEST_TIMEOUT_MS));
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

// A reply whose head, its blank line included, is `head_size` bytes long,
// with header lines of at most `line_size` bytes, and `body`.
std::string reply_with_head(std::size_t head_size, std::size_t line_size, const std::string& body) {
  const std::string start =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n";
  const std::string pad_start = "X-Pad: ", line_end = "\r\n";
  const std::size_t least_line = pad_start.size() + line_end.size();
  std::string head = start;
  std::size_t left = head_size - start.size() - line_end.size();
  while (left > 0) {
    std::size_t size = std::min(left, line_size);
    // The last line cannot be shorter than an empty header.
    if (left - size > 0 && left - size < least_line) size = left - least_line;
    head += pad_start + std::string(size - least_line, 'a') + line_end;
    left -= size;
  }
  return head + line_end + body;
}

// The head of a reply is read up to its bound, wherever its lines end; past
// it the request fails saying so.
TEST_F(RegisterTest, ReplyHeadIsReadUpToItsBound) {
  const std::string refusal = R"({"error":{"code":3,"message":"no"}})";
  const std::size_t bound = MAX_REPLY_HEAD_BYTES;
  struct Case {
    const char* label;
    std::string reply;
    bool read;
  };
  const Case cases[] = {
      {"exactly the bound", reply_with_head(bound, 1000, refusal), true},
      {"a byte past the bound in short lines", reply_with_head(bound + 1, 1000, refusal), false},
      {"one line past the bound", reply_with_head(80 << 10, 80 << 10, refusal), false},
      // curl refuses so long a line itself.
      {"one line of 200 KiB", reply_with_head(200 << 10, 200 << 10, refusal), false},
      {"a status line of 200 KiB",
       "HTTP/1.1 500 " + std::string(200 << 10, 'a') +
           "\r\nContent-Length: " + std::to_string(refusal.size()) + "\r\n\r\n" + refusal,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::RawReplyServer server({c.reply, "", {}});
    ProgramRun run = run_enlister(all_options(server.host_port(), "agent.example"), dir_);
    if (c.read) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out.rfind("Error occurred:\n\tCode: 3\n\tMessage: no\n", 0), 0u) << run.out;
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: error sending request for url (http://" + server.host_port() +
                           "/api/command/BootstrapAgent)\n\nCaused by:\n"
                           "    the reply's header is longer than 65536 bytes\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

TEST_F(RegisterTest, OutputDirectoryIsCheckedBeforeAnythingElse) {
  std::ofstream(dir_ / "file") << "x";
  fs::create_directory_symlink(dir_ / "out", dir_ / "link");
  QuarvelServer server;
  server.set_reply(BOOTSTRAP_PATH, testutil::issue_for_request(ca_));
  const std::pair<std::string, std::string> refused[] = {
      {(dir_ / "file").string(), (dir_ / "file").string()},
      {(dir_ / "missing").string(), (dir_ / "missing").string()},
      {(dir_ / "bad\xff").string(), (dir_ / "bad\xef\xbf\xbd").string()},
  };
  for (const auto& [out, shown] : refused) {
    // No endpoint either: a prompt would fail differently.
    ProgramRun run = run_enlister({"register", "--out", out}, dir_);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: " + shown + " is not a valid output directory\n");
    EXPECT_EQ(run.out, "");
  }
  std::vector<std::string> args = all_options(server, "agent.example");
  args.back() = (dir_ / "link").string();
  ProgramRun run = run_enlister(args, dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir_ / "out/agent.key"));
}

TEST_F(RegisterTest, WritesIntoTheWorkingDirectoryWithoutOut) {
  QuarvelServer server;
  server.set_reply(BOOTSTRAP_PATH, testutil::issue_for_request(ca_));
  std::vector<std::string> args = all_options(server, "agent.example");
  args.resize(args.size() - 2);
  ProgramRun run = run_enlister(args, dir_ / "out");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir_ / "out/agent.key"));
  EXPECT_FALSE(fs::exists(dir_ / "out/ssl"));
}

TEST_F(RegisterTest, OverwritesExistingFilesAndTightensTheKey) {
  for (const char* name : {"agent.key", "ca.pem", "agent.crt"}) {
    std::ofstream(dir_ / "out" / name) << std::string(5000, 'o');
  }
  ::chmod((dir_ / "out/agent.key").c_str(), 0644);
  QuarvelServer server;
  server.set_reply(BOOTSTRAP_PATH, testutil::issue_for_request(ca_));
  ProgramRun run = run_enlister(all_options(server, "agent.example"), dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(mode_of(dir_ / "out/agent.key"), 0600u);
  EXPECT_EQ(slurp(dir_ / "out/agent.key").rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(slurp(dir_ / "out/ca.pem"), ca_.cert);
}

TEST_F(RegisterTest, UnwritableFileStopsAfterTheSuccessLine) {
  fs::create_directory(dir_ / "out/ca.pem");
  QuarvelServer server;
  server.set_reply(BOOTSTRAP_PATH, testutil::issue_for_request(ca_));
  ProgramRun run = run_enlister(all_options(server, "agent.example"), dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, SUCCESS);
  EXPECT_EQ(run.err, "Error: Is a directory (os error 21)\n");
  EXPECT_EQ(slurp(dir_ / "out/agent.key").rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "out/agent.crt"));
}

TEST_F(RegisterTest, RunningAgentSelectsTheRestartHint) {
  pid_t agent = ::fork();
  ASSERT_GE(agent, 0);
  if (agent == 0) {
    ::prctl(PR_SET_NAME, "zoneward-svc");
    ::pause();
    ::_exit(0);
  }
  // Wait until the kernel shows the new name.
  std::string comm_path = "/proc/" + std::to_string(agent) + "/comm";
  for (int i = 0; i < 500 && slurp(comm_path) != "zoneward-svc\n"; ++i) ::usleep(2000);
  QuarvelServer server;
  server.set_reply(BOOTSTRAP_PATH, testutil::issue_for_request(ca_));
  ProgramRun run = run_enlister(all_options(server, "agent.example"), dir_);
  ::kill(agent, SIGKILL);
  ::waitpid(agent, nullptr, 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(SUCCESS) + RESTART_HINT);
}

TEST_F(RegisterTest, PromptsThatCannotRunWithoutATerminal) {
  QuarvelServer server;
  server.set_reply(BOOTSTRAP_PATH, testutil::issue_for_request(ca_));
  std::string endpoint = server.origin().substr(7);
  std::string out = (dir_ / "out").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"register", "--out", out}, 1, "Error: Not a terminal\n"},
      {{"register", "-a", endpoint, "--out", out}, 1, "Error: missing username\n"},
      {{"register", "-a", endpoint, "-u", "", "--out", out}, 1, "Error: missing password\n"},
      {{"register", "-a", endpoint, "-u", "a", "-p", "", "--out", out},
       1,
       "Error: missing agent hostname\n"},
      // The display name is optional: the run goes on without it.
      {{"register", "-a", endpoint, "-u", "a", "-p", "b", "--agent-host", "h.example", "--out",
        out},
       0,
       ""},
  };
  for (const Case& c : cases) {
    ProgramRun run = run_enlister(c.args, dir_);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto body = nlohmann::ordered_json::parse(requests[0].body);
  EXPECT_FALSE(body.contains("agentDisplayName"));
  EXPECT_EQ(body["agentHostname"], "h.example");
}

TEST(CommandLine, UsageHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_has, err_has;
  };
  const Case cases[] = {
      {{}, 2, {}, {"register", "Register agent to a Quarvel environment"}},
      {{"-V"}, 0, {"enlister 0.1.0"}, {}},
      {{"--version"}, 0, {"enlister 0.1.0"}, {}},
      {{"register", "--help"},
       0,
       {"-a,--api-endpoint API_ENDPOINT", "Quarvel API endpoint",
        "-c,--kelmhold-server KELMHOLD_SERVER",
        "Kelmhold hostname. Only has to be set if the Quarvel API endpoint is on a separate "
        "server as Kelmhold",
        "-u,--username USERNAME",
        "Login name of user that has sufficient administrator privileges to add agents",
        "-p,--password PASSWORD", "User password", "--agent-host AGENT_HOST",
        "Agent's hostname/IP, accessible from Kelmhold", "--agent-display-name AGENT_DISPLAY_NAME",
        "Optional agent display name", "--out OUT",
        "Directory where SSL credentials will be written to. Defaults to current directory"},
       {}},
      {{"register", "--api-endpoint", ""},
       2,
       {},
       {"--api-endpoint", "Failed to parse API endpoint"}},
      {{"register", "-a", "host:99999"}, 2, {}, {"Failed to parse API endpoint"}},
      {{"register", "--kelmhold-server", ""}, 2, {}, {"--kelmhold-server", "empty host"}},
      {{"register", "-c", "[1::2::3]"}, 2, {}, {"--kelmhold-server"}},
      {{"register", "-u", "a", "-u", "b"}, 2, {}, {"--username"}},
      {{"register", "--bogus"}, 2, {}, {"--bogus"}},
      {{"enroll"}, 2, {}, {"enroll"}},
      {{"register", "--out"}, 2, {}, {"--out"}},
  };
  for (const Case& c : cases) {
    ProgramRun run = run_enlister(c.args, fs::temp_directory_path());
    std::string shown = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
    for (const std::string& s : c.out_has) EXPECT_NE(run.out.find(s), std::string::npos) << s;
    for (const std::string& s : c.err_has) EXPECT_NE(run.err.find(s), std::string::npos) << s;
    if (c.status == 2) {
      EXPECT_EQ(run.out, "") << shown;
    }
  }
}

}  // namespace
