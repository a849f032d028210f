/* The x86-64 Linux user segments and the layout of the stub page, shared by the assembler
   sources and the C++ side of the platform layer. */
#pragma once

/* Segment selectors of the flat user segments. */
#define APP_CODE_SELECTOR 0x23  /* 32-bit user code */
#define FLAT_DATA_SELECTOR 0x2b /* flat user data, for both modes */
#define HOST_CODE_SELECTOR 0x33 /* 64-bit user code */

/* Offsets of the stubs on the stub page. */
#define STUB_API_ENTRY 0x00      /* PUSHAD; CALL trampoline; POPAD; RET */
#define STUB_EXIT_STUB 0x10      /* XOR EDI,EDI; CALL api_entry; the stream byte 0x40 */
#define STUB_LAUNCH_STUB 0x20    /* loads the registers from the launch block */
#define STUB_TRAMPOLINE 0x40     /* JMP FAR to the landing pad; RET */
#define STUB_TRAMPOLINE_RET 0x47 /* the RET, where the bridge's far jump comes back */
#define STUB_LANDING 0x50        /* 64-bit: jumps to the bridge */
#define STUB_TEMPLATE_SIZE 0x60
