# Register references and a batch: one service call prints two texts that registers point at
# and a third that follows inline, then the application ends with the status held in EDI.
        .include "trob.inc"

        .text
start:
        lea     first(%ebx), %eax
        lea     second(%ebx), %edx
        xor     %edi, %edi          # EDI 0: the parameters follow the call
        BATCH                       # the following services run in this one call
        T_PRINT_TEXT %eax           # the text at EAX, up to its 0 byte
        T_PRINT_TEXT %edx
        T_PRINT "done.\n"
        END_BATCH
        EXIT    %edi                # the status from a register reference to EDI
first:
        .asciz  "Texts from memory: "
second:
        .asciz  "second, "
