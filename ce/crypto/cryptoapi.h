// CryptoAPI: providers with key containers kept in the device root, SHA-1
// hashes, keys derived from a hash, and the platform's key blobs.
#pragma once

#include "ce/crypto/crypt32.h"

using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;

#define MS_DEF_PROV_W u"Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_W u"Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV MS_ENHANCED_PROV_W
#define PROV_RSA_FULL 1

#define CRYPT_VERIFYCONTEXT 0xF0000000
#define CRYPT_NEWKEYSET 0x00000008
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_SILENT 0x00000040

#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

#define CALG_MD5 0x00008003
#define CALG_SHA1 0x00008004
#define CALG_SHA 0x00008004
#define CALG_SHA_256 0x0000800c
#define CALG_3DES 0x00006603
#define CALG_RSA_KEYX 0x0000a400
#define CALG_RSA_SIGN 0x00002400

#define PUBLICKEYBLOB 0x6
#define PRIVATEKEYBLOB 0x7
#define CUR_BLOB_VERSION 2

#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

#define NTE_BAD_UID static_cast<HRESULT>(0x80090001)
#define NTE_BAD_HASH static_cast<HRESULT>(0x80090002)
#define NTE_BAD_KEY static_cast<HRESULT>(0x80090003)
#define NTE_BAD_LEN static_cast<HRESULT>(0x80090004)
#define NTE_BAD_DATA static_cast<HRESULT>(0x80090005)
#define NTE_BAD_VER static_cast<HRESULT>(0x80090007)
#define NTE_BAD_ALGID static_cast<HRESULT>(0x80090008)
#define NTE_BAD_FLAGS static_cast<HRESULT>(0x80090009)
#define NTE_BAD_TYPE static_cast<HRESULT>(0x8009000A)
#define NTE_BAD_KEY_STATE static_cast<HRESULT>(0x8009000B)
#define NTE_NO_KEY static_cast<HRESULT>(0x8009000D)
#define NTE_EXISTS static_cast<HRESULT>(0x8009000F)
#define NTE_BAD_KEYSET static_cast<HRESULT>(0x80090016)
#define NTE_PROV_TYPE_NOT_DEF static_cast<HRESULT>(0x80090017)
#define NTE_KEYSET_NOT_DEF static_cast<HRESULT>(0x80090019)

// The blob header that starts every key blob.
struct BLOBHEADER {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
};
struct RSAPUBKEY {
    DWORD magic; // "RSA1" public, "RSA2" private
    DWORD bitlen;
    DWORD pubexp;
};

BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType,
                          DWORD flags);
inline BOOL CryptAcquireContext(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider,
                                DWORD provType, DWORD flags) {
    return CryptAcquireContextW(prov, container, provider, provType, flags);
}
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// 3DES from a SHA-1 hash, expanded to 24 bytes the platform's way; CBC with a
// zero IV and PKCS #5 padding.
BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH baseData, DWORD flags, HCRYPTKEY* key);
// A private-key blob (optionally encrypted with a session key) goes into the
// provider's container under its key kind (exchange or signature).
BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD length, HCRYPTKEY pubKey, DWORD flags,
                    HCRYPTKEY* key);
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
