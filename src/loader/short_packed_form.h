// The short packed form of an application file: 56 01 70, a selector byte (high nibble 1, low
// nibble 0 to 3), a length field, then a method 0x89 stream without its header, its size field
// and, for selectors 1 to 3, its first property byte. Start-up rebuilds the whole stream from it;
// the packer writes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The first property byte that selectors 1 to 3 stand for (selector 0 keeps it in the file).
constexpr uint8_t short_form_property[4] = {0, 0x15, 0x19, 0x21};

// The selector byte's high nibble; its low nibble is the selector.
constexpr uint8_t short_form_selector_tag = 0x10;

// The unpacked length is the length field's value plus this.
constexpr uint32_t short_form_length_bias = 4;

enum class short_form_status { ok, unknown_format, broken_format };

// Rebuilds the whole method 0x89 stream of the short packed file `file` of `size` bytes:
// header, the unpacked length as a five-byte varint, the property byte, the rest of the file.
// `unpacked` receives the unpacked length. A selector or length field the form does not have
// is unknown_format; a file that ends before anything follows the length field is
// broken_format.
short_form_status rebuild_short_form_stream(const uint8_t* file, size_t size,
                                            std::vector<uint8_t>& stream, uint32_t& unpacked);
