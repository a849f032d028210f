# Register references, sequences from memory and a batch: one service entry prints two texts
# that registers point at, then a third text whose length comes from a register, and ends with
# the status held in EDI.
        .include "trob.inc"

        .text
start:
        lea     first(%ebx), %eax
        lea     second(%ebx), %edx
        mov     $6, %ecx            # length of the inline text below
        xor     %edi, %edi          # EDI 0: the parameters follow the call
        SERVICE
        # 3        batch: the following function codes run in this one entry
        # 5 3 0    print: terminated sequence from memory, address in EAX (register index 0)
        # 5 3 2    print the text at EDX
        # 5 0 6 1  print: counted inline, count from a register reference to ECX (6, index 1)
        .byte   0x35, 0x30, 0x53, 0x25, 0x06, 0x10
        .ascii  "done.\n"
        # The batch goes on after the inline text: 3 ends it.
        .byte   0x30
        SERVICE
        .byte   0x43, 0x68, 0x70    # exit (4) with a value (3) from a reference to EDI (6, 8 7)
first:
        .asciz  "Texts from memory: "
second:
        .asciz  "second, "
