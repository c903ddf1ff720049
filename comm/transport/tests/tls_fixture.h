// Test fixture for the TLS road: a fresh device with "TLS" on, the test PKI,
// and helpers to name the root, fill the system stores and read the log.
#pragma once

#include "comm/transport/secure_channel.h"
#include "comm/transport/tests/loopback_peer.h"
#include "platform/testing/log_capture.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/test_pki.h"
#include "ce/testing/tls_peer.h"
#include "platform/app_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace comm_test {

class TlsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::log_capture::Clear();
        ASSERT_TRUE(RegWriteAppString(u"TLS", u"1"));
    }
    // "RootCA" names a copy of the PKI's certificate name.der on the device.
    void UseRoot(const std::string& name) {
        std::filesystem::copy_file(pki_.Path(name + ".der"), device_.Fs() / "rootca.der",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(RegWriteAppString(u"RootCA", u"\\rootca.der"));
    }
    void TrustInSystemStore(const std::string& name) {
        std::vector<std::uint8_t> der = pki_.Der(name);
        ASSERT_TRUE(CWinCertStore::InstallCertToStore(der.data(), DWORD(der.size()), u"ROOT",
                                                      CERT_SYSTEM_STORE_CURRENT_USER));
    }
    void AgentCertificateInMy() {
        std::vector<std::uint8_t> pfx = pki_.Read("client.pfx");
        ASSERT_EQ(CWinCertStore::ImportPfxToStore(u"MY", CERT_SYSTEM_STORE_CURRENT_USER, pfx.data(),
                                                  DWORD(pfx.size()), nullptr, 1),
                  S_OK);
    }
    std::vector<std::string> Server(const std::string& cert, std::vector<std::string> extra = {}) {
        // The server sends its certificate alone (a partial chain) unless
        // the test adds "-cert_chain".
        std::vector<std::string> a = {"-cert",         cert + ".pem", "-key",   cert + ".key",
                                      "-verifyCAfile", "root.pem",    "-tls1_2"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    static std::u16string Address(int port) {
        std::u16string a = u"127.0.0.1:";
        for (char c : std::to_string(port))
            a.push_back(static_cast<char16_t>(c));
        return a;
    }
    // Reads until text has arrived, or a read fails.
    static HRESULT ReadUntil(SC& sc, std::string& got, const std::string& text) {
        while (got.find(text) == std::string::npos) {
            char buf[4096];
            ULONG n = 0;
            HRESULT hr = sc.Read(buf, 1, &n);
            got.append(buf, n);
            if (hr != S_OK) return hr;
            ULONG more = 0;
            if (sc.m_leftover.Unread() > 0) {
                hr = sc.Read(buf, std::min<ULONG>(sizeof buf, sc.m_leftover.Unread()), &more);
                got.append(buf, more);
                if (hr != S_OK) return hr;
            }
        }
        return S_OK;
    }

    ce::testing::FreshDevice device_;
    ce::testing::TestPki pki_;
};

} // namespace comm_test
