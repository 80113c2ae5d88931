"""Reading i386 ELF relocatable objects: sections, symbols and relocations."""
import struct

SHT_SYMTAB, SHT_RELA, SHT_NOBITS, SHT_REL = 2, 4, 8, 9
SHF_ALLOC = 2
SHN_UNDEF, SHN_COMMON = 0, 0xFFF2
STB_GLOBAL, STB_WEAK = 1, 2
# The relocations the operating system's relocator takes.
TAKEN_RELOCATIONS = {"R_386_32", "R_386_PC32"}
RELOCATION_NAMES = {0: "R_386_NONE", 1: "R_386_32", 2: "R_386_PC32", 3: "R_386_GOT32", 4: "R_386_PLT32",
                    5: "R_386_COPY", 6: "R_386_GLOB_DAT", 7: "R_386_JMP_SLOT", 8: "R_386_RELATIVE",
                    9: "R_386_GOTOFF", 10: "R_386_GOTPC", 20: "R_386_16", 21: "R_386_PC16", 22: "R_386_8",
                    23: "R_386_PC8"}


def relocation_name(kind):
    return RELOCATION_NAMES.get(kind, f"R_386_type{kind}")


class Section:
    def __init__(self, fields):
        (self.name_offset, self.type, self.flags, _, self.offset, self.size, self.link, self.info, _,
         self.entsize) = fields
        self.name = ""


class Symbol:
    def __init__(self, name, value, size, info, shndx):
        self.name, self.value, self.size, self.shndx = name, value, size, shndx
        self.binding = info >> 4

    @property
    def is_global(self):
        return self.binding in (STB_GLOBAL, STB_WEAK)


class Elf32:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1:
            raise ValueError(f"{path}: not an ELF32 file")
        shoff, = struct.unpack_from("<I", self.data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.data, 0x2E)
        self.sections = [Section(struct.unpack_from("<10I", self.data, shoff + i * shentsize))
                         for i in range(shnum)]
        names = self.sections[shstrndx]
        for section in self.sections:
            section.name = self._string(names, section.name_offset)
        self.symbols = []
        for table in self.sections:
            if table.type == SHT_SYMTAB:
                strings = self.sections[table.link]
                for at in range(table.offset, table.offset + table.size, 16):
                    name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", self.data, at)
                    self.symbols.append(Symbol(self._string(strings, name), value, size, info, shndx))

    def _string(self, section, offset):
        start = section.offset + offset
        return self.data[start:self.data.index(b"\0", start)].decode()

    def undefined(self):
        """Names the object leaves undefined."""
        return {s.name for s in self.symbols if s.is_global and s.shndx == SHN_UNDEF and s.name}

    def defined(self):
        """Global and weak names the object defines (COMMON ones too)."""
        return {s.name for s in self.symbols if s.is_global and s.shndx != SHN_UNDEF}

    def strong(self):
        return {s.name for s in self.symbols if s.binding == STB_GLOBAL and s.shndx != SHN_UNDEF}

    def relocations(self):
        """(section relocated, loaded?, type name, symbol) of every relocation."""
        for section in self.sections:
            if section.type not in (SHT_REL, SHT_RELA):
                continue
            target = self.sections[section.info]
            loaded = bool(target.flags & SHF_ALLOC)
            size = 8 if section.type == SHT_REL else 12
            for at in range(section.offset, section.offset + section.size, size):
                _, info = struct.unpack_from("<II", self.data, at)
                kind = relocation_name(info & 0xFF)
                if section.type == SHT_RELA:  # the relocator takes no RELA entry
                    kind = "RELA " + kind
                yield target.name, loaded, kind, self.symbols[info >> 8]

    def untaken_relocations(self):
        """{(section, type)} of the loaded relocations the relocator does not take."""
        return {(section, kind) for section, loaded, kind, _ in self.relocations()
                if loaded and kind not in TAKEN_RELOCATIONS}
