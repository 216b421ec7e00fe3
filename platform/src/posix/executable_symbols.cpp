/*
 * Finds which function of the running executable holds a code address. The first lookup reads the
 * symbol table and its names from the file, shifts the functions to where they were loaded and
 * sorts them; later lookups only search that table. If the file cannot be read or has no symbol
 * table, the table stays empty and lookups find nothing.
 */
#include "executable_symbols.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "descriptor.hpp"

#if defined(__ELF__)
#include <elf.h>
#include <link.h>
#endif

namespace platform::posix {

namespace {

struct Function {
  std::uintptr_t start;
  std::size_t size;
  std::size_t name;  // offset into the string table
};

struct SymbolTable {
  std::vector<Function> functions;  // by start address
  std::string names;
};

#if defined(__ELF__)

bool read_exactly(int fd, void* into, std::size_t size, std::uint64_t at) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before the requested bytes, which counts as failure.
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Where the executable was loaded relative to the addresses it was linked
// for: zero unless it is position-independent. The first object reported is
// the executable itself.
std::uintptr_t load_bias() {
  std::uintptr_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
        // A nonzero result stops the iteration after the first object.
        return 1;
      },
      &bias);
  return bias;
}

SymbolTable read_symbol_table() {
  SymbolTable table;
  UniqueFd file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  ElfW(Ehdr) header;
  // The section headers are read straight into an array of this build's type, so another entry
  // size is refused.
  if (!file.valid() || !read_exactly(file.get(), &header, sizeof header, 0) ||
      std::string_view(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
      header.e_shentsize != sizeof(ElfW(Shdr))) {
    return table;
  }
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!read_exactly(file.get(), sections.data(), sections.size() * sizeof(ElfW(Shdr)),
                    header.e_shoff)) {
    return table;
  }
  const auto symbols_section = std::ranges::find(sections, ElfW(Word){SHT_SYMTAB}, &ElfW(Shdr)::sh_type);
  // A stripped file ends here. For a symbol table, sh_link is the index of the section with its
  // names.
  if (symbols_section == sections.end() || symbols_section->sh_link >= sections.size()) {
    return table;
  }
  const ElfW(Shdr)& strings_section = sections[symbols_section->sh_link];
  std::vector<ElfW(Sym)> symbols(symbols_section->sh_size / sizeof(ElfW(Sym)));
  table.names.resize(strings_section.sh_size);
  if (!read_exactly(file.get(), symbols.data(), symbols.size() * sizeof(ElfW(Sym)),
                    symbols_section->sh_offset) ||
      !read_exactly(file.get(), table.names.data(), table.names.size(),
                    strings_section.sh_offset)) {
    // A fresh table, because names has already been resized and may be partly filled.
    return {};
  }
  const std::uintptr_t bias = load_bias();
  for (const ElfW(Sym)& symbol : symbols) {
    // A function without a size could hold no address, and a name offset past the string table
    // could not be read.
    if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0 ||
        symbol.st_name >= table.names.size()) {
      continue;
    }
    // Linked at 0x1000 with a bias of 0x5000, a function starts at 0x6000.
    table.functions.push_back({bias + symbol.st_value, symbol.st_size, symbol.st_name});
  }
  std::ranges::sort(table.functions, {}, &Function::start);
  return table;
}

#else

SymbolTable read_symbol_table() { return {}; }

#endif

}  // namespace

std::optional<FunctionAt> executable_function_at(std::uintptr_t address) {
  // Initialised once even when threads race here, and never changed after, so the returned name
  // views stay valid as long as the table.
  static const SymbolTable table = read_symbol_table();
  // The first function starting after the address; its predecessor is the candidate. With starts
  // 100 and 200, address 150 leads to the one at 100.
  auto after = std::ranges::upper_bound(table.functions, address, {}, &Function::start);
  if (after == table.functions.begin()) return std::nullopt;
  const Function& function = *std::prev(after);
  // Gaps between functions belong to none: at start 100 with size 40, address 150 has offset 50
  // and is rejected.
  if (address - function.start >= function.size) return std::nullopt;
  return FunctionAt{std::string_view(table.names.c_str() + function.name), address - function.start};
}

}  // namespace platform::posix
