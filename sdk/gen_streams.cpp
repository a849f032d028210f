// Writes trob_streams.h: the parameter stream of every service wrapper of trob.h, as the
// assembler directive that follows the wrapper's call. Each stream takes its values from
// registers (register references), so that nothing is built at run time; the table below is
// the one place where the streams are defined.
#include <cstdio>
#include <string>
#include <vector>

#include "v01write/nibble_writer.h"

namespace {

enum reg : uint32_t { eax = 0, ecx = 1, edx = 2, ebx = 3, esp = 4, ebp = 5, esi = 6, edi = 7 };
constexpr uint32_t service_group = 0xFFFFFF;

// One element of a stream.
struct item {
    enum kind_t { value, from_register, register_index } kind;
    uint32_t v;
};
item num(uint32_t v) {
    return {item::value, v};
}
// A parameter whose value is the register's content.
item in(reg r) {
    return {item::from_register, r};
}
// A register index: where a result goes, or (after an implied register reference) the register
// holding an address.
item at(reg r) {
    return {item::register_index, r};
}

struct stream_def {
    const char* name;
    const char* what;
    std::vector<item> items;
};

// Function codes: 4 exit, 5 print, 6 options, then the group's sub-functions.
item group(uint32_t sub) {
    return num(sub);
}

const std::vector<stream_def> streams = {
    {"EXIT", "exit with the status in EAX", {num(4), num(3), in(eax)}},
    {"PRINT_TEXT", "print the 0-terminated text at EAX", {num(5), num(3), at(eax)}},
    {"PRINT", "print ECX bytes from EAX", {num(5), num(2), in(ecx), at(eax)}},
    {"CMDLINE",
     "copy the command line, with a 0, into EAX, ECX bytes at most",
     {num(service_group), group(1), num(0), num(3), in(ecx), at(eax)}},
    {"OPT_COUNT", "count of option ECX's arguments into EAX", {num(6), num(62), in(ecx), at(eax)}},
    {"OPT_PRINT_ARG", "print option ECX's argument", {num(6), num(60), in(ecx)}},
    {"OPT_PRINT_ARG_AT",
     "print occurrence ESI of option ECX's argument",
     {num(6), num(60), in(ecx), at(esi)}},
    {"OPT_PRINT_VALUE", "print option ECX's value", {num(6), num(61), in(ecx)}},
    {"OPT_PRINT_VALUE_AT",
     "print occurrence ESI of option ECX's value",
     {num(6), num(61), in(ecx), at(esi)}},
    {"USAGE", "print the usage line and end with status 1", {num(6), num(63)}},
    {"OPT_SWITCH_REQ",
     "a required option ECX: its query only matches the arguments",
     {num(6), in(ecx)}},
    {"OPT_SWITCH", "presence of option ECX into ECX", {num(6), in(ecx), at(ecx)}},
    {"OPT_SWITCH_AT",
     "presence of occurrence ESI of option ECX into ECX",
     {num(6), in(ecx), at(esi), at(ecx)}},
    {"OPT_INT_REQ", "value of required option ECX into EAX", {num(6), in(ecx), at(eax)}},
    {"OPT_INT",
     "presence of option ECX into ECX, its value into EAX",
     {num(6), in(ecx), at(ecx), at(eax)}},
    {"OPT_INT_AT", "the same for occurrence ESI", {num(6), in(ecx), at(esi), at(ecx), at(eax)}},
    {"OPT_TEXT_REQ",
     "text of option ECX, with a 0, into EAX, EDX bytes at most",
     {num(6), in(ecx), num(3), in(edx), at(eax)}},
    {"OPT_TEXT",
     "presence into ECX, then the text as above",
     {num(6), in(ecx), at(ecx), num(3), in(edx), at(eax)}},
    {"OPT_TEXT_AT",
     "the same for occurrence ESI",
     {num(6), in(ecx), at(esi), at(ecx), num(3), in(edx), at(eax)}},
    {"OPT_LINE_AT",
     "occurrence ESI of a repeatable whole-line option, as OPT_TEXT_REQ",
     {num(6), in(ecx), at(esi), num(3), in(edx), at(eax)}},
    {"OPT_FILE_REQ",
     "open option ECX's file in mode EDX into slot EBX",
     {num(6), in(ecx), in(edx), in(ebx)}},
    {"OPT_FILE",
     "presence into ECX, then the open as above",
     {num(6), in(ecx), at(ecx), in(edx), in(ebx)}},
    {"OPT_FILE_AT",
     "the same for occurrence ESI",
     {num(6), in(ecx), at(esi), at(ecx), in(edx), in(ebx)}},
    {"OPEN",
     "open the file named at EAX in mode ECX (0 read, 24 write) into slot EDX",
     {num(service_group), group(3), in(ecx), in(edx), num(3), at(eax)}},
    {"CLOSE", "close slot EAX", {num(service_group), group(2), num(0), in(eax)}},
    {"READ",
     "read up to EDX bytes from slot ECX into EAX; the count into EAX",
     {num(service_group), group(4), num(0), in(ecx), num(2), in(edx), at(eax), at(eax)}},
    {"READ_ALL",
     "the same, ending the process when the bytes fill the buffer",
     {num(service_group), group(4), num(2), in(ecx), num(2), in(edx), at(eax), at(eax)}},
    {"WRITE",
     "write EDX bytes from EAX to slot ECX; the count into EAX",
     {num(service_group), group(4), num(1), in(ecx), num(2), in(edx), at(eax), at(eax)}},
    {"WRITE_ALL",
     "the same, ending the process when fewer are written",
     {num(service_group), group(4), num(3), in(ecx), num(2), in(edx), at(eax)}},
    {"LOCATE",
     "cursor to column EAX, row ECX",
     {num(service_group), group(12), num(1), in(eax), in(ecx), num(0)}},
    {"COLOR",
     "foreground EAX, background ECX",
     {num(service_group), group(12), num(2), in(eax), in(ecx), num(0)}},
    {"CLEAR", "clear the console", {num(service_group), group(12), num(3), num(0)}},
    {"CONSOLE_SIZE",
     "check that the console can be EAX columns by ECX rows",
     {num(service_group), group(12), num(4), in(eax), in(ecx), num(0)}},
    {"KEY",
     "a waiting key into EAX, 0 when none",
     {num(service_group), group(11), num(2), at(eax)}},
    {"WAIT_KEY", "wait for a key, into EAX", {num(service_group), group(11), num(3), at(eax)}},
    {"SLEEP", "sleep EAX seconds", {num(service_group), group(10), num(0), num(32), in(eax)}},
    {"SLEEP_1024",
     "sleep EAX 1024ths of a second",
     {num(service_group), group(10), num(0), num(22), in(eax)}},
    {"TIME", "seconds since 1970 into EAX", {num(service_group), group(13), num(0), at(eax)}},
    {"ALLOC",
     "EAX bytes of memory; the address into EAX",
     {num(service_group), group(8), num(0), in(eax), at(eax)}},
    {"UNPACKED_SIZE",
     "unpacked size of the packed data at EAX into EAX, -1 when not packed",
     {num(service_group), group(7), num(1), at(eax), at(eax)}},
    {"UNPACK",
     "unpack ECX bytes at EDX into EAX; 0 or -1 into EAX",
     {num(service_group), group(7), num(2), in(ecx), at(edx), at(eax), at(eax)}},
    {"RJC_ENCODE",
     "relative-jump filter, encoding: ECX bytes at EAX, window EDX, offset EBX, length ESI; "
     "the count into EAX",
     {num(service_group), group(7), num(3), num(1), num(2), in(ecx), at(eax), in(edx), in(ebx),
      in(esi), at(eax)}},
    {"RJC_DECODE",
     "the same, decoding",
     {num(service_group), group(7), num(3), num(0), num(2), in(ecx), at(eax), in(edx), in(ebx),
      in(esi), at(eax)}},
};

nibble_writer encode(const stream_def& s) {
    nibble_writer w;
    for (const item& i : s.items) {
        switch (i.kind) {
            case item::value:
                w.put_param(i.v);
                break;
            case item::from_register:
                w.put_register(i.v);
                break;
            case item::register_index:
                w.put_param(i.v);
                break;
        }
    }
    w.align();
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 1;
    }
    std::string text =
        "/* Generated by the SDK's stream generator: the parameter stream that follows the call\n"
        " * of each service wrapper in trob.h, as an assembler directive. Do not edit. */\n"
        "#ifndef TROB_STREAMS_H\n#define TROB_STREAMS_H\n";
    for (const stream_def& s : streams) {
        nibble_writer w = encode(s);
        text += "/* " + std::string(s.what) + " */\n#define TROB_STREAM_" + s.name + " \".byte ";
        char byte[8];
        for (size_t i = 0; i < w.bytes.size(); ++i) {
            std::snprintf(byte, sizeof byte, "%s0x%02x", i ? "," : "", w.bytes[i]);
            text += byte;
        }
        text += "\"\n";
    }
    text += "#endif\n";
    FILE* f = std::fopen(argv[1], "w");
    if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
