// One report written either as indented text for people or as JSON for scripts, from the same
// calls: fields, nested objects and lists of objects.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct report_writer {
    std::FILE* out;
    bool json;
    struct level {
        bool list;
        bool item = false;  // an object inside a list: text mode writes it on one line
        bool first = true;
    };
    std::vector<level> levels;
    std::string text_line;  // text mode: the fields of the current list item

    // A top-level object (one per file).
    void begin_document();
    void end_document();

    void field(const char* key, const std::string& value);
    void field(const char* key, const char* value) { field(key, std::string(value)); }
    void field(const char* key, uint64_t value);
    void field(const char* key, int64_t value);
    void field(const char* key, uint32_t value) { field(key, static_cast<uint64_t>(value)); }
    void field(const char* key, int32_t value) { field(key, static_cast<int64_t>(value)); }
    void field(const char* key, bool value);
    void hex_field(const char* key, uint32_t value);

    void begin_object(const char* key);
    void end_object();
    void begin_list(const char* key);
    void begin_item();  // an object inside the current list
    void end_item();
    void end_list();

   private:
    void raw_field(const char* key, const std::string& json_value, const std::string& text_value);
    void open(const char* key, char bracket, bool list);
    void close(char bracket);
    void flush_text();
    void separator();
};

std::string hex(uint32_t value);
