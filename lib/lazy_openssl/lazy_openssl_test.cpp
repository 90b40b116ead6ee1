/*
 * Checks that OpenSSL stays unmapped until its first use, and that eight threads making that first
 * call at once all get the right digest. The mapping check needs a process in which nothing has
 * called OpenSSL yet, so a test added ahead of it must not do so.
 */
#include "lazy_openssl/lazy_openssl.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

namespace {

bool OpenSslMapped() {
  // RTLD_NOLOAD maps nothing and only reports a library already present; the handle it then gives
  // still counts as a reference, hence the dlclose.
  void* lib = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
  if (lib != nullptr) dlclose(lib);
  return lib != nullptr;
}

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// The first calls race from several threads: each must see the library bound.
TEST(LazyOpenSsl, LoadsOnFirstCallFromAnyThread) {
#if defined(__x86_64__) && defined(__linux__)
  ASSERT_FALSE(OpenSslMapped()) << "OpenSSL was loaded before its first use";
#endif
  constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r] { r = Sha256Hex("abc"); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, kAbc);
  EXPECT_TRUE(OpenSslMapped());
  EXPECT_TRUE(lazy_openssl::Load());
}

}  // namespace
