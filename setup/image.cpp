#include "image.h"

// The image is pulled in by the assembler; ORL_IMAGE_FILE is its path as a string
// literal. This is far faster to build than a multi-megabyte C++ array.
#ifdef _WIN32
#define ORL_RODATA ".section .rdata,\"dr\"\n"
#else
#define ORL_RODATA ".section .rodata\n"
#endif

asm(ORL_RODATA
    ".balign 16\n"
    ".globl orlImageBegin\n"
    "orlImageBegin:\n"
    ".incbin \"" ORL_IMAGE_FILE "\"\n"
    ".globl orlImageEnd\n"
    "orlImageEnd:\n"
    ".byte 0\n"
    ".text\n");

extern "C" const unsigned char orlImageBegin[];
extern "C" const unsigned char orlImageEnd[];

std::span<const unsigned char> applicationImage() {
  return {orlImageBegin, orlImageEnd};
}
