// Key exchanges with Debian's sshd, configured to offer the fixed groups,
// both group-exchange methods, RSA and DSA host keys, the CBC ciphers and the
// older MACs: each connection completes the exchange, shows the host key's
// fingerprint as ssh-keygen does, and proves both directions' keys with the
// service request and its acceptance (sshd takes no re-exchange before a
// login: it answers UNIMPLEMENTED).
#include "tools/sshdrv/tests/kex_testing.h"

namespace {

using namespace sshdrv_testing;

TEST_F(KexTest, SshdTableEachExchangeWithWorkingKeysBothWays) {
    struct Row {
        const char* kex;
        const char* hostkey;
        const char* cipher;
        const char* mac;
        const char* cipher_line; // the client's display name
        const char* group_line;
    } rows[] = {
        {"diffie-hellman-group-exchange-sha256", "rsa", "aes256-ctr", "hmac-sha1", "AES-256 SDCTR",
         "Doing Diffie-Hellman group exchange"},
        {"diffie-hellman-group-exchange-sha1", "dsa", "aes128-cbc", "hmac-sha1-96", "AES-128 CBC",
         "Doing Diffie-Hellman group exchange"},
        {"diffie-hellman-group14-sha1", "rsa", "3des-cbc", "hmac-md5", "triple-DES CBC",
         "Using Diffie-Hellman with standard group \"group14\""},
        {"diffie-hellman-group1-sha1", "dsa", "aes192-ctr", "hmac-sha1", "AES-192 SDCTR",
         "Using Diffie-Hellman with standard group \"group1\""},
        {"diffie-hellman-group14-sha1", "dsa", "aes256-cbc", "hmac-md5", "AES-256 CBC",
         "Using Diffie-Hellman with standard group \"group14\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.kex) + " " + r.hostkey + " " + r.cipher + " " + r.mac);
        const char* alg = std::string(r.hostkey) == "rsa" ? "ssh-rsa" : "ssh-dss";
        Child sshd;
        int port = StartSshd(
            sshd, {std::string("KexAlgorithms ") + r.kex, std::string("HostKeyAlgorithms ") + alg,
                   std::string("Ciphers ") + r.cipher, std::string("MACs ") + r.mac});
        Trust(r.hostkey, port);
        std::string out;
        EXPECT_EQ(Drive({"-service-request", "-P", std::to_string(port), "127.0.0.1"}, &out), 0)
            << out;
        EXPECT_TRUE(Has(out, r.group_line)) << out;
        EXPECT_TRUE(Has(out, "Host key fingerprint is:\n" + std::string(alg) + " ")) << out;
        EXPECT_TRUE(Has(out, Md5Fingerprint(r.hostkey))) << out;
        EXPECT_TRUE(
            Has(out, std::string("Initialised ") + r.cipher_line + " client->server encryption"))
            << out;
        EXPECT_TRUE(
            Has(out, std::string("Initialised ") + r.cipher_line + " server->client encryption"))
            << out;
        EXPECT_TRUE(Has(out, "Service accepted by the server")) << out;
        std::string done = std::string(": ") + r.kex + ", host key " + alg + ", ciphers " +
                           r.cipher + "/" + r.cipher + ", MACs " + r.mac + "/" + r.mac +
                           ", compression none/none";
        EXPECT_TRUE(Has(out, "Key exchange 1 done" + done)) << out;
        EXPECT_TRUE(Eventually([&] {
            return Has(Read(dir_ / "sshd.log"), "Session ended by the client");
        })) << Read(dir_ / "sshd.log");
    }
}

} // namespace
