// CCmd::ExecuteLine on arbitrary lines (UTF-16LE input) against the script
// server on the stream pair, on a device whose resets the server refuses and
// where every device operation fails: line preparation, unbalanced quotes,
// self-referring variables, if, paths, numbers and the value functions.
#include "ce/ce.h"
#include "ce/testing/clock_scale.h"
#include "platform/testing/fuzz_device.h"
#include "platform/reg.h"
#include "script/interpreter/cmd.h"
#include "script/interpreter/cmd_env.h"
#include "script/dm/remote_control_entry.h"
#include "script/dm/testing/script_host.h"
#include "script/interpreter/pkcmd.h"
#include "script/interpreter/script_host.h"

#include <cstdlib>

namespace {

class FuzzHost : public PkCmd {
  public:
    explicit FuzzHost(EntryPointTable* table) : PkCmd(table) {}
    void OnReset(DWORD, BOOL) override {}
};

struct World {
    EntryPointTable table;
    FuzzHost* host = nullptr;
    CScriptHost scriptHost;
    CCmd cmd;
    World() {
        dm_testing::PlaceResourceLibraries();
        // The host's reset pause and the waits pass quickly.
        ce::testing::SetClockScale("1000");
        // A device type without reset support: reset requests are ignored.
        ce::ProfileSet("Device", "OemInfo", "Juniper Systems");
        ce::ProfileSet("Device", "PlatformType", "Allegro CX");
        CReg key;
        key.Open(u"Platform", KEY_ALL_ACCESS);
        key.SetStringValue(u"Name", u"NEC MobilePro 900");
        key.Close();
        InitEntryPoints(table);
        host = new FuzzHost(&table);
        scriptHost.m_pChannel = host->Session();
        cmd.m_pHost = &scriptHost;
        cmd.m_dwFlags = kCmdScriptMode | kCmdNoInteraction;
        g_CmdEnv.SetVar(u"SELF", u"%SELF%%SELF%");
        g_CmdEnv.SetVar(u"A", u"%B%");
        g_CmdEnv.SetVar(u"B", u"%A%");
    }
};

World& TheWorld() {
    static World* w = new World;
    return *w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    World& w = TheWorld();
    std::u16string line;
    for (size_t i = 0; i + 1 < size; i += 2)
        line.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    DWORD delay = 0;
    std::u16string target;
    w.cmd.m_bStop = 0;
    w.cmd.ExecuteLine(line, &delay, target, 1);
    while (w.cmd.m_output.Pop()) {
    }
    if (w.cmd.m_strCurDir.size() > 4096) std::abort();
    // The variables the lines set stay bounded by the line's own length.
    if (g_CmdEnv.Sorted().size() > 100000) std::abort();
    return 0;
}
