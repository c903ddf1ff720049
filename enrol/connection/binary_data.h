// What message 33 carries, taken apart: the root certificate as hexadecimal
// text, and the agent certificate's two length-prefixed blocks.
#pragma once

#include "comm/wire/message_buffer.h"

#include "ce/ce.h"

#include <cstddef>
#include <vector>

// The header's error byte of a message 33 sent back unapplied: its private
// key came over a connection without TLS.
constexpr BYTE kBinaryDataRefusedInClear = 1;

// Digits of either case, two per byte; an odd last digit is a byte's high
// half. False at any other character.
bool DecodeRootCertText(const WCHAR* text, size_t length, std::vector<BYTE>& der);

// Two blocks of a big-endian 32-bit length and its bytes; false when a length
// runs past the data or a block is empty.
bool SplitAgentCertificateBlocks(const MB& data, MB& certificate, MB& key);
