// The per-thread data of the DM server: attaching, replacing, and the
// records' life until the clean-up.
#include "ce/testing/fresh_device.h"
#include "platform/testing/log_capture.h"
#include "script/dm/pd.h"
#include "script/stream/entry_points.h"

#include <gtest/gtest.h>

namespace {

TEST(PerThreadData, AttachReplaceAndCleanUp) {
    ce::testing::FreshDevice device;
    platform_testing::LogCapture log;
    PD pd;
    EXPECT_EQ(pd.ThreadGetData(), nullptr);
    EXPECT_TRUE(platform_testing::Logged("ERROR: PD::ThreadGetData: thread data is empty"));

    EXPECT_FALSE(pd.ThreadSetData(1, nullptr, nullptr));
    EXPECT_TRUE(platform_testing::Logged("ERROR: PD::ThreadSetData:invalid flag"));

    log.Clear();
    PP session;
    CRCSessionNotifier notifier(0);
    ASSERT_TRUE(pd.ThreadSetData(kDMScriptServer, &session, &notifier));
    PDRecord* script = pd.ThreadGetData();
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->mode, 1u);
    EXPECT_EQ(script->session, &session);
    EXPECT_EQ(notifier.m_dwScriptServer, kDMScriptServer);
    // The record's CDOSMgr as a new record builds it.
    EXPECT_EQ(script->dos.m_dwLastStatus, 0u);
    EXPECT_EQ(script->dos.m_bAsync, 1);
    EXPECT_NE(script->dos.m_hCancel, nullptr);
    ASSERT_TRUE(pd.ThreadSetData(kDMScriptServer, nullptr, nullptr));
    EXPECT_EQ(pd.ThreadGetData(), script) << "the same record, the session kept";
    EXPECT_EQ(script->session, &session);
    EXPECT_TRUE(log.Lines().empty()) << platform_testing::AllLogged();

    ASSERT_TRUE(pd.ThreadSetData(0, nullptr, nullptr));
    EXPECT_TRUE(platform_testing::Logged("ERROR: PD: ThreadSetData replaced existing data."));
    PDRecord* plain = pd.ThreadGetData();
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain, script);
    EXPECT_EQ(plain->mode, 0u);

    pd.ThreadRemove();
    EXPECT_EQ(pd.ThreadGetData(), nullptr);
    ASSERT_TRUE(pd.ThreadSetData(kDMScriptServer, nullptr, nullptr));
    EXPECT_EQ(pd.ThreadGetData(), script) << "records live until the clean-up";
    pd.Cleanup();
    EXPECT_EQ(pd.ThreadGetData(), nullptr);
}

} // namespace
