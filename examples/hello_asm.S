# Prints "Hello, world!" and ends by returning from its entry routine (status 0).
        .include "trob.inc"

        .text
start:
        PRINT   "Hello, world!\n"
        ret
