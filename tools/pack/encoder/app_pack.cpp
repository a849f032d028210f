/*
 * Converts a VELTRA01 application to the short packed form and gets the packed stream back out of
 * such a file. pack_app_short checks the input, packs everything after its first two bytes with
 * method 0x89, and has short_file replace the stream's header with a shorter one. Functions that
 * return a string give the reason for a failure, or an empty string on success.
 */
#include "pack/encoder/app_pack.h"

#include "loader/short_packed_form.h"
#include "pack/encoder/packed_writer.h"
#include "packed/packed.h"
#include "packed/packed_header.h"

namespace {

// The length field: a big-endian value of 7, 14, 21 or 28 bits whose first byte says how many
// bytes follow by its leading one bits.
void write_length_field(std::vector<uint8_t>& out, uint32_t value) {
    if (value < (1u << 7)) {
        out.push_back(static_cast<uint8_t>(value));
    } else if (value < (1u << 14)) {
        // The shift binds tighter than the OR. 300 is 0x12C and becomes 0x81 0x2C.
        out.push_back(static_cast<uint8_t>(0x80 | value >> 8));
        out.push_back(static_cast<uint8_t>(value));
    } else if (value < (1u << 21)) {
        out.push_back(static_cast<uint8_t>(0xC0 | value >> 16));
        out.push_back(static_cast<uint8_t>(value >> 8));
        out.push_back(static_cast<uint8_t>(value));
    } else {
        // Needs a value below 1 << 28; higher bits would run into the marker bits.
        out.push_back(static_cast<uint8_t>(0xE0 | value >> 24));
        out.push_back(static_cast<uint8_t>(value >> 16));
        out.push_back(static_cast<uint8_t>(value >> 8));
        out.push_back(static_cast<uint8_t>(value));
    }
}

// The short packed file around a short-form method 0x89 stream of `size` bytes.
std::vector<uint8_t> short_file(const std::vector<uint8_t>& stream, uint32_t size) {
    // Steps over the size field, whose last byte is the first one with its low bit set.
    size_t at = packed_format::header_size;
    while ((stream[at] & 1) == 0) ++at;  // the unpacked-size field
    ++at;
    uint8_t selector = 0;
    // Selector 0 means that no listed property byte matched, and the byte then stays in the
    // stream.
    for (uint8_t s = 1; s < 4; ++s) {
        if (stream[at] == short_form_property[s]) selector = s;
    }
    if (selector != 0) ++at;  // start-up supplies this byte
    std::vector<uint8_t> file = {v01_format::magic[0], v01_format::magic[1],
                                 v01_format::short_packed_mark,
                                 static_cast<uint8_t>(short_form_selector_tag | selector)};
    write_length_field(file, size - short_form_length_bias);
    file.insert(file.end(), stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
    return file;
}

}  // namespace

std::string check_plain_app(const uint8_t* data, size_t size) {
    if (unpacked_size(data, size) >= 1) return "already packed";
    if (!v01_format::is_container(data, size)) return "not a VELTRA01 application";
    if (v01_format::is_short_packed(data, size)) return "already in the short packed form";
    if (size > v01_format::max_file_size)
        return "application larger than the host loads (" V01_MAX_FILE_SIZE_TEXT " bytes)";
    return {};
}

std::string pack_app_short(const uint8_t* app, size_t size, method89_options opt,
                           bool choose_properties, std::vector<uint8_t>& out) {
    std::string why = check_plain_app(app, size);
    if (!why.empty()) return why;
    // The length field holds the unpacked length less 4.
    if (size < 2 + 4) return "application too small for the short packed form";
    // The two bytes left out are the magic, which short_file writes itself.
    const uint32_t body = static_cast<uint32_t>(size - 2);
    opt.short_form = true;
    opt.window_exponent = -1;

    // The second try sets lc, lp and pb to 0 and is made only when the caller leaves the choice
    // open. The smaller file wins, and a tie keeps the first.
    method89_options tries[2] = {opt, opt};
    tries[1].lc = tries[1].lp = tries[1].pb = 0;
    out.clear();
    for (int i = 0; i < (choose_properties ? 2 : 1); ++i) {
        if (const char* bad = method89_check_options(tries[i], body)) return bad;
        std::vector<uint8_t> stream = pack_method89(app + 2, body, tries[i]);
        if (stream.empty()) return "method 0x89 encoder failed";
        std::vector<uint8_t> file = short_file(stream, body);
        if (out.empty() || file.size() < out.size()) out.swap(file);
    }
    if (out.size() > v01_format::max_file_size) {
        // Cleared so that a failure does not hand back the oversized file.
        out.clear();
        return "short packed application larger than the host loads";
    }
    return {};
}

bool app_short_stream(const uint8_t* file, size_t size, std::vector<uint8_t>& stream,
                      uint32_t& unpacked) {
    if (!v01_format::is_short_packed(file, size)) return false;
    return rebuild_short_form_stream(file, size, stream, unpacked) == short_form_status::ok;
}
