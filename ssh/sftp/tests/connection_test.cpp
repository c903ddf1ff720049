// sftpcli_connect's settings: the host text, a saved session, the saved
// options, and the subsystem with its fallback; a server that is gone.
#include "ssh/sftp/tests/sftp_fixture.h"

#include <cstring>

namespace sftp_test {
namespace {

class ConnectionTest : public SftpTest {
  protected:
    void StartServer() {
        SetServerCommand({"/usr/lib/openssh/sftp-server", "-d", Server().string()});
    }
    ~ConnectionTest() override { sftpcli_clear_saved_options(); }
};

TEST_F(ConnectionTest, HostTextGivesUserHostAndPortAndTheSubsystem) {
    StartServer();
    sftpcli_settings()->x11_forward = 1;
    std::strcpy(sftpcli_settings()->portfwd, "L8080\tx:80");
    ASSERT_EQ(RunWords({"open", "alice@ exa mple.org:99", "2222"}), 1) << AllPrinted();
    const sshcfg& c = LastSettings();
    EXPECT_EQ(LastHost(), "example.org");
    EXPECT_EQ(LastPort(), 2222);
    EXPECT_STREQ(c.username, "alice");
    EXPECT_EQ(c.protocol, PROT_SSH);
    EXPECT_TRUE(c.sshprot == 2 || c.sshprot == 3);
    EXPECT_STREQ(c.remote_cmd, "sftp");
    EXPECT_EQ(c.ssh_subsys, 1);
    EXPECT_EQ(c.nopty, 1);
    EXPECT_EQ(c.x11_forward, 0);
    EXPECT_EQ(c.agentfwd, 0);
    EXPECT_EQ(c.portfwd[0], 0);
    EXPECT_EQ(c.ssh_subsys2, 0);
    ASSERT_NE(c.remote_cmd_ptr2, nullptr);
    EXPECT_STREQ(c.remote_cmd_ptr2,
                 "test -x /usr/lib/sftp-server && exec /usr/lib/sftp-server\n"
                 "test -x /usr/local/lib/sftp-server && exec /usr/local/lib/sftp-server\n"
                 "exec sftp-server");
}

TEST_F(ConnectionTest, SavedSessionAndSavedOptionsApply) {
    HKEY key;
    DWORD disp;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\KestrelWorks\\Vireo\\Sessions\\work", 0,
                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disp),
              0);
    std::u16string host = u"bob@real.host";
    RegSetValueEx(key, u"HostName", 0, REG_SZ, reinterpret_cast<const BYTE*>(host.c_str()),
                  static_cast<DWORD>((host.size() + 1) * 2));
    RegCloseKey(key);
    sftpcli_save_option(0, "-P", "2200");
    sftpcli_save_option(1, "-v", nullptr);
    StartServer();
    ASSERT_EQ(Run("open work"), 1) << AllPrinted();
    EXPECT_EQ(LastHost(), "real.host");
    EXPECT_STREQ(LastSettings().username, "bob");
    EXPECT_EQ(LastPort(), 2200);
    EXPECT_TRUE(ssh_client_flags & FLAG_VERBOSE);
    ssh_client_flags &= ~FLAG_VERBOSE;
}

TEST_F(ConnectionTest, ServerThatIsGoneCannotInitialise) {
    SetServerCommand({"/nonexistent/sftp-server"});
    EXPECT_EQ(Run("open host"), 0);
    EXPECT_TRUE(Printed("Fatal: unable to initialise SFTP: could not connect")) << AllPrinted();
}

} // namespace
} // namespace sftp_test
