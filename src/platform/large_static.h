// Large zero-filled buffers of static storage go to the large-data BSS section, which the
// linker places behind every other variable: the few pages start-up touches then hold the small
// variables side by side instead of strewn between buffers that most runs never use.
#pragma once

#define TROB_LARGE_STATIC [[gnu::section(".lbss")]]
