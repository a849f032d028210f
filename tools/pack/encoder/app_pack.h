// Packed forms of a whole VELTRA01 application: a packed file (the application as packed data),
// and the short packed form (56 01 70, a selector byte, a length field and the rest of a method
// 0x89 stream), both as the host's start-up reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/v01_container.h"
#include "pack/encoder/method89_encoder.h"

// Why `data` cannot be packed as an application, or an empty string when it can: it must be a
// plain application (neither packed nor in the short form) that the host reads whole.
std::string check_plain_app(const uint8_t* data, size_t size);

// Packs the plain application `app` into the short packed form with the method 0x89 options
// `opt` (short_form is set here). When `choose_properties` is set, the literal and position
// bits are also tried at 0, which a selector byte can stand for, and the smaller file is kept.
// Returns an empty string and the file in `out`, or the reason it cannot be done.
std::string pack_app_short(const uint8_t* app, size_t size, method89_options opt,
                           bool choose_properties, std::vector<uint8_t>& out);

// Rebuilds the full method 0x89 stream of a short packed application as start-up does (header,
// five-byte size, selector byte, the rest). Returns false, leaving `stream` empty, for a
// malformed file. `unpacked` receives the size of the unpacked part behind bytes 56 01.
bool app_short_stream(const uint8_t* file, size_t size, std::vector<uint8_t>& stream,
                      uint32_t& unpacked);
