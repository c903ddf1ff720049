// The SFTP version 3 protocol layer: request packets, reply reading, the
// table of outstanding requests, status texts and the pipelined transfers.
#pragma once

#include "ssh/base/counted_tree.h"

#include <cstdint>

enum {
    SSH_FXP_INIT = 1,
    SSH_FXP_VERSION = 2,
    SSH_FXP_OPEN = 3,
    SSH_FXP_CLOSE = 4,
    SSH_FXP_READ = 5,
    SSH_FXP_WRITE = 6,
    SSH_FXP_FSTAT = 8,
    SSH_FXP_SETSTAT = 9,
    SSH_FXP_OPENDIR = 11,
    SSH_FXP_READDIR = 12,
    SSH_FXP_REMOVE = 13,
    SSH_FXP_MKDIR = 14,
    SSH_FXP_RMDIR = 15,
    SSH_FXP_REALPATH = 16,
    SSH_FXP_STAT = 17,
    SSH_FXP_RENAME = 18,
    SSH_FXP_STATUS = 101,
    SSH_FXP_HANDLE = 102,
    SSH_FXP_DATA = 103,
    SSH_FXP_NAME = 104,
    SSH_FXP_ATTRS = 105,
};

enum { SSH_FX_OK = 0, SSH_FX_EOF = 1 };

enum {
    SSH_FILEXFER_ATTR_SIZE = 0x1,
    SSH_FILEXFER_ATTR_UIDGID = 0x2,
    SSH_FILEXFER_ATTR_PERMISSIONS = 0x4,
    SSH_FILEXFER_ATTR_ACMODTIME = 0x8,
    SSH_FILEXFER_ATTR_EXTENDED = 0x80000000u,
};

enum {
    SSH_FXF_READ = 0x1,
    SSH_FXF_WRITE = 0x2,
    SSH_FXF_CREAT = 0x8,
    SSH_FXF_TRUNC = 0x10,
};

// The longest reply the client reads: a DATA reply of 32768 bytes and the
// NAME replies of directory reads are far below it. A longer length can only
// come from a broken stream.
constexpr uint32_t SFTP_MAX_PACKET = 256 * 1024;

struct sftp_pkt {
    char* data;
    int length, maxlen;
    int savedpos; // after the length field of the string being written; read position
    int type;
};

struct sftp_attrs {
    uint32_t flags;
    uint64_t size;
    uint32_t uid, gid, permissions, atime, mtime;
};

struct sftp_handle {
    char* hstring; // with a NUL added
    int hlen;
};

struct fxp_name {
    char* filename;
    char* longname;
    sftp_attrs attrs;
};
struct sftp_names {
    int nnames;
    fxp_name* names;
};

struct sftp_req {
    uint32_t id;
    int registered;
    void* userdata;
};

// Packet building.
sftp_pkt* sftp_pkt_new(int type);
void sftp_pkt_free(sftp_pkt* pkt);
void sftp_pkt_add_byte(sftp_pkt* pkt, unsigned char byte);
void sftp_pkt_add_u32(sftp_pkt* pkt, uint32_t value);
void sftp_pkt_add_u64(sftp_pkt* pkt, uint64_t value);
void sftp_pkt_add_data(sftp_pkt* pkt, const char* data, int len);
// A string: sftp_pkt_add_string_start, then any number of appends.
void sftp_pkt_add_string_start(sftp_pkt* pkt);
void sftp_pkt_add_cstr(sftp_pkt* pkt, const char* text);
void sftp_pkt_add_data_str(sftp_pkt* pkt, const char* data, int len);
void sftp_pkt_add_string(sftp_pkt* pkt, const char* text);
void sftp_pkt_add_attrs(sftp_pkt* pkt, const sftp_attrs& attrs);
// Packet reading: false, and nothing consumed, when the packet is too short.
bool sftp_pkt_get_u32(sftp_pkt* pkt, uint32_t* value);
bool sftp_pkt_get_str(sftp_pkt* pkt, const char** data, int* len);
bool sftp_pkt_get_attrs(sftp_pkt* pkt, sftp_attrs* attrs);
// A received packet over bytes of the wire (type byte first); copies them.
sftp_pkt* sftp_pkt_from_wire(const char* data, int len);
// A received packet of len bytes, its record and bytes in one allocation;
// the caller fills all of them (they are not cleared first).
sftp_pkt* sftp_pkt_received(int len);
// The packet's wire bytes after its length field (for the backends' tests).
const char* sftp_pkt_body(const sftp_pkt* pkt);
int sftp_pkt_body_length(const sftp_pkt* pkt);

// The last failure: its text and the status code (-1 when no server status).
const char* fxp_error();
int fxp_error_type();
void fxp_set_error(const char* text, int type);

// Sending and receiving over the session.
void sftp_send(sftp_pkt* pkt);
sftp_pkt* sftp_recv();
// True when the last sftp_recv refused the stream and recorded why.
bool sftp_recv_refused();

// Outstanding requests.
counted_tree* sftp_requests();
sftp_req* sftp_req_alloc();
void sftp_req_free(sftp_req* req);
// Removes and frees every outstanding request.
void sftp_requests_clear();
sftp_req* sftp_find_request(sftp_pkt* pkt);
// Registers the request, reads one reply and matches it: the reply, or none
// (the last error says why; the request then stays outstanding).
sftp_pkt* sftp_wait_for_reply(sftp_req* req);

// 1 for OK, 0 for end of file, -1 otherwise; sets the last error.
int sftp_got_status(sftp_pkt* pkt);

// Request senders.
sftp_req* sftp_realpath_send(const char* path);
sftp_req* sftp_open_send(const char* path, int type);
sftp_req* sftp_opendir_send(const char* path);
// Also frees the handle.
sftp_req* sftp_close_send(sftp_handle* handle);
sftp_req* sftp_stat_send(const char* path);
sftp_req* sftp_fstat_send(const sftp_handle* handle);
sftp_req* sftp_setstat_send(const char* path, const sftp_attrs& attrs);
sftp_req* sftp_readdir_send(const sftp_handle* handle);
sftp_req* sftp_mkdir_send(const char* path);
sftp_req* sftp_rmdir_send(const char* path);
sftp_req* sftp_remove_send(const char* path);
sftp_req* sftp_rename_send(const char* from, const char* to);
sftp_req* sftp_read_send(const sftp_handle* handle, uint64_t offset, int len);
sftp_req* sftp_write_send(const sftp_handle* handle, uint64_t offset, const char* data, int len);

// Reply readers: each frees the request and the packet (none as the packet
// fails with the last error as it stands).
char* sftp_realpath_recv(sftp_pkt* pkt, sftp_req* req);
sftp_handle* sftp_open_recv(sftp_pkt* pkt, sftp_req* req);
sftp_handle* sftp_opendir_recv(sftp_pkt* pkt, sftp_req* req);
int sftp_status_recv(sftp_pkt* pkt, sftp_req* req);                   // as sftp_got_status
int sftp_attrs_recv(sftp_pkt* pkt, sftp_req* req, sftp_attrs* attrs); // 1 or 0
int sftp_read_recv(sftp_pkt* pkt, sftp_req* req, char* buffer, int len);
sftp_names* sftp_names_recv(sftp_pkt* pkt, sftp_req* req);
void sftp_names_free(sftp_names* names);
void sftp_handle_free(sftp_handle* handle);

// Pipelined transfers of one file.
struct sftp_xfer;
sftp_xfer* sftp_xfer_download_init(sftp_handle* handle, uint64_t offset);
void sftp_xfer_download_queue(sftp_xfer* xfer);
// 1 after a good reply or end of file, -1 after a failure (the last error).
int sftp_xfer_download_got(sftp_xfer* xfer, sftp_pkt* pkt);
// The next completed chunk in offset order: true with its bytes, which stay
// valid until the next call.
bool sftp_xfer_download_data(sftp_xfer* xfer, const char** data, int* len);
sftp_xfer* sftp_xfer_upload_init(sftp_handle* handle, uint64_t offset);
bool sftp_xfer_upload_ready(const sftp_xfer* xfer);
void sftp_xfer_upload_data(sftp_xfer* xfer, const char* data, int len);
// 1 when the WRITE answered OK; 0 or -1 otherwise (the last error).
int sftp_xfer_upload_gotpkt(sftp_xfer* xfer, sftp_pkt* pkt);
void sftp_xfer_set_error(sftp_xfer* xfer);
bool sftp_xfer_done(const sftp_xfer* xfer);
bool sftp_xfer_outstanding(const sftp_xfer* xfer);
// Frees the chunks; requests still awaited are withdrawn.
void sftp_xfer_cleanup(sftp_xfer* xfer);
