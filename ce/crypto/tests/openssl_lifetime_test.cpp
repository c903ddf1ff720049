// OpenSSL stays usable while the process exits: a thread that still uses the
// device's cryptography then finds it there.
#include "ce/testing/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <openssl/evp.h>
#include <unistd.h>

namespace {

bool g_checkAtExit = false;

// Exit handlers run last-registered first. This one is registered before
// any static initialiser of the program can start OpenSSL, so it runs after
// any exit handler that OpenSSL registers.
__attribute__((constructor(101))) void RegisterExitCheck() {
    std::atexit([] {
        if (!g_checkAtExit) return;
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EVP_MD_free(md);
        ::_exit(md ? 0 : 3);
    });
}

int UseOpenSslWhileExiting() {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!md) return 4;
    EVP_MD_free(md);
    g_checkAtExit = true;
    std::exit(0);
}

const bool g_registered =
    ce::testing::RegisterChildJob("openssl-while-exiting", UseOpenSslWhileExiting);

TEST(OpenSslLifetime, StaysUsableWhileTheProcessExits) {
    ce::testing::ChildProcess child("openssl-while-exiting");
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace
