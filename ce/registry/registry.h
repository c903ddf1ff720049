// The registry: HKLM, HKCU, HKCR and HKU in one SQLite database of the device
// root, shared by every process of the device.
#pragma once

#include "ce/runtime/types.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u

#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                    REGSAM access, LPSECURITY_ATTRIBUTES security, HKEY* result,
                    LPDWORD disposition);
LONG RegCloseKey(HKEY key);
LONG RegFlushKey(HKEY key);
LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD dataBytes);
LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD dataBytes);
LONG RegDeleteValue(HKEY key, LPCWSTR valueName);
LONG RegDeleteKey(HKEY key, LPCWSTR subKey);
LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                  LPWSTR keyClass, LPDWORD classChars, LPFILETIME lastWrite);
LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                  LPDWORD type, LPBYTE data, LPDWORD dataBytes);
LONG RegQueryInfoKey(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved,
                     LPDWORD subKeys, LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values,
                     LPDWORD maxValueNameChars, LPDWORD maxValueBytes,
                     LPDWORD securityDescriptorBytes, LPFILETIME lastWrite);

// Stand-in calls: a batch of the calling thread's registry writes. Outside a
// batch each write is durable when its call returns. From CeRegBeginBatch to
// the matching CeRegEndBatch the thread's registry calls share one
// transaction: other processes see none of its writes until the outermost
// CeRegEndBatch commits them all, and other threads of this process wait for
// it. A call that fails inside the batch changes nothing; CeRegEndBatch
// reports a commit that fails (and then keeps none of the batch's writes).
LONG CeRegBeginBatch();
LONG CeRegEndBatch();

// Stand-in call: every value of every subkey of key, one level down, read in
// one transaction, so a mirror of many small keys is compared in one pass
// instead of an open and a query per key. Subkeys come in RegEnumKeyEx's
// order, each one's values in RegEnumValue's; a subkey without values is not
// visited. visit gets the subkey's name and the value's name with their
// lengths in characters (the texts are not NUL-terminated), the type and the
// data; it may not call the registry, and ends the walk by returning FALSE.
// ERROR_SUCCESS when every value was visited or visit ended the walk.
typedef BOOL (*CeRegSubKeyValueVisit)(void* context, LPCWSTR subKey, DWORD subKeyChars,
                                      LPCWSTR valueName, DWORD valueNameChars, DWORD type,
                                      const BYTE* data, DWORD dataBytes);
LONG CeRegEnumSubKeyValues(HKEY key, CeRegSubKeyValueVisit visit, void* context);
// The same values in an order of the store's choosing (a subkey's values
// need not come together): a caller that looks them up by name is handed
// each as it is read, with no copy held back to be sorted.
LONG CeRegEnumSubKeyValuesAnyOrder(HKEY key, CeRegSubKeyValueVisit visit, void* context);
