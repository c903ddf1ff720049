// Local files of the transfers: device paths opened through the platform's
// file calls, with 64-bit positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct local_file;
// For reading, or for writing: created anew, or opened as it is.
local_file* local_open_read(const std::string& name);
local_file* local_open_write(const std::string& name, bool existing);
void local_close(local_file* f);
// Bytes read (0 at the end), or -1.
int local_read(local_file* f, char* buffer, int len);
// Writes all bytes; false on failure.
bool local_write(local_file* f, const char* data, int len);
uint64_t local_size(local_file* f);
bool local_seek(local_file* f, uint64_t offset);
bool local_seek_end(local_file* f);

bool local_is_dir(const std::string& name);
bool local_exists(const std::string& name);
bool local_make_dir(const std::string& name);
// The names in a local directory (an empty one has none); false when it
// cannot be listed.
bool local_list(const std::string& name, std::vector<std::string>* names);
