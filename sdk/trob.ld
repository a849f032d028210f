/* Linker script for trob applications written in C or assembler.
 *
 * Two images, each linked at its own address: the code image (code and read-only data) at 0,
 * loaded into the host's code buffer, and the data image (initialised data, then .bss) at
 * TROB_DATA_BASE, loaded into the application's data area. Link with -q (--emit-relocs) so
 * that trob-link finds every absolute address and turns it into a fixup against the right
 * image. */
OUTPUT_FORMAT("elf32-i386", "elf32-i386", "elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

TROB_DATA_BASE = 0x40000000;

SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.trob_start))
    *(.text.unlikely .text.unlikely.*)
    *(.text.hot .text.hot.*)
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }

  . = TROB_DATA_BASE;
  .data : {
    *(.data .data.*)
    *(.got .got.plt)
  }
  .bss (NOLOAD) : {
    __trob_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __trob_bss_end = .;
  }

  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .note .note.* .comment .interp)
  }
}
