// The variable store, the expansion of references, the value functions of
// set, and the output queue's switches.
#include "ce/testing/fresh_device.h"
#include "platform/testing/log_capture.h"
#include "script/interpreter/cmd_env.h"
#include "script/interpreter/cmd_output.h"
#include "script/interpreter/string_functions.h"

#include <gtest/gtest.h>

namespace {

TEST(CmdEnv, NamesAreExactAndTheIndexIsInNameOrder) {
    CCmdEnv env;
    env.SetVar(u"a", u"1");
    env.SetVar(u"A", u"2");
    env.SetVar(u"A ", u" 1");
    ASSERT_EQ(env.Sorted().size(), 3u);
    EXPECT_EQ(env.Sorted()[0]->name, u"A");
    EXPECT_EQ(env.Sorted()[1]->name, u"A ");
    EXPECT_EQ(env.Sorted()[2]->name, u"a");
    env.SetVar(u"A", u"3");
    EXPECT_EQ(env.FindVar(u"A")->value, u"3");
    EXPECT_EQ(env.Sorted().size(), 3u) << "an existing name is overwritten";
    EXPECT_TRUE(env.Remove(u"A"));
    EXPECT_FALSE(env.Remove(u"A"));
    EXPECT_EQ(env.Sorted().size(), 2u);
}

TEST(CmdEnv, IndirectionOfNamesAndValues) {
    CCmdEnv env;
    env.SetVar(u"P", u"Q");
    env.SetVar(u"%P%", u"x"); // sets Q
    EXPECT_EQ(env.FindVar(u"Q")->value, u"x");
    env.SetVar(u"R", u"%Q%"); // takes Q's value
    EXPECT_EQ(env.FindVar(u"R")->value, u"x");
    env.SetVar(u"S", u"%Undefined%");
    EXPECT_EQ(env.FindVar(u"S")->value, u"%Undefined%");
    std::u16string name = u"%Q%", value;
    EXPECT_TRUE(env.GetVar(name, value));
    EXPECT_EQ(name, u"Q");
    EXPECT_EQ(value, u"x");
    name = u"%%";
    EXPECT_FALSE(env.GetVar(name, value));
}

TEST(CmdEnv, ExpansionStopRules) {
    CCmdEnv env;
    env.SetVar(u"A", u"1");
    env.SetVar(u"B", u"2");
    env.SetVar(u"Self", u"%Self%");
    env.SetVar(u"Tail", u"%Tail%x");
    env.SetVar(u"Ref", u"%A%x");
    env.SetVar(u"Pct", u"5%");
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"x %A% y %A%", u"x 1 y 1"},
        {u"%A%%B%", u"12"},
        {u"%U%%B%", u"%U%%B%"}, // an undefined first name ends it
        {u"%%A%", u"%%A%"},     // "%%" ends it
        {u"100%", u"100%"},
        {u"%Self% and %A%", u"%Self% and %A%"}, // as many '%' come back as go
        {u"%a%", u"%a%"},                       // names are exact
        {u"%A%-%A%%A%%", u"1-11%"},             // every occurrence, adjacent ones too
        {u"%Tail% %Tail%", u"%Tail%x %Tail%x"}, // a value put in is not searched again
        {u"%Ref%%A%", u"%A%x%A%"},              // as many '%' after a pass as before it
        {u"%Ref%%Ref%", u"%A%x%A%x"},
        {u"%Pct% %Pct%", u"5% 5%"},
        // The bytes of "%A%" also stand at an odd offset of the first four
        // characters: only the characters are replaced.
        {u"\u2500\u4100\u2500\u2000%A%", u"\u2500\u4100\u2500\u20001"},
    };
    for (const Case& c : cases) {
        std::u16string t = c.in;
        ExpandVars(t, env);
        EXPECT_EQ(t, c.out) << ce::Utf16ToUtf8(c.in);
    }
}

TEST(CmdEnv, AGrowingTextStopsAtTheBound) {
    ce::testing::FreshDevice device;
    platform_testing::LogCapture log;
    CCmdEnv env;
    env.SetVar(u"G", u"%G%%G%");
    std::u16string t = u"%G%";
    ExpandVars(t, env);
    EXPECT_LE(t.size(), 2 * kExpandMaxChars + 8);
    EXPECT_EQ(log.Count("CCmd::ExpandVars: expansion stopped"), 1);
}

TEST(StringFunctions, IpOctetAndSubstring) {
    struct Case {
        std::u16string in, out, message, command;
    } cases[] = {
        {u"ipoctet 10.1.2.3 4", u"3", u"", u""},
        {u"IPOCTET 10.1.2.3 1", u"10", u"", u""},
        {u"ipoctet 10.1.2 1", u"ipoctet 10.1.2 1", u"Bad IP address format.\r\n", u"ipoctet"},
        {u"ipoctet 10.1.2.x 1", u"ipoctet 10.1.2.x 1", u"Bad IP address format.\r\n", u"ipoctet"},
        {u"ipoctet 10.1.2.3 5", u"ipoctet 10.1.2.3 5", u"Bad octet number.\r\n", u"ipoctet"},
        {u"ipoctet 10.1.2.3", u"ipoctet 10.1.2.3", u"", u""},
        {u"ipoctet 10.1.2.3 1 x", u"ipoctet 10.1.2.3 1 x", u"", u""},
        {u"substring hello 2 3", u"ell", u"", u""},
        {u"substring hello -1 2", u"lo", u"", u""},
        {u"substring hello 0", u"hello", u"", u""},
        {u"substring hello 4 99", u"lo", u"", u""},
        {u"substring hello 5 -1", u"o", u"", u""},
        {u"substring hello 9", u"substring hello 9", u"Index out of bounds error.\r\n",
         u"substring"},
        {u"substring hello -7 2", u"substring hello -7 2", u"Index out of bounds error.\r\n",
         u"substring"},
        {u"substring hello 99999999999 1", u"substring hello 99999999999 1",
         u"Index out of bounds error.\r\n", u"substring"},
        {u"substring hello", u"substring hello", u"", u""},
        {u"plain text", u"plain text", u"", u""},
    };
    for (const Case& c : cases) {
        StringFunctionError e;
        EXPECT_EQ(EvalStringFunction(c.in, &e), c.out) << ce::Utf16ToUtf8(c.in);
        EXPECT_EQ(e.message, c.message) << ce::Utf16ToUtf8(c.in);
        EXPECT_EQ(e.command, c.command) << ce::Utf16ToUtf8(c.in);
    }
}

TEST(CmdOutput, SwitchesDecideWhatIsQueued) {
    CCmdOutput out;
    out.m_bErrorText = 0;
    out.Post(kOutText, u"normal");
    out.Post(kOutText, u"error", 0, TRUE);
    out.m_bEchoOff = 1;
    out.Post(kOutEcho, u"echo");
    out.Post(kOutPrompt, u"1:\\");
    out.m_bEchoOff = 0;
    out.m_bAtLine = 1;
    out.Post(kOutEcho, u"echo");
    out.m_bAtLine = 0;
    out.Post(kOutEcho, u"shown");
    out.Post(kOutDelay, u"", 150);
    out.m_bNormalText = 0;
    out.m_bErrorText = 1;
    out.Post(kOutText, u"normal");
    out.Post(kOutText, u"error", 0, TRUE);
    ASSERT_EQ(out.Count(), 4u);
    auto r = out.Pop();
    EXPECT_EQ(r->text, u"normal");
    r = out.Pop();
    EXPECT_EQ(r->type, kOutEcho);
    EXPECT_EQ(r->text, u"shown");
    r = out.Pop();
    EXPECT_EQ(r->type, kOutDelay);
    EXPECT_EQ(r->value, 150u);
    r = out.Pop();
    EXPECT_TRUE(r->error);
    EXPECT_EQ(out.Pop(), nullptr);
    out.Post(kOutClearScreen, u"");
    out.Clear();
    EXPECT_EQ(out.Count(), 0u);
}

} // namespace
