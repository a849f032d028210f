/*
 * Checks the request, writes the header, then parses the input into tokens under the chosen
 * method's prices and codes them.
 */
#include "pack/encoder/lz_encoder.h"

#include "pack/encoder/method83_format.h"
#include "pack/encoder/method85_format.h"
#include "pack/encoder/packed_writer.h"

bool pack_lz(uint8_t method, const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out,
             const pack_progress& progress) {
    if (method != packed_format::method_lz83 && method != packed_format::method_lz85) return false;
    // Runs before anything is appended, so a refusal leaves `out` untouched; the bound also keeps
    // the narrowing below lossless.
    if (size == 0 || size > lz_max_input) return false;
    const uint32_t n = static_cast<uint32_t>(size);
    const lz_level params = lz_level_params(level);
    std::vector<lz_token> tokens;
    // The parser sets no window limit, so matches may reach back over the whole input: the
    // exponent follows `n`, not the level.
    write_packed_header(out, method, n, static_cast<unsigned>(window_exponent_for(n)));
    if (method == packed_format::method_lz83) {
        lz_parse<method83_model>(data, n, params, tokens, progress);
        // Literal tokens hold only a run length, so the bytes come from `data`.
        write_method83_body(data, tokens, out);
    } else {
        lz_parse<method85_model>(data, n, params, tokens, progress);
        write_method85_body(data, tokens, out);
    }
    return true;
}
