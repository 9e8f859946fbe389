// Reading the exported symbols and the SONAME of a shared library from its
// ELF file, for the tests of the exported sets.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace mvprob::test {

// A 64-bit ELF file read whole, with its section headers.
struct ElfImage {
    std::vector<char> bytes;
    Elf64_Ehdr header{};

    explicit ElfImage(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.size() >= sizeof header) std::memcpy(&header, bytes.data(), sizeof header);
    }
    bool valid() const {
        return bytes.size() >= sizeof header &&
               std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
               header.e_ident[EI_CLASS] == ELFCLASS64;
    }
    std::size_t sections() const { return valid() ? header.e_shnum : 0; }
    Elf64_Shdr section(std::size_t i) const {
        Elf64_Shdr sh;
        std::memcpy(&sh, bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof sh);
        return sh;
    }
    // Entry k of a section holding a table of T.
    template <class T>
    T entry(const Elf64_Shdr& sh, std::size_t k) const {
        T t;
        std::memcpy(&t, bytes.data() + sh.sh_offset + k * sizeof t, sizeof t);
        return t;
    }
    const char* string(const Elf64_Shdr& strtab, std::size_t offset) const {
        return bytes.data() + strtab.sh_offset + offset;
    }
};

// Names of the symbols that the file's .dynsym defines (not those it imports).
inline std::set<std::string> defined_dynamic_symbols(const std::string& path) {
    const ElfImage elf(path);
    std::set<std::string> names;
    for (std::size_t i = 0; i < elf.sections(); ++i) {
        const Elf64_Shdr sh = elf.section(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr strtab = elf.section(sh.sh_link);
        for (std::size_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
            const auto sym = elf.entry<Elf64_Sym>(sh, k);
            if (sym.st_shndx == SHN_UNDEF) continue;
            const int bind = ELF64_ST_BIND(sym.st_info);
            if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
            names.insert(elf.string(strtab, sym.st_name));
        }
    }
    return names;
}

// The DT_SONAME entry of the file's dynamic section ("" if there is none).
inline std::string soname(const std::string& path) {
    const ElfImage elf(path);
    for (std::size_t i = 0; i < elf.sections(); ++i) {
        const Elf64_Shdr sh = elf.section(i);
        if (sh.sh_type != SHT_DYNAMIC) continue;
        const Elf64_Shdr strtab = elf.section(sh.sh_link);
        for (std::size_t k = 0; k < sh.sh_size / sizeof(Elf64_Dyn); ++k) {
            const auto dyn = elf.entry<Elf64_Dyn>(sh, k);
            if (dyn.d_tag == DT_NULL) break;
            if (dyn.d_tag == DT_SONAME) return elf.string(strtab, dyn.d_un.d_val);
        }
    }
    return "";
}

}  // namespace mvprob::test
