// The request packets: each takes a fresh request id and is sent at once.
#include "ssh/sftp/sftp.h"

#include <cstdlib>

namespace {

sftp_pkt* start(int type, sftp_req** req) {
    *req = sftp_req_alloc();
    sftp_pkt* pkt = sftp_pkt_new(type);
    sftp_pkt_add_u32(pkt, (*req)->id);
    return pkt;
}

void add_handle(sftp_pkt* pkt, const sftp_handle* handle) {
    sftp_pkt_add_string_start(pkt);
    sftp_pkt_add_data_str(pkt, handle->hstring, handle->hlen);
}

sftp_req* path_request(int type, const char* path) {
    sftp_req* req;
    sftp_pkt* pkt = start(type, &req);
    sftp_pkt_add_string(pkt, path);
    sftp_send(pkt);
    return req;
}

sftp_req* handle_request(int type, const sftp_handle* handle) {
    sftp_req* req;
    sftp_pkt* pkt = start(type, &req);
    add_handle(pkt, handle);
    sftp_send(pkt);
    return req;
}

} // namespace

sftp_req* sftp_realpath_send(const char* path) {
    return path_request(SSH_FXP_REALPATH, path);
}

sftp_req* sftp_open_send(const char* path, int type) {
    sftp_req* req;
    sftp_pkt* pkt = start(SSH_FXP_OPEN, &req);
    sftp_pkt_add_string(pkt, path);
    sftp_pkt_add_u32(pkt, static_cast<uint32_t>(type));
    sftp_pkt_add_attrs(pkt, sftp_attrs{});
    sftp_send(pkt);
    return req;
}

sftp_req* sftp_opendir_send(const char* path) {
    return path_request(SSH_FXP_OPENDIR, path);
}

sftp_req* sftp_close_send(sftp_handle* handle) {
    sftp_req* req = handle_request(SSH_FXP_CLOSE, handle);
    sftp_handle_free(handle);
    return req;
}

sftp_req* sftp_stat_send(const char* path) {
    return path_request(SSH_FXP_STAT, path);
}

sftp_req* sftp_fstat_send(const sftp_handle* handle) {
    return handle_request(SSH_FXP_FSTAT, handle);
}

sftp_req* sftp_setstat_send(const char* path, const sftp_attrs& attrs) {
    sftp_req* req;
    sftp_pkt* pkt = start(SSH_FXP_SETSTAT, &req);
    sftp_pkt_add_string(pkt, path);
    sftp_pkt_add_attrs(pkt, attrs);
    sftp_send(pkt);
    return req;
}

sftp_req* sftp_readdir_send(const sftp_handle* handle) {
    return handle_request(SSH_FXP_READDIR, handle);
}

sftp_req* sftp_mkdir_send(const char* path) {
    sftp_req* req;
    sftp_pkt* pkt = start(SSH_FXP_MKDIR, &req);
    sftp_pkt_add_string(pkt, path);
    sftp_pkt_add_attrs(pkt, sftp_attrs{});
    sftp_send(pkt);
    return req;
}

sftp_req* sftp_rmdir_send(const char* path) {
    return path_request(SSH_FXP_RMDIR, path);
}

sftp_req* sftp_remove_send(const char* path) {
    return path_request(SSH_FXP_REMOVE, path);
}

sftp_req* sftp_rename_send(const char* from, const char* to) {
    sftp_req* req;
    sftp_pkt* pkt = start(SSH_FXP_RENAME, &req);
    sftp_pkt_add_string(pkt, from);
    sftp_pkt_add_string(pkt, to);
    sftp_send(pkt);
    return req;
}

sftp_req* sftp_read_send(const sftp_handle* handle, uint64_t offset, int len) {
    sftp_req* req;
    sftp_pkt* pkt = start(SSH_FXP_READ, &req);
    add_handle(pkt, handle);
    sftp_pkt_add_u64(pkt, offset);
    sftp_pkt_add_u32(pkt, static_cast<uint32_t>(len));
    sftp_send(pkt);
    return req;
}

sftp_req* sftp_write_send(const sftp_handle* handle, uint64_t offset, const char* data, int len) {
    sftp_req* req;
    sftp_pkt* pkt = start(SSH_FXP_WRITE, &req);
    add_handle(pkt, handle);
    sftp_pkt_add_u64(pkt, offset);
    sftp_pkt_add_string_start(pkt);
    sftp_pkt_add_data_str(pkt, data, len);
    sftp_send(pkt);
    return req;
}
