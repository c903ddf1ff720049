// The cipher descriptors of SSH-2 and SSH-1.
#pragma once

#include "ssh/crypto/descriptors.h"

extern const cipher2_desc ssh_aes256_ctr, ssh_aes256_cbc, ssh_aes256_cbc_alias, ssh_aes192_ctr,
    ssh_aes192_cbc, ssh_aes128_ctr, ssh_aes128_cbc;
extern const cipher2_desc ssh_blowfish_ctr, ssh_blowfish_cbc;
extern const cipher2_desc ssh_3des_ctr, ssh_3des_cbc;
extern const cipher2_desc ssh_des_cbc, ssh_des_cbc_alias;
extern const cipher2_desc ssh_arcfour256, ssh_arcfour128;

// Families in preference order, as the key exchange offers them.
extern const cipher_list ssh2_aes, ssh2_blowfish, ssh2_3des, ssh2_des, ssh2_arcfour;

// SSH-1 cipher type numbers.
enum { SSH1_CIPHER_DES = 2, SSH1_CIPHER_3DES = 3, SSH1_CIPHER_BLOWFISH = 6 };
extern const cipher1_desc ssh1_3des, ssh1_des, ssh1_blowfish;
