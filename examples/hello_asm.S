# Prints "Hello, world!" and ends by returning from its entry routine (status 0).
        .include "trob.inc"

        .text
start:
        SERVICE
        .byte   0x50, 0x8E          # print (5), counted inline (0), 14 bytes (8 E)
        .ascii  "Hello, world!\n"
        ret
