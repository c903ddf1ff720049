#include "tools/cedev/reg_dump.h"

#include "ce/ce.h"
#include "ce/registry/paths.h"

#include <algorithm>
#include <vector>

namespace cedev {

namespace {

std::string Failure(const char* what, LONG code) {
    return std::string(what) + " failed with error " + std::to_string(code);
}

// The buffers of a walk start at these sizes and double when an entry needs
// more, so that no count over all of a key's entries comes first.
constexpr size_t kFirstNameChars = 256;
constexpr size_t kFirstDataBytes = 4096;

bool DumpValues(HKEY key, std::string& out, std::string& error) {
    std::u16string name(kFirstNameChars, u'\0');
    std::vector<BYTE> data(kFirstDataBytes);
    for (DWORD i = 0;;) {
        DWORD nameChars = static_cast<DWORD>(name.size());
        DWORD bytes = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG r = RegEnumValue(key, i, name.data(), &nameChars, nullptr, &type, data.data(), &bytes);
        if (r == ERROR_NO_MORE_ITEMS) return true;
        if (r == ERROR_MORE_DATA) {
            // The name or the data did not fit: the same entry again.
            name.resize(name.size() * 2);
            data.resize(std::max<size_t>(data.size(), bytes));
            continue;
        }
        if (r != ERROR_SUCCESS) {
            error = Failure("RegEnumValue", r);
            return false;
        }
        AppendValueLine(out, std::u16string_view(name.data(), nameChars), type, data.data(), bytes);
        out += '\n';
        ++i;
    }
}

// A key's block (its header line and values, then a blank line). A root gets
// a block only when it holds values.
bool DumpBlock(HKEY key, const KeyPath& path, std::string& out, std::string& error) {
    if (path.levels.empty()) {
        DWORD values = 0;
        LONG r = RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                 nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) {
            error = Failure("RegQueryInfoKey", r);
            return false;
        }
        if (values == 0) return true;
    }
    out += '[';
    AppendKeyPath(out, path);
    out += "]\n";
    if (!DumpValues(key, out, error)) return false;
    out += '\n';
    return true;
}

// The key's block, then its subkeys' in depth-first order. The walk keeps
// its own stack of open keys, so a registry of any depth is dumped.
bool DumpTree(HKEY top, KeyPath& path, std::string& out, std::string& error) {
    struct Level {
        HKEY key;
        DWORD next; // the index of the next subkey to visit
    };
    std::vector<Level> stack{{top, 0}};
    size_t base = path.levels.size();
    auto unwind = [&] {
        for (size_t i = 1; i < stack.size(); ++i)
            RegCloseKey(stack[i].key);
        path.levels.resize(base);
        return false;
    };
    if (!DumpBlock(top, path, out, error)) return unwind();
    std::u16string name(kFirstNameChars, u'\0');
    while (!stack.empty()) {
        Level& level = stack.back();
        DWORD chars = static_cast<DWORD>(name.size());
        LONG r = RegEnumKeyEx(level.key, level.next, name.data(), &chars, nullptr, nullptr, nullptr,
                              nullptr);
        if (r == ERROR_MORE_DATA) {
            name.resize(name.size() * 2);
            continue;
        }
        if (r == ERROR_NO_MORE_ITEMS) {
            if (stack.size() > 1) {
                RegCloseKey(level.key);
                path.levels.pop_back();
            }
            stack.pop_back();
            continue;
        }
        if (r != ERROR_SUCCESS) {
            error = Failure("RegEnumKeyEx", r);
            return unwind();
        }
        ++level.next;
        HKEY sub = nullptr;
        std::u16string subName(name.data(), chars);
        r = RegOpenKeyEx(level.key, subName.c_str(), 0, KEY_READ, &sub);
        if (r != ERROR_SUCCESS) {
            error = Failure("RegOpenKeyEx", r);
            return unwind();
        }
        stack.push_back({sub, 0});
        path.levels.push_back(std::move(subName));
        if (!DumpBlock(sub, path, out, error)) return unwind();
    }
    return true;
}

// The path with each level spelt as stored.
bool StoredSpelling(KeyPath& path, std::string& error) {
    HKEY parent = path.root;
    for (std::u16string& level : path.levels) {
        std::u16string want = ce::reg::FoldName(level);
        DWORD maxChars = 0;
        RegQueryInfoKey(parent, nullptr, nullptr, nullptr, nullptr, &maxChars, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr);
        std::u16string name(maxChars + 1, u'\0');
        bool found = false;
        for (DWORD i = 0; !found; ++i) {
            DWORD chars = maxChars + 1;
            if (RegEnumKeyEx(parent, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            if (ce::reg::FoldName(std::u16string_view(name.data(), chars)) == want) {
                level.assign(name.data(), chars);
                found = true;
            }
        }
        HKEY next = nullptr;
        LONG r =
            found ? RegOpenKeyEx(parent, level.c_str(), 0, KEY_READ, &next) : ERROR_FILE_NOT_FOUND;
        if (parent != path.root) RegCloseKey(parent);
        if (r != ERROR_SUCCESS) {
            error = r == ERROR_FILE_NOT_FOUND ? "no key " + FormatKeyPath(path)
                                              : Failure("RegOpenKeyEx", r);
            return false;
        }
        parent = next;
    }
    if (parent != path.root) RegCloseKey(parent);
    return true;
}

} // namespace

bool DumpRegistry(const std::optional<KeyPath>& key, std::string& out, std::string& error) {
    if (!key) {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS}) {
            KeyPath path{root, {}};
            if (!DumpTree(root, path, out, error)) return false;
        }
        return true;
    }
    KeyPath path = *key;
    if (!StoredSpelling(path, error)) return false;
    HKEY k = nullptr;
    LONG r = RegOpenKeyEx(path.root, JoinLevels(path).c_str(), 0, KEY_READ, &k);
    if (r != ERROR_SUCCESS) {
        error = Failure("RegOpenKeyEx", r);
        return false;
    }
    bool ok = DumpTree(k, path, out, error);
    RegCloseKey(k);
    return ok;
}

namespace {

bool ApplyEach(const std::vector<RegOp>& ops, std::string& error) {
    HKEY current = nullptr;
    auto fail = [&](const RegOp& op, const char* what, LONG code) {
        error = "line " + std::to_string(op.line) + ": " + Failure(what, code);
        if (current) RegCloseKey(current);
        return false;
    };
    for (const RegOp& op : ops) {
        LONG r = ERROR_SUCCESS;
        switch (op.kind) {
        case RegOp::OpenKey:
            if (current) RegCloseKey(current);
            current = nullptr;
            r = RegCreateKeyEx(op.key.root, JoinLevels(op.key).c_str(), 0, nullptr, 0,
                               KEY_ALL_ACCESS, nullptr, &current, nullptr);
            if (r != ERROR_SUCCESS) return fail(op, "RegCreateKeyEx", r);
            break;
        case RegOp::DeleteKey:
            r = RegDeleteKey(op.key.root, JoinLevels(op.key).c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return fail(op, "RegDeleteKey", r);
            break;
        case RegOp::SetValue:
            r = RegSetValueEx(current, op.name.c_str(), 0, op.type, op.data.data(),
                              static_cast<DWORD>(op.data.size()));
            if (r != ERROR_SUCCESS) return fail(op, "RegSetValueEx", r);
            break;
        case RegOp::DeleteValue:
            r = RegDeleteValue(current, op.name.c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
                return fail(op, "RegDeleteValue", r);
            break;
        }
    }
    if (current) RegCloseKey(current);
    return true;
}

} // namespace

// One commit for the whole import, made before this returns: the lines
// before a failing one stay, as they would one by one.
bool ApplyRegOps(const std::vector<RegOp>& ops, std::string& error) {
    LONG r = CeRegBeginBatch();
    if (r != ERROR_SUCCESS) {
        error = Failure("CeRegBeginBatch", r);
        return false;
    }
    bool ok = ApplyEach(ops, error);
    r = CeRegEndBatch();
    if (r != ERROR_SUCCESS && ok) {
        error = Failure("CeRegEndBatch", r);
        return false;
    }
    return ok;
}

} // namespace cedev
