// ElfSectHdrHandler is inline; its module carries its header for the loader.
#include "oslib/reloc/ElfSectHdrHandler.h"
