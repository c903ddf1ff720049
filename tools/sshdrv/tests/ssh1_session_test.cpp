// SSH-1 sessions of the driver against the scripted SSH-1 server: commands
// and the shell, terminal, compression and the fatal paths of the login.
#include "tools/sshdrv/tests/ssh1_testing.h"

namespace {

using namespace sshdrv_testing;

class Ssh1Session : public Ssh1Test {};

TEST_F(Ssh1Session, CommandOutputAndExitStatus) {
    SessionRun r = Run({"--password", "pw", "--exec", "hello=out\\n:err\\n:3"},
                       {"-l", "someone", "-pw", "pw", "-T"}, {"hello"});
    EXPECT_EQ(r.out, "out\n") << r.log;
    EXPECT_EQ(r.err, "err\n") << r.log;
    EXPECT_EQ(r.code, 3) << r.log;
    EXPECT_TRUE(Has(r.log, "Server sent command exit status 3")) << r.log;
    EXPECT_EQ(Events("exit-confirmation"), 1) << peer_log_ << r.log;
    EXPECT_EQ(peer_code_, 0) << peer_log_;
}

} // namespace
