/*
 * Writes a report as compact JSON or as indented text, chosen by the json flag. The field calls go
 * through raw_field, while begin and end calls push and pop levels, which decide the commas in
 * JSON and the indentation in text. JSON goes out at once, but the fields of a text list item
 * gather in text_line until flush_text writes them. Every begin needs its matching end, since
 * close pops a level without checking that one exists.
 */
#include "inspect/report_writer.h"

namespace {

std::string json_string(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            r += buf;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

}  // namespace

std::string hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

// Writes the comma before every member but a level's first. It must run once per value, before
// that value's own level is pushed, so that the parent's flag is the one used.
void report_writer::separator() {
    if (!json || levels.empty()) return;
    if (!levels.back().first) std::fputc(',', out);
    levels.back().first = false;
}

void report_writer::flush_text() {
    if (json || text_line.empty()) return;
    size_t depth = 0;  // the document's fields start at the margin, each object indents
    for (size_t i = 1; i < levels.size(); ++i)
        if (!levels[i].list) ++depth;
    // The levels document, list, item give depth 1, hence two spaces.
    std::fprintf(out, "%*s%s\n", static_cast<int>(2 * depth), "", text_line.c_str());
    text_line.clear();
}

void report_writer::raw_field(const char* key, const std::string& json_value,
                              const std::string& text_value) {
    if (json) {
        separator();
        std::fprintf(out, "%s:%s", json_string(key).c_str(), json_value.c_str());
        return;
    }
    if (!levels.empty() && levels.back().item) {
        if (!text_line.empty()) text_line += ", ";
        text_line += key;
        text_line += ' ';
        text_line += text_value;
        return;
    }
    text_line = std::string(key) + ": " + text_value;
    flush_text();
}

void report_writer::field(const char* key, const std::string& value) {
    raw_field(key, json_string(value), value);
}
void report_writer::field(const char* key, uint64_t value) {
    raw_field(key, std::to_string(value), std::to_string(value));
}
void report_writer::field(const char* key, int64_t value) {
    raw_field(key, std::to_string(value), std::to_string(value));
}
void report_writer::field(const char* key, bool value) {
    raw_field(key, value ? "true" : "false", value ? "yes" : "no");
}
// JSON has no hex literals, so it gets a decimal number: 26 stays 26 there and reads 0x1a in text.
void report_writer::hex_field(const char* key, uint32_t value) {
    raw_field(key, std::to_string(value), hex(value));
}

void report_writer::open(const char* key, char bracket, bool list) {
    if (json) {
        separator();
        if (key) std::fprintf(out, "%s:", json_string(key).c_str());
        std::fputc(bracket, out);
    } else {
        flush_text();
        if (key) text_line = std::string(key) + ":";
        flush_text();
    }
    // Pushed only after the key line is out, so the key keeps the parent's indentation.
    levels.push_back({list});
}

void report_writer::close(char bracket) {
    // Flushed before the pop, while the closing level still counts towards the indentation.
    flush_text();
    levels.pop_back();
    if (json) std::fputc(bracket, out);
}

void report_writer::begin_document() {
    open(nullptr, '{', false);
}
void report_writer::end_document() {
    close('}');
    std::fputc('\n', out);  // JSON: one object per line; text: a blank line between files
}
void report_writer::begin_object(const char* key) {
    open(key, '{', false);
}
void report_writer::end_object() {
    close('}');
}
void report_writer::begin_list(const char* key) {
    open(key, '[', true);
}
void report_writer::end_list() {
    close(']');
}
void report_writer::begin_item() {
    if (json) {
        separator();
        std::fputc('{', out);
    } else {
        flush_text();
    }
    levels.push_back({false, true});
}
void report_writer::end_item() {
    close('}');
}
