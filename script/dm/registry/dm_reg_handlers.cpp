// The registry handlers: listings (80, 81), one value (83), changes (82),
// .reg export and import (84, 85) and the registry search (86).
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/scoped_handle.h"
#include "script/dm/dm_async.h"
#include "script/dm/dm_call.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm/registry/reg_access.h"
#include "script/dm/registry/regx.h"
#include "script/dm_client/dm_payload.h"

namespace {

// A value's data as DM 82 carries them: a DWORD for type 4, a blob else.
// False when the payload ends before them.
bool ReadSetData(DMArgs& args, DWORD type, std::string& data) {
    if (type == REG_DWORD) {
        DWORD v = args.U32();
        data.assign(reinterpret_cast<const char*>(&v), 4);
    } else {
        data = args.Blob();
    }
    return !args.Short();
}

DWORD WriteValue(HKEY key, const std::u16string& name, DWORD type, const std::string& data) {
    return DWORD(RegSetValueEx(key, name.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size())));
}

} // namespace

BOOL DMRegEnumKeys(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        std::u16string path = DMArgs(c.payload).String();
        MB out;
        c.status = DM::RegEnumKeys(c.dos, path, out, false);
        c.payload.Empty();
        c.payload.AppendMB(out);
    });
}

BOOL DMRegGetValuesByPath(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        std::u16string path = DMArgs(c.payload).String();
        MB out;
        c.status = DM::RegGetValuesByPath(c.dos, path, out, false);
        c.payload.Empty();
        c.payload.AppendMB(out);
    });
}

BOOL DMRegSet(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string path = args.String();
        BYTE operation = args.Byte();
        std::u16string name = args.String();
        DWORD type = 0;
        std::string data;
        bool complete = !args.Short();
        if (operation == 0 || operation == 1) {
            type = args.U32();
            complete = complete && ReadSetData(args, type, data);
        }
        c.payload.Empty();
        if (!complete) {
            c.status = ERROR_INVALID_PARAMETER;
            return;
        }
        HKEY root = nullptr;
        std::u16string subkey;
        HKEY key = DM::OpenRegKey(c.dos, path, &root, &subkey, KEY_ALL_ACCESS);
        if (!key) return;
        ScopedRegKey close(key);
        if (!DM::IsRegWriteAllowed(root, subkey, name, operation)) {
            LogError(u"DM::RegSet: Restricted key: HKLM\\%s", subkey.c_str());
            c.status = ERROR_ACCESS_DENIED;
            return;
        }
        switch (operation) {
        case 0:
            if (RegQueryValueEx(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS) {
                c.status = ERROR_ALREADY_EXISTS;
                return;
            }
            c.status = WriteValue(key, name, type, data);
            return;
        case 1: {
            LONG err = RegDeleteValue(key, name.c_str());
            if (err != ERROR_SUCCESS) {
                c.status = DWORD(err);
                LogError(u"DM::RegSet:Error %d deleting value %s\\%s", err, path.c_str(),
                         name.c_str());
                return;
            }
            c.status = WriteValue(key, name, type, data);
            return;
        }
        case 2:
            c.status = DWORD(RegDeleteValue(key, name.c_str()));
            return;
        case 3: {
            HKEY sub = nullptr;
            if (RegOpenKeyEx(key, name.c_str(), 0, KEY_ALL_ACCESS, &sub) == ERROR_SUCCESS) {
                RegCloseKey(sub);
                c.status = ERROR_ALREADY_EXISTS;
                return;
            }
            LONG err = RegCreateKeyEx(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &sub, nullptr);
            if (err == ERROR_SUCCESS) RegCloseKey(sub);
            c.status = DWORD(err);
            return;
        }
        case 4:
            c.status = DWORD(RegDeleteKey(key, name.c_str()));
            return;
        default:
            return;
        }
    });
}

BOOL DMRegGetValue(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string path = args.String();
        std::u16string name = args.String();
        c.payload.Empty();
        HKEY key = DM::OpenRegKey(c.dos, path, nullptr, nullptr, KEY_ALL_ACCESS);
        if (!key) return;
        ScopedRegKey close(key);
        DWORD type = 0, size = 0;
        LONG err = RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (err != ERROR_SUCCESS) {
            c.status = DWORD(err);
            if (err != ERROR_FILE_NOT_FOUND)
                LogError(u"RegGetValue: RegQueryValueEx(%s\\%s) error %d", path.c_str(),
                         name.c_str(), err);
            return;
        }
        PushU32(c.payload, type);
        std::string data(size, '\0');
        if (size) {
            err = RegQueryValueEx(key, name.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
            if (err != ERROR_SUCCESS) c.status = DWORD(err);
            data.resize(size);
            if (type == REG_MULTI_SZ) FixRegMultiSzTerminator(data);
            if (type == REG_SZ) FixRegSzTerminator(data);
        }
        c.payload.PushBlob(data.data(), int(data.size()));
    });
}

BOOL DMRegExport(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string path = args.String();
        std::u16string file = args.String();
        BYTE append = args.Byte();
        BYTE unicode = args.Byte();
        std::u16string newRoot = args.String();
        c.payload.Empty();
        while (!path.empty() && path.back() == u'\\')
            path.pop_back();
        if (!ParseRegRootKey(path, nullptr)) {
            c.status = ERROR_INVALID_PARAMETER;
            return;
        }
        DM::RegGetOrigKeyName(c.dos, path);
        if (!newRoot.empty()) {
            HKEY root = nullptr;
            std::u16string subkey;
            HKEY existing = nullptr;
            if ((root = ParseRegRootKey(newRoot, &subkey)) &&
                RegOpenKeyEx(root, subkey.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
                RegCloseKey(existing);
                LogError(u"DM::RegExport:Key %s already exists", newRoot.c_str());
                c.status = ERROR_ALREADY_EXISTS;
                return;
            }
            DM::RegGetOrigKeyName(c.dos, newRoot);
        } else {
            newRoot = path;
        }
        ScopedHandle handle;
        if (append) {
            handle.Reset(OpenFileForIO(file.c_str(), TRUE, OPEN_EXISTING));
            if (handle) SetFilePointer(handle.Get(), 0, nullptr, FILE_END);
        } else {
            handle.Reset(WFIO::CreatehFile(file.c_str(), unicode));
        }
        if (!handle) {
            c.status = DMLastError();
            return;
        }
        RegX regx(&c.dos);
        regx.m_bUnicode = unicode ? 1 : 0;
        regx.m_hFile = handle.Get();
        if (!regx.Export(path, !append, newRoot)) c.status = DMLastError();
    });
}

BOOL DMRegImport(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        std::u16string file = DMArgs(c.payload).String();
        c.payload.Empty();
        RegX regx(&c.dos);
        SetLastError(ERROR_SUCCESS);
        if (!regx.Import(file.c_str())) c.status = DMLastError();
    });
}

void DMRegSearch(DMJob& job) {
    MB& payload = job.payload;
    DMArgs args(payload);
    std::u16string root = args.String(), startKey = args.String(), startValue = args.String(),
                   text = args.String();
    BYTE inKeys = args.Byte(), inValues = args.Byte(), inData = args.Byte(),
         wholeWords = args.Byte();
    payload.Empty();
    RegX regx(&job.dos);
    regx.SetSearch(startKey.c_str(), startValue.c_str(), text.c_str(), inKeys, inValues, inData,
                   wholeWords);
    regx.Export(root, TRUE, root);
    PushU32(payload, regx.m_bFound ? 1 : 0);
    if (regx.m_bFound) {
        PushDMString(payload, regx.m_strFoundKey);
        if (!regx.m_strFoundValue.empty()) PushDMString(payload, regx.m_strFoundValue);
    }
}
