#include "ssh/crypto/ciphers.h"

#include "ssh/crypto/aes.h"
#include "ssh/crypto/arcfour.h"
#include "ssh/crypto/blowfish.h"
#include "ssh/crypto/des.h"
#include "ssh/base/memory.h"

void cipher_ctx_free(void* ctx) {
    secret_free(ctx);
}

const cipher2_desc ssh_aes256_ctr = {aes_ctx_new,
                                     cipher_ctx_free,
                                     aes_set_iv,
                                     aes_set_key256,
                                     aes_ssh_ctr,
                                     aes_ssh_ctr,
                                     "aes256-ctr",
                                     16,
                                     256,
                                     0,
                                     "AES-256 SDCTR"};
const cipher2_desc ssh_aes256_cbc = {aes_ctx_new,
                                     cipher_ctx_free,
                                     aes_set_iv,
                                     aes_set_key256,
                                     aes_ssh_cbc_enc,
                                     aes_ssh_cbc_dec,
                                     "aes256-cbc",
                                     16,
                                     256,
                                     SSH_CIPHER_IS_CBC,
                                     "AES-256 CBC"};
const cipher2_desc ssh_aes256_cbc_alias = {aes_ctx_new,
                                           cipher_ctx_free,
                                           aes_set_iv,
                                           aes_set_key256,
                                           aes_ssh_cbc_enc,
                                           aes_ssh_cbc_dec,
                                           "rijndael-cbc@lysator.liu.se",
                                           16,
                                           256,
                                           SSH_CIPHER_IS_CBC,
                                           "AES-256 CBC"};
const cipher2_desc ssh_aes192_ctr = {aes_ctx_new,
                                     cipher_ctx_free,
                                     aes_set_iv,
                                     aes_set_key192,
                                     aes_ssh_ctr,
                                     aes_ssh_ctr,
                                     "aes192-ctr",
                                     16,
                                     192,
                                     0,
                                     "AES-192 SDCTR"};
const cipher2_desc ssh_aes192_cbc = {aes_ctx_new,
                                     cipher_ctx_free,
                                     aes_set_iv,
                                     aes_set_key192,
                                     aes_ssh_cbc_enc,
                                     aes_ssh_cbc_dec,
                                     "aes192-cbc",
                                     16,
                                     192,
                                     SSH_CIPHER_IS_CBC,
                                     "AES-192 CBC"};
const cipher2_desc ssh_aes128_ctr = {aes_ctx_new,
                                     cipher_ctx_free,
                                     aes_set_iv,
                                     aes_set_key128,
                                     aes_ssh_ctr,
                                     aes_ssh_ctr,
                                     "aes128-ctr",
                                     16,
                                     128,
                                     0,
                                     "AES-128 SDCTR"};
const cipher2_desc ssh_aes128_cbc = {aes_ctx_new,
                                     cipher_ctx_free,
                                     aes_set_iv,
                                     aes_set_key128,
                                     aes_ssh_cbc_enc,
                                     aes_ssh_cbc_dec,
                                     "aes128-cbc",
                                     16,
                                     128,
                                     SSH_CIPHER_IS_CBC,
                                     "AES-128 CBC"};

const cipher2_desc ssh_blowfish_ctr = {blowfish2_ctx_new,
                                       cipher_ctx_free,
                                       blowfish_set_iv,
                                       blowfish_set_key256,
                                       blowfish2_ctr,
                                       blowfish2_ctr,
                                       "blowfish-ctr",
                                       8,
                                       256,
                                       0,
                                       "Blowfish-256 SDCTR"};
const cipher2_desc ssh_blowfish_cbc = {blowfish2_ctx_new,
                                       cipher_ctx_free,
                                       blowfish_set_iv,
                                       blowfish_set_key128,
                                       blowfish2_cbc_enc,
                                       blowfish2_cbc_dec,
                                       "blowfish-cbc",
                                       8,
                                       128,
                                       SSH_CIPHER_IS_CBC,
                                       "Blowfish-128 CBC"};

const cipher2_desc ssh_3des_ctr = {
    des3_ctx_new,      cipher_ctx_free, des_set_iv, des3_set_key, des3_ssh2_ctr,
    des3_ssh2_ctr,     "3des-ctr",      8,          168,          0,
    "triple-DES SDCTR"};
const cipher2_desc ssh_3des_cbc = {
    des3_ctx_new,      cipher_ctx_free, des_set_iv, des3_set_key, des3_ssh2_cbc_enc,
    des3_ssh2_cbc_dec, "3des-cbc",      8,          168,          SSH_CIPHER_IS_CBC,
    "triple-DES CBC"};
const cipher2_desc ssh_des_cbc = {
    des_ctx_new,      cipher_ctx_free, des_set_iv, des_set_key, des_ssh_cbc_enc,
    des_ssh2_cbc_dec, "des-cbc",       8,          56,          SSH_CIPHER_IS_CBC,
    "single-DES CBC"};
const cipher2_desc ssh_des_cbc_alias = {
    des_ctx_new,      cipher_ctx_free,   des_set_iv, des_set_key, des_ssh_cbc_enc,
    des_ssh2_cbc_dec, "des-cbc@ssh.com", 8,          56,          SSH_CIPHER_IS_CBC,
    "single-DES CBC"};

const cipher2_desc ssh_arcfour256 = {arcfour_ctx_new,
                                     cipher_ctx_free,
                                     arcfour_ssh_set_iv,
                                     arcfour256_set_key,
                                     arcfour_ssh_crypt,
                                     arcfour_ssh_crypt,
                                     "arcfour256",
                                     1,
                                     256,
                                     0,
                                     "Arcfour-256"};
const cipher2_desc ssh_arcfour128 = {arcfour_ctx_new,
                                     cipher_ctx_free,
                                     arcfour_ssh_set_iv,
                                     arcfour128_set_key,
                                     arcfour_ssh_crypt,
                                     arcfour_ssh_crypt,
                                     "arcfour128",
                                     1,
                                     128,
                                     0,
                                     "Arcfour-128"};

namespace {
const cipher2_desc* const aes_list[] = {&ssh_aes256_ctr, &ssh_aes256_cbc, &ssh_aes256_cbc_alias,
                                        &ssh_aes192_ctr, &ssh_aes192_cbc, &ssh_aes128_ctr,
                                        &ssh_aes128_cbc};
const cipher2_desc* const blowfish_list[] = {&ssh_blowfish_ctr, &ssh_blowfish_cbc};
const cipher2_desc* const des3_list[] = {&ssh_3des_ctr, &ssh_3des_cbc};
const cipher2_desc* const des_list[] = {&ssh_des_cbc, &ssh_des_cbc_alias};
const cipher2_desc* const arcfour_list[] = {&ssh_arcfour256, &ssh_arcfour128};
} // namespace

const cipher_list ssh2_aes = {7, aes_list};
const cipher_list ssh2_blowfish = {2, blowfish_list};
const cipher_list ssh2_3des = {2, des3_list};
const cipher_list ssh2_des = {2, des_list};
const cipher_list ssh2_arcfour = {2, arcfour_list};

const cipher1_desc ssh1_3des = {des3_ssh1_ctx_new,     cipher_ctx_free,   des3_ssh1_sesskey,
                                des3_ssh1_encrypt,     des3_ssh1_decrypt, 8,
                                "triple-DES inner-CBC"};
const cipher1_desc ssh1_des = {des_ssh1_ctx_new, cipher_ctx_free,  des_ssh1_sesskey,
                               des_ssh1_encrypt, des_ssh1_decrypt, 8,
                               "single-DES CBC"};
const cipher1_desc ssh1_blowfish = {blowfish1_ctx_new, cipher_ctx_free,   blowfish1_set_sesskey,
                                    blowfish1_encrypt, blowfish1_decrypt, 8,
                                    "Blowfish-128 CBC"};
