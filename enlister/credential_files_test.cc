#include "enlister/credential_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "enlister/failure.h"

namespace enlister {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class CredentialFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("enlister-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_mask_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  mode_t old_mask_ = 0;
};

TEST_F(CredentialFilesTest, WritesAllThreeByteForByte) {
  const std::string ca = "-----BEGIN CERTIFICATE-----\r\nca\n\n", crt = "agent cert\0x";
  // The key text is made only once agent.key exists and is empty.
  auto key_text = [&] {
    EXPECT_TRUE(fs::exists(dir_ / "agent.key"));
    EXPECT_EQ(fs::file_size(dir_ / "agent.key"), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "ca.pem"));
    return std::string("KEY\n");
  };
  write_credential_files(dir_, key_text, ca, crt);
  EXPECT_EQ(slurp(dir_ / "agent.key"), "KEY\n");
  EXPECT_EQ(slurp(dir_ / "ca.pem"), ca);
  EXPECT_EQ(slurp(dir_ / "agent.crt"), crt);
  EXPECT_EQ(mode_of(dir_ / "agent.key"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "ca.pem"), 0644u);
  EXPECT_EQ(mode_of(dir_ / "agent.crt"), 0644u);
}

TEST_F(CredentialFilesTest, OverwritesAndTightensAnExistingKey) {
  for (const char* name : {"agent.key", "ca.pem", "agent.crt"}) {
    std::ofstream(dir_ / name) << "old content that is longer than the new one\n";
  }
  ASSERT_EQ(::chmod((dir_ / "agent.key").c_str(), 0644), 0);
  write_credential_files(
      dir_, [] { return std::string("new key"); }, "ca", "crt");
  EXPECT_EQ(slurp(dir_ / "agent.key"), "new key");
  EXPECT_EQ(slurp(dir_ / "ca.pem"), "ca");
  EXPECT_EQ(slurp(dir_ / "agent.crt"), "crt");
  EXPECT_EQ(mode_of(dir_ / "agent.key"), 0600u);
}

TEST_F(CredentialFilesTest, StopsAtTheFirstFileThatCannotBeWritten) {
  fs::create_directory(dir_ / "ca.pem");  // a directory cannot be opened for writing
  try {
    write_credential_files(
        dir_, [] { return std::string("key"); }, "ca", "crt");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_NE(e.message().find("Is a directory"), std::string::npos) << e.message();
  }
  EXPECT_EQ(slurp(dir_ / "agent.key"), "key");
  EXPECT_FALSE(fs::exists(dir_ / "agent.crt"));
}

TEST_F(CredentialFilesTest, KeyTextFailureLeavesAnEmptyKeyFile) {
  EXPECT_THROW(write_credential_files(
                   dir_, []() -> std::string { throw Failure("crypto failed"); }, "ca", "crt"),
               Failure);
  EXPECT_EQ(slurp(dir_ / "agent.key"), "");
  EXPECT_FALSE(fs::exists(dir_ / "ca.pem"));
}

}  // namespace
}  // namespace enlister
